#include "utils/wasi_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fills the last six characters of `pattern` (which must be XXXXXX) with
// random letters and digits.
bool FillName(char* pattern) {
  const size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return false;
  }
  unsigned char r[6];
  if (getentropy(r, sizeof r) != 0) return false;
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t i = 0; i < 6; ++i) pattern[n - 6 + i] = kChars[r[i] % 62];
  return true;
}

constexpr int kNameAttempts = 100;
constexpr int kMaxLinks = 40;

std::vector<std::string> Components(const std::string& p) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= p.size()) {
    const size_t slash = std::min(p.find('/', at), p.size());
    if (slash > at) out.push_back(p.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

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
  for (int i = 0; i < kNameAttempts; ++i) {
    if (!FillName(pattern)) return -1;
    const int fd = open(pattern, O_RDWR | O_CREAT | O_EXCL | flags, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

char* mkdtemp(char* pattern) {
  for (int i = 0; i < kNameAttempts; ++i) {
    if (!FillName(pattern)) return nullptr;
    if (mkdir(pattern, 0700) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Each name resolved in turn from the root, links followed as the kernel
// would; the whole path must exist.
char* realpath(const char* path, char* resolved) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::string start = path;
  if (start.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  if (start[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
    start = std::string(cwd) + "/" + start;
  }
  std::vector<std::string> todo = Components(start);
  std::reverse(todo.begin(), todo.end());
  std::vector<std::string> done;
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    std::string at;
    for (const std::string& d : done) at += "/" + d;
    at += "/" + name;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return nullptr;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        errno = ELOOP;
        return nullptr;
      }
      std::vector<char> target(PATH_MAX);
      const ssize_t n = readlink(at.c_str(), target.data(), target.size());
      if (n < 0) return nullptr;
      const std::string to(target.data(), static_cast<size_t>(n));
      if (!to.empty() && to[0] == '/') done.clear();
      std::vector<std::string> more = Components(to);
      todo.insert(todo.end(), more.rbegin(), more.rend());
      continue;
    }
    if (!todo.empty() && !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return nullptr;
    }
    done.push_back(name);
  }
  std::string out;
  for (const std::string& d : done) out += "/" + d;
  if (out.empty()) out = "/";
  if (resolved != nullptr) {
    if (out.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    std::memcpy(resolved, out.c_str(), out.size() + 1);
    return resolved;
  }
  return strdup(out.c_str());
}

int fchmod(int, mode_t) { return 0; }

int flock(int, int) { return 0; }

}  // extern "C"
