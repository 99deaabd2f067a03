// The state's file: records of length-prefixed fields closed by their
// digest. Read tolerantly (anything wrong reads as an empty state, which
// compiles everything) and written whole.
#ifndef QUAVEN_PLAN_STATE_FILE_H_
#define QUAVEN_PLAN_STATE_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "plan/compile_state.h"

namespace quaven {

// The largest state file read; a larger one reads as none. A state holds
// a few hundred bytes per file of the tree, so this is millions of files.
inline constexpr uint64_t kMaxStateMiB = 1024;

// Appends `field` as its length, ':' and its bytes, so that any byte may
// be in it and no two lists of fields read alike.
void AppendField(std::string& out, std::string_view field);

// The state's text, signed with `secret` (the user's key, see
// Env::StateKey) unless that is empty.
std::string EncodeState(const CompileState& state, std::string_view secret);

// The state `text` holds; an empty state for text that is empty, cut
// short, corrupt or of another version. Never fails. The text is anyone's
// to write: a file name that would leave the library root (absolute, with
// an empty, "." or ".." element) is left out, and the records that let a
// run skip work without looking at the files (the toolchain's, the
// settled record, the parses) are left out unless the text is signed with
// `secret`, and so are the units whose records hold lines to show again.
CompileState DecodeState(std::string_view text, std::string_view secret);

}  // namespace quaven

#endif  // QUAVEN_PLAN_STATE_FILE_H_
