// The depfile: one Make rule naming a run's input files, escaped as
// compilers write their dependency files, so that GNU Make and Ninja
// (deps = gcc) read the same list.
#ifndef QUAVEN_EMIT_DEPFILE_H_
#define QUAVEN_EMIT_DEPFILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quaven {

// The rule "TARGET: PREREQ ..." with one prerequisite per continued line,
// ending in a line feed. Space becomes "\ " (backslashes right before it
// doubled), '#' "\#", ':' "\:", '$' "$$". A path holding a byte that the
// two readers can't both take back (a control byte, one of "'*?;|<>&^=`,
// a backslash at the end or before '#' or ':') fails, naming it.
Result<std::string> RenderDepfile(std::string_view target,
                                  const std::vector<std::string>& prereqs);

// A run's inputs, each once, in byte order: the index, the entry schemas,
// every other schema file read and the programs.
std::vector<std::string> DepfileInputs(
    const std::string& index_path, const std::vector<std::string>& schemas,
    const std::vector<std::string>& read,
    const std::vector<std::string>& programs);

}  // namespace quaven

#endif  // QUAVEN_EMIT_DEPFILE_H_
