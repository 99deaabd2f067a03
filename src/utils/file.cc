#include "utils/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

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

Result<size_t> ReadSome(int fd, char* buf, size_t size,
                        std::string_view name) {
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

Error EnsureBaseDir(std::string_view path) {
  return MakeDirs(path::Dir(path));
}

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
  } else if (!S_ISREG(st.st_mode)) {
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

namespace {

// True when `path` is a regular file (not a link) whose content is exactly
// `content`. Reads at most one byte past it.
bool HoldsExactly(const std::string& path, const struct stat& st,
                  std::string_view content) {
  if (static_cast<uint64_t>(st.st_size) != content.size()) return false;
  const int fd = open(path.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now;
  bool same = fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
              now.st_ino == st.st_ino && now.st_dev == st.st_dev;
  size_t done = 0;
  char buf[16384];
  while (same) {
    Result<size_t> n = ReadSome(fd, buf, sizeof buf, path);
    if (!n.ok()) {
      same = false;
    } else if (n.value() == 0) {
      break;
    } else if (n.value() > content.size() - done ||
               content.substr(done, n.value()) !=
                   std::string_view(buf, n.value())) {
      same = false;
    } else {
      done += n.value();
    }
  }
  close(fd);
  return same && done == content.size();
}

// A name beside `path` for a new file; random, so that other processes and
// other writes of ours are unlikely to want it too (O_EXCL settles it).
std::string TempName(const std::string& path) {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    // No entropy yet: the clock still differs between attempts.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    r = static_cast<uint64_t>(ts.tv_nsec) ^
        (static_cast<uint64_t>(ts.tv_sec) << 30);
  }
  char suffix[17];
  snprintf(suffix, sizeof suffix, "%016llx",
           static_cast<unsigned long long>(r));
  std::string name = ".";
  name += path::Base(path);
  name += ".tmp";
  name += std::to_string(getpid());
  name += '-';
  name += suffix;
  return path::Join({path::Dir(path), name});
}

}  // namespace

namespace {

// Refuses what can't be replaced at `name` (lstat gave `st`): a directory
// (said as `dir_op` on it says it) and anything but a file or a link, as a
// device or FIFO is not ours to replace and writing into it is not writing
// a module.
Error CheckReplaceable(const std::string& name, const struct stat& st,
                       std::string_view dir_op) {
  if (S_ISDIR(st.st_mode)) return SysError(dir_op, name, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return Error("open " + QuoteIfNeeded(name) + ": not a regular file");
  }
  return Error();
}

// True when the regular files `a` and `b` hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  Result<int> fa = OpenRegular(a);
  if (!fa.ok()) return false;
  Result<int> fb = OpenRegular(b);
  if (!fb.ok()) {
    close(fa.value());
    return false;
  }
  struct stat sa, sb;
  bool same = fstat(fa.value(), &sa) == 0 && fstat(fb.value(), &sb) == 0 &&
              sa.st_size == sb.st_size;
  char ba[16384], bb[16384];
  while (same) {
    Result<size_t> na = ReadSome(fa.value(), ba, sizeof ba, a);
    if (!na.ok() || na.value() == 0) {
      same = na.ok();
      break;
    }
    size_t got = 0;
    while (same && got < na.value()) {
      Result<size_t> nb = ReadSome(fb.value(), bb + got, na.value() - got, b);
      if (!nb.ok() || nb.value() == 0) same = false;
      if (same) got += nb.value();
    }
    same = same && memcmp(ba, bb, na.value()) == 0;
  }
  close(fa.value());
  close(fb.value());
  return same;
}

Error ListInto(const std::string& root, const std::string& rel,
               std::vector<std::string>& out) {
  Result<std::vector<std::string>> names =
      DirNames(rel.empty() ? root : path::Join({root, rel}));
  if (!names.ok()) return names.err();
  for (const std::string& name : names.value()) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat(path::Join({root, child}).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (Error err = ListInto(root, child, out)) return err;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(child);
    }
  }
  return Error();
}

}  // namespace

Error SaveToFile(std::string_view content, std::string_view path) {
  const std::string name(path);
  // Before any directory is made: the system would stop at the NUL.
  if (name.find('\0') != std::string::npos) {
    return SysError("open", name, EINVAL);
  }
  if (Error err = EnsureBaseDir(path)) return err;

  struct stat st;
  bool existed = false;
  if (lstat(name.c_str(), &st) == 0) {
    // Said as an open of the path says it; rename would say it otherwise.
    if (Error err = CheckReplaceable(name, st, "open")) return err;
    existed = S_ISREG(st.st_mode);
    // Watchers see only real changes.
    if (existed && HoldsExactly(name, st, content)) return Error();
  }

  std::string tmp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = TempName(name);
    // 0666 so that the umask decides a new file's mode, as open() did.
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return SysError("open", name, errno);

  Error err;
  if (existed && fchmod(fd, st.st_mode & 07777) != 0) {
    err = SysError("chmod", name, errno);
  }
  if (!err) err = WriteAll(fd, content, name);
  // On file systems that report a failed write only at close (NFS), this is
  // the last chance to notice it.
  if (close(fd) != 0 && !err) err = SysError("write", name, errno);
  if (!err && rename(tmp.c_str(), name.c_str()) != 0) {
    err = SysError("rename", name, errno);
  }
  if (err) unlink(tmp.c_str());
  return err;
}

Result<std::string> ReadWholeFile(std::string_view path, int* open_errno) {
  const std::string name(path);
  Result<int> fd = OpenRegular(name, open_errno);
  if (!fd.ok()) return fd.err();
  std::string text;
  char buf[65536];
  Error err;
  for (;;) {
    Result<size_t> n = ReadSome(fd.value(), buf, sizeof buf, name);
    if (!n.ok()) {
      err = n.err();
      break;
    }
    if (n.value() == 0) break;
    text.append(buf, n.value());
  }
  close(fd.value());
  if (err) return err;
  return text;
}

Error MoveFile(std::string_view from, std::string_view to) {
  const std::string src(from), dst(to);
  struct stat st;
  if (lstat(dst.c_str(), &st) == 0) {
    if (Error err = CheckReplaceable(dst, st, "rename")) return err;
    // Watchers see only real changes.
    if (S_ISREG(st.st_mode) && SameBytes(src, dst)) {
      unlink(src.c_str());
      return Error();
    }
  }
  if (Error err = EnsureBaseDir(dst)) return err;
  if (rename(src.c_str(), dst.c_str()) != 0) {
    return SysError("rename", dst, errno);
  }
  return Error();
}

Result<std::vector<std::string>> DirNames(std::string_view dir) {
  const std::string name(dir);
  DIR* d = opendir(name.c_str());
  if (d == nullptr) return SysError("open", name, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  const int read_errno = errno;
  closedir(d);
  if (read_errno != 0) return SysError("read", name, read_errno);
  return names;
}

Result<std::vector<std::string>> ListFiles(std::string_view dir) {
  std::vector<std::string> out;
  if (Error err = ListInto(std::string(dir), "", out)) return err;
  std::sort(out.begin(), out.end());
  return out;
}

Error RemoveTree(std::string_view path) {
  const std::string name(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return SysError("remove", name, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    Result<std::vector<std::string>> names = DirNames(name);
    if (!names.ok()) return names.err();
    for (const std::string& n : names.value()) {
      if (Error err = RemoveTree(path::Join({name, n}))) return err;
    }
    if (rmdir(name.c_str()) != 0 && errno != ENOENT) {
      return SysError("remove", name, errno);
    }
  } else if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    return SysError("remove", name, errno);
  }
  return Error();
}

}  // namespace quaven
