#include "utils/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "utils/file.h"
#include "utils/hex.h"

namespace quaven {

namespace {

// Closes the descriptor on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { close(fd_); }

 private:
  int fd_;
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Result<std::string> MD5File(std::string_view path, size_t block_size) {
  const std::string p(path);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return Error("hash " + p + ": cannot set up MD5");
  }
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return SysError("open", p, errno);
  FdCloser closer(fd);
  // Programs can be large: the file goes through in blocks, never whole.
  const size_t size = std::max<size_t>(block_size, 1);
  std::unique_ptr<char[]> buf(new char[size]);
  for (;;) {
    Result<size_t> n = ReadSome(fd, buf.get(), size, p);
    if (!n.ok()) return n.err();
    if (n.value() == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), n.value()) != 1) {
      return Error("hash " + p + ": digest update failed");
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) {
    return Error("hash " + p + ": digest final failed");
  }
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) AppendHex(hex, md[i], 2);
  return hex;
}

}  // namespace quaven
