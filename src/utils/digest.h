// Content hashes of input files.
#ifndef QUAVEN_UTILS_DIGEST_H_
#define QUAVEN_UTILS_DIGEST_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "utils/error.h"

namespace quaven {

// Files are read for hashing in blocks of this size.
inline constexpr size_t kHashBlockSize = 128 * 1024;

// Feeds the regular file at `path` through `ctx`, which is initialised for
// its digest, `block_size` bytes at a time; returns the digest in lowercase
// hex. Anything but a regular file fails as OpenRegular says.
Result<std::string> hashFile(EVP_MD_CTX* ctx, std::string_view path,
                             size_t block_size = kHashBlockSize);

// The MD5 of the regular file at `path` in lowercase hex.
Result<std::string> MD5File(std::string_view path);

}  // namespace quaven

#endif  // QUAVEN_UTILS_DIGEST_H_
