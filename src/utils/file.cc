#include "utils/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/path.h"

namespace quaven {
namespace {

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing parent, parents first. The first existing
// path met on the way up decides: a directory ends the climb, anything else
// is the "not a directory" error named after it.
Error MkdirAll(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return SysError("mkdir", dir, ENOTDIR);
  }

  // The parent is everything before the last separator; "/" and relative
  // names of one element have none left to make.
  size_t i = dir.size();
  while (i > 0 && dir[i - 1] == '/') --i;
  while (i > 0 && dir[i - 1] != '/') --i;
  if (i > 1) {
    if (Error err = MkdirAll(dir.substr(0, i - 1))) return err;
  }

  if (mkdir(dir.c_str(), 0755) != 0) {
    int saved = errno;
    // Someone else made it in the meantime: that is what we wanted.
    if (IsDir(dir)) return Error();
    return SysError("mkdir", dir, saved);
  }
  return Error();
}

}  // namespace

Error WriteAll(int fd, std::string_view data, std::string_view name) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", name, errno);
    }
    if (n == 0) {
      // No error and no progress: retrying would spin forever.
      return Error("write " + std::string(name) + ": short write");
    }
    done += static_cast<size_t>(n);
  }
  return Error();
}

Result<size_t> ReadSome(int fd, char* buf, size_t size,
                        std::string_view name) {
  for (;;) {
    const ssize_t n = read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SysError("read", name, errno);
  }
}

Error EnsureBaseDir(std::string_view path) {
  std::string dir = path::Dir(path);
  if (IsDir(dir)) return Error();
  return MkdirAll(dir);
}

Error SaveToFile(std::string_view content, std::string_view path) {
  if (Error err = EnsureBaseDir(path)) return err;

  std::string name(path);
  int fd;
  do {
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysError("open", name, errno);

  Error result = WriteAll(fd, content, name);
  // The data is already handed to the kernel; a close failure would tell
  // nothing the caller can act on.
  close(fd);
  return result;
}

}  // namespace quaven
