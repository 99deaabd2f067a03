// Content digests: of files, streamed block by block, and of text in memory.
#ifndef QUAVEN_UTILS_DIGEST_H_
#define QUAVEN_UTILS_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/signals.h"

namespace quaven {

// Programs are read for hashing in blocks of this size.
inline constexpr size_t kHashBlockSize = 128 * 1024;

// The MD5 of the file at `path` in lowercase hex, read `block_size` bytes
// at a time. Before each block `interrupted` is asked: a signal it names
// stops the hash with InterruptError (a program or a sparse file of a
// terabyte takes minutes).
Result<std::string> MD5File(
    std::string_view path, size_t block_size = kHashBlockSize,
    const std::function<int()>& interrupted = PendingInterrupt);

// The MD5 of `data` in lowercase hex. Fails only when the library can't
// compute MD5 at all (a build or configuration without it).
Result<std::string> MD5Hex(std::string_view data);

// The CRC-32C (Castagnoli) of `data`: catches a text damaged by accident
// (every burst of up to 32 bits), at memory speed where the CPU has the
// instruction. Not a defence against anyone: that is the HMAC's.
uint32_t Crc32c(std::string_view data);

// HMAC-SHA-256 of `data` under `key`, in lowercase hex: the tag of a
// record only the key's holder can make.
Result<std::string> HmacSha256Hex(std::string_view key, std::string_view data);

}  // namespace quaven

#endif  // QUAVEN_UTILS_DIGEST_H_
