#include "utils/wasi_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Whether `pattern` ends in the XXXXXX that a temporary name replaces.
bool IsTemplate(const char* pattern) {
  const size_t n = std::strlen(pattern);
  if (n >= 6 && std::strcmp(pattern + n - 6, "XXXXXX") == 0) return true;
  errno = EINVAL;
  return false;
}

// Puts random letters and digits in the last six characters of `pattern`.
bool FillName(char* pattern) {
  const size_t n = std::strlen(pattern);
  unsigned char r[6];
  if (getentropy(r, sizeof r) != 0) return false;
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t i = 0; i < 6; ++i) pattern[n - 6 + i] = kChars[r[i] % 62];
  return true;
}

constexpr int kNameAttempts = 100;

}  // namespace

extern "C" {

// getentropy gives at most 256 bytes a call.
ssize_t getrandom(void* buf, size_t len, unsigned) {
  auto* bytes = static_cast<unsigned char*>(buf);
  for (size_t got = 0; got < len;) {
    const size_t part = std::min<size_t>(256, len - got);
    if (getentropy(bytes + got, part) != 0) return -1;
    got += part;
  }
  return static_cast<ssize_t>(len);
}

int mkostemp(char* pattern, int flags) {
  if (!IsTemplate(pattern)) return -1;
  for (int i = 0; i < kNameAttempts; ++i) {
    if (!FillName(pattern)) return -1;
    const int fd = open(pattern, O_RDWR | O_CREAT | O_EXCL | flags, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

char* mkdtemp(char* pattern) {
  if (!IsTemplate(pattern)) return nullptr;
  for (int i = 0; i < kNameAttempts; ++i) {
    if (!FillName(pattern)) return nullptr;
    if (mkdir(pattern, 0700) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Only protoc mode resolves links (to find its programs), and it has no
// run here.
char* realpath(const char*, char*) {
  errno = ENOSYS;
  return nullptr;
}

int fchmod(int, mode_t) { return 0; }

int flock(int, int) { return 0; }

}  // extern "C"
