// Files' stamps as they are now, through the Env.
#ifndef QUAVEN_RUN_STAMPS_H_
#define QUAVEN_RUN_STAMPS_H_

#include <optional>
#include <string>

#include "plan/compile_state.h"
#include "run/env.h"

namespace quaven {

// The stamp of `file` as it is now (following a link when `follow`),
// reusing `known`'s digest when lstat says the file is untouched; nullopt
// when it is missing, not a regular file or unreadable.
std::optional<FileStamp> StampOf(Env& env, const std::string& file,
                                 const FileStamp* known, bool follow);

}  // namespace quaven

#endif  // QUAVEN_RUN_STAMPS_H_
