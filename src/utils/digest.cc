/*
 * Computes MD5, CRC-32C and HMAC-SHA-256, the first and last through OpenSSL and the CRC by table
 * or CPU instruction. A file's MD5 takes one context through init, an update per block read and a
 * single final; MD5File owns the context and the descriptor, and HashOpenFile borrows both. The
 * OpenSSL results pass through HexOf and can fail with an Error, while the CRC is a plain number
 * and has no failure.
 */
#include "utils/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "utils/file.h"
#include "utils/hex.h"

namespace quaven {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Only the first `len` bytes of the callers' buffers are filled, so `len` must be the length the
// library reported: 16 for MD5, giving 32 digits.
std::string HexOf(const unsigned char* md, unsigned int len) {
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) AppendHex(hex, md[i], 2);
  return hex;
}

Result<std::string> HashOpenFile(EVP_MD_CTX* ctx, int fd, const std::string& p,
                                 size_t block_size,
                                 const std::function<int()>& interrupted) {
  // Programs can be large: the file goes through in blocks, never whole.
  const size_t size = std::max<size_t>(block_size, 1);
  // At least one byte, since a read of no bytes could not be told from the end of the file.
  std::unique_ptr<char[]> buf(new char[size]);
  for (;;) {
    // An empty `interrupted` is never called, and 0 means go on.
    if (const int sig = interrupted ? interrupted() : 0) {
      return InterruptError(sig);
    }
    Result<size_t> n = ReadSome(fd, buf.get(), size, p);
    if (!n.ok()) return n.err();
    if (n.value() == 0) break;
    if (EVP_DigestUpdate(ctx, buf.get(), n.value()) != 1) {
      return Error("hash " + p + ": digest update failed");
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1) {
    return Error("hash " + p + ": digest final failed");
  }
  return HexOf(md, len);
}

}  // namespace

Result<std::string> MD5File(std::string_view path, size_t block_size,
                            const std::function<int()>& interrupted) {
  const std::string p(path);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return Error("hash " + p + ": cannot set up MD5");
  }
  // Only regular files: a FIFO or a device would block or never end.
  Result<int> fd = OpenRegular(p);
  if (!fd.ok()) return fd.err();
  Result<std::string> hex =
      HashOpenFile(ctx.get(), fd.value(), p, block_size, interrupted);
  // Every outcome of the hash, an interrupt included, returns through here, so the descriptor is
  // closed once.
  close(fd.value());
  return hex;
}

Result<std::string> MD5Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr) != 1) {
    return Error("MD5 is not available");
  }
  return HexOf(md, len);
}

namespace {

// The CRC-32C table for one byte at a time, the reflected polynomial
// 0x82F63B78.
struct Crc32cTable {
  uint32_t at[256];
  constexpr Crc32cTable() : at() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Entry 0x80 shifts down to 1 in seven steps, and the eighth makes it 0x82F63B78.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
      at[i] = c;
    }
  }
};
constexpr Crc32cTable kCrc32c;

// Takes and returns the raw register, without the inversions, so that Crc32cWords can hand over
// its state for the tail.
uint32_t Crc32cBytes(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc = kCrc32c.at[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  }
  return crc;
}

#if defined(__x86_64__)
// Call only after the CPU check, as the body uses SSE4.2 instructions. Twenty bytes go as two
// words here and four bytes through the table.
__attribute__((target("sse4.2"))) uint32_t Crc32cWords(
    uint32_t crc, const unsigned char* p, size_t n) {
  uint64_t c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    // Copied because `p` need not be aligned for a 64-bit load.
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  return Crc32cBytes(static_cast<uint32_t>(c), p, n);
}
#endif

}  // namespace

uint32_t Crc32c(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // Starting from all ones makes leading zero bytes count; from 0 they would leave the register at
  // 0.
  uint32_t crc = 0xffffffffu;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.2")) {
    return ~Crc32cWords(crc, p, data.size());
  }
#endif
  return ~Crc32cBytes(crc, p, data.size());
}

Result<std::string> HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // An empty key still needs a valid pointer.
  static const unsigned char kNone = 0;
  const unsigned char* k = key.empty()
                               ? &kNone
                               : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k, key.size(),
                reinterpret_cast<const unsigned char*>(data.data()),
                data.size(), mac, sizeof mac, &len) == nullptr) {
    return Error("HMAC-SHA-256 is not available");
  }
  return HexOf(mac, static_cast<unsigned int>(len));
}

}  // namespace quaven
