#include "utils/file.h"

#include <fcntl.h>
#ifndef __wasi__
#include <linux/magic.h>
#endif
#include <poll.h>
#include <sys/stat.h>
#ifndef __wasi__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "utils/path.h"
#include "utils/quote.h"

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
      // A descriptor someone made non-blocking (a shared pipe) is full for
      // now: wait until it takes more.
      if (errno == EAGAIN) {
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) {
          return SysError("write", name, errno);
        }
        continue;
      }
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

Result<size_t> ReadSome(int fd, char* buf, size_t size, std::string_view name) {
  for (;;) {
    const ssize_t n = read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SysError("read", name, errno);
  }
}

Result<ByteReader> OpenByteReader(std::string_view path) {
  const std::string name(path);
  if (name.find('\0') != std::string::npos) {
    return SysError("open", path, EINVAL);
  }
  // Non-blocking only for the open itself, so that a FIFO without a writer
  // does not hang the open; reads then block as usual (and such a FIFO reads
  // as empty at once).
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    Error err = SysError("open", path, errno);
    close(fd);
    return err;
  }
  std::shared_ptr<int> owned(new int(fd), [](int* p) {
    close(*p);
    delete p;
  });
  return ByteReader([owned, name](char* buf, size_t size) {
    return ReadSome(*owned, buf, size, name);
  });
}

Error MakeDirs(std::string_view dir) {
  const std::string d = path::Clean(dir);
  if (IsDir(d)) return Error();
  return MkdirAll(d);
}

Error EnsureBaseDir(std::string_view path) { return MakeDirs(path::Dir(path)); }

#ifdef __wasi__
namespace {
// WASI shows no file system types: a regular file is read as one.
bool OnKernelInterfaceFs(int) { return false; }
}  // namespace
#else
bool KernelInterfaceFs(int64_t fs_type) {
  static constexpr int64_t kTypes[] = {
      PROC_SUPER_MAGIC,    SYSFS_MAGIC,    DEBUGFS_MAGIC, TRACEFS_MAGIC,
      SECURITYFS_MAGIC,    EFIVARFS_MAGIC, BPF_FS_MAGIC,  CGROUP_SUPER_MAGIC,
      CGROUP2_SUPER_MAGIC, PSTOREFS_MAGIC, SELINUX_MAGIC, SMACK_MAGIC,
      BINFMTFS_MAGIC,
  };
  return std::find(std::begin(kTypes), std::end(kTypes), fs_type) !=
         std::end(kTypes);
}

namespace {
bool OnKernelInterfaceFs(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 &&
         KernelInterfaceFs(static_cast<int64_t>(fs.f_type));
}
}  // namespace
#endif

Result<int> OpenRegular(std::string_view path, int* open_errno) {
  const std::string name(path);
  // open() would stop at the NUL and read a shorter path; the name is
  // quoted so the error line carries no raw NUL.
  if (name.find('\0') != std::string::npos) {
    if (open_errno != nullptr) *open_errno = EINVAL;
    return SysError("open", name, EINVAL);
  }
  int fd;
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait.
  do {
    fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (open_errno != nullptr) *open_errno = errno;
    return SysError("open", name, errno);
  }
  struct stat st;
  Error err;
  if (fstat(fd, &st) != 0) {
    err = SysError("stat", name, errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = SysError("read", name, EISDIR);
  } else if (!S_ISREG(st.st_mode) || OnKernelInterfaceFs(fd)) {
    err = Error("open " + QuoteIfNeeded(name) + ": not a regular file");
  } else if (fcntl(fd, F_SETFL, 0) != 0) {
    err = SysError("open", name, errno);
  }
  if (err) {
    close(fd);
    return err;
  }
  return fd;
}

bool LargerThanMiB(uint64_t size, uint64_t max_mib) {
  if (max_mib == 0) return false;
  const uint64_t whole = size >> 20;
  return whole > max_mib || (whole == max_mib && (size & 0xfffff) != 0);
}

Result<std::string> ReadWholeFile(std::string_view path, int* open_errno,
                                  uint64_t max_mib) {
  const std::string name(path);
  Result<int> fd = OpenRegular(name, open_errno);
  if (!fd.ok()) return fd.err();
  const Error too_large(QuoteIfNeeded(name) + ": larger than " +
                        std::to_string(max_mib) + " MiB");
  struct stat st;
  if (fstat(fd.value(), &st) != 0) {
    const int saved = errno;
    close(fd.value());
    return SysError("stat", name, saved);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (LargerThanMiB(size, max_mib)) {
    close(fd.value());
    return too_large;
  }
  // Read straight into the text, sized for a file that keeps its size
  // (and a byte more, which finds the end without growing it), so that one
  // read takes it whole; only within a limit, as a sparse file's size costs
  // nothing to claim.
  std::string text(max_mib != 0 ? size + 1 : 65536, '\0');
  size_t got = 0;
  Error err;
  for (;;) {
    if (got == text.size()) text.resize(text.size() * 2);
    Result<size_t> n =
        ReadSome(fd.value(), text.data() + got, text.size() - got, name);
    if (!n.ok()) {
      err = n.err();
      break;
    }
    if (n.value() == 0) break;
    if (LargerThanMiB(got + n.value(), max_mib)) {
      err = too_large;
      break;
    }
    got += n.value();
  }
  close(fd.value());
  if (err) return err;
  text.resize(got);
  return text;
}

}  // namespace quaven
