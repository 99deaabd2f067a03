// The seam between the builder and what compiles a unit: the builder hands
// a compiler the units of each step with a staging directory and gets back
// the files written there and the lines to show, or an error. One compiler
// runs protoc with the plugin (run/protoc_compiler); another may compile in
// process from the parse, without a child.
#ifndef QUAVEN_RUN_COMPILER_H_
#define QUAVEN_RUN_COMPILER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plan/compile_state.h"
#include "utils/error.h"
#include "utils/spawn.h"

namespace quaven {

// A file a compile wrote, waiting to be moved into place, or already
// there.
struct StagedFile {
  std::string path;  // absolute, in a staging directory
  std::string name;  // relative to its unit's output directory
  size_t unit = 0;
  // Set when the compile wrote it in place itself: its stamp there.
  std::optional<FileStamp> placed;
};

// What a compile of one step's units left.
struct Compiled {
  std::vector<StagedFile> files;
  // Directories below the tree's root it made on the way to its units'
  // output directories (as the builder records those it makes).
  std::vector<std::string> made_dirs;
  // What it printed, shown in the step's turn as a child's output is.
  std::vector<OutputChunk> lines;
};

class Compiler {
 public:
  virtual ~Compiler() = default;

  // Before any unit is judged: what the compiler needs to know (protoc:
  // the plugin, looked up at most once). Its error is the run's.
  virtual Error Know() = 0;

  // Digest of everything `unit`'s output depends on with this compiler;
  // empty when none can be made (the unit then compiles).
  virtual std::string Fingerprint(size_t unit) = 0;

  // Why it can't compile now (protoc missing), or none.
  virtual Error CanRun() const = 0;

  // Once, before any step starts, with the units of each step that are out
  // of date (empty for a step with none): a compiler may compile some of
  // them ahead of their turns.
  virtual Error Prepare(const std::vector<std::vector<size_t>>& todo) = 0;

  // Whether step `step` was compiled ahead, so that it needs no staging
  // directory of its own.
  virtual bool Ahead(size_t step) const = 0;

  // Step `step`'s units at its turn, into `staging` (empty when Ahead):
  // done here, or a child for the runner to run, its output relayed.
  virtual Result<std::variant<Compiled, Command>> Start(
      size_t step, const std::vector<size_t>& units,
      const std::string& staging) = 0;

  // After the child Start asked for ended (`err` the runner's text for it,
  // `stderr_tail` the end of what it printed there): what it left in
  // `staging`, or the error to tell.
  virtual Result<Compiled> Finish(size_t step, const std::vector<size_t>& units,
                                  const std::string& staging, Error err,
                                  std::string_view stderr_tail) = 0;

  // Removes whatever it still keeps on disk.
  virtual void CleanUp() = 0;
};

}  // namespace quaven

#endif  // QUAVEN_RUN_COMPILER_H_
