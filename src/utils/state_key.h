// The per-user secret that authenticates the records which let a run skip
// work: kept outside every tree, readable by its owner alone, made on first
// use.
#ifndef QUAVEN_UTILS_STATE_KEY_H_
#define QUAVEN_UTILS_STATE_KEY_H_

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quaven {

// The key's length, in bytes.
inline constexpr size_t kStateKeyBytes = 32;

// Where the key is kept: under $XDG_CACHE_HOME when that is an absolute
// path, else under $HOME/.cache (the same rule as the toolchain cache),
// as quavengen/state-key; nullopt when neither is set to an absolute path.
std::optional<std::string> StateKeyPath(const std::optional<std::string>& xdg,
                                        const std::optional<std::string>& home);

// What lstat (or fstat) says of the key file or its directory.
struct KeyFileFacts {
  bool link = false;
  bool dir = false;
  bool regular = false;
  uid_t uid = 0;
  mode_t mode = 0;  // the permission bits
};

// Why the key file (`dir` false) or the directory holding it can't be
// trusted to hold a secret of user `me`, or empty when it can: a link, not
// of its kind, someone else's, or (the file) open to group or others.
std::string KeyFileRefusal(const KeyFileFacts& facts, uid_t me, bool dir);

// The key at `path`, made (with its directory) when missing: random bytes
// written to a file of its own that is then linked into place, so that runs
// making it at once all end up with the one that got there first. Fails
// with one line naming the file when it is refused or can't be had.
Result<std::string> LoadStateKey(const std::string& path);

}  // namespace quaven

#endif  // QUAVEN_UTILS_STATE_KEY_H_
