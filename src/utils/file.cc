#include "utils/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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
  struct statfs fs;
  Error err;
  if (fstat(fd, &st) != 0) {
    err = SysError("stat", name, errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = SysError("read", name, EISDIR);
  } else if (!S_ISREG(st.st_mode) ||
             (fstatfs(fd, &fs) == 0 &&
              KernelInterfaceFs(static_cast<int64_t>(fs.f_type)))) {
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

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error LinkError(std::string_view p) {
  return Error(QuoteIfNeeded(p) +
               " is a link: quavengen writes and removes nothing through one");
}

// The directory of `path`, following links, made when `create`.
Result<Fd> OpenParent(const std::string& path, bool create) {
  const std::string dir = path::Dir(path);
  if (create) {
    if (Error err = MakeDirs(dir)) return err;
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", dir, errno);
  return Fd(fd);
}

// The directory root/rel: `root` as given, then every element of `rel`
// (relative and clean; "" or "." for `root` itself) without following a
// link, each made (0755) when missing and `create`. `*missing` (when
// given, and not `create`) says that an element does not exist; the
// result is then an empty Fd.
Result<Fd> OpenDirBelow(const std::string& root, std::string_view rel,
                        bool create, bool* missing = nullptr) {
  if (create) {
    if (Error err = MakeDirs(root)) return err;
  }
  Fd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT && missing != nullptr) {
      *missing = true;
      return Fd();
    }
    return SysError("open", root, errno);
  }
  std::string at = root;
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    const std::string elem(rel.substr(pos, end - pos));
    pos = end + 1;
    if (elem.empty() || elem == ".") continue;
    at = path::Join({at, elem});
    int next = openat(dir.get(), elem.c_str(), kDirFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(dir.get(), elem.c_str(), 0755) != 0 && errno != EEXIST) {
        return SysError("mkdir", at, errno);
      }
      next = openat(dir.get(), elem.c_str(), kDirFlags);
    }
    if (next < 0) {
      const int saved = errno;
      struct stat st;
      if (fstatat(dir.get(), elem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return LinkError(at);
      }
      if (saved == ENOENT && missing != nullptr) {
        *missing = true;
        return Fd();
      }
      return SysError(create ? "mkdir" : "open", at, saved);
    }
    dir = Fd(next);
  }
  return dir;
}

// True when `name` in `dir` is a regular file (not a link) whose content
// is exactly `content`. Reads at most one byte past it.
bool HoldsExactly(int dir, const std::string& name, const struct stat& st,
                  std::string_view content) {
  if (static_cast<uint64_t>(st.st_size) != content.size()) return false;
  Fd fd(openat(dir, name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat now;
  bool same = fstat(fd.get(), &now) == 0 && S_ISREG(now.st_mode) &&
              now.st_ino == st.st_ino && now.st_dev == st.st_dev;
  size_t done = 0;
  char buf[16384];
  while (same) {
    Result<size_t> n = ReadSome(fd.get(), buf, sizeof buf, name);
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
  return same && done == content.size();
}

// A name beside `name` for a new file; random, so that other processes and
// other writes of ours are unlikely to want it too (O_EXCL settles it).
std::string TempName(const std::string& name) {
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
  std::string tmp = ".";
  tmp += name;
  tmp += ".tmp";
  tmp += std::to_string(getpid());
  tmp += '-';
  tmp += suffix;
  return tmp;
}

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

// True when the regular file `a` and the regular file `name` in `dir` (not
// a link) hold the same bytes.
bool SameBytes(const std::string& a, int dir, const std::string& name) {
  Result<int> opened = OpenRegular(a);
  if (!opened.ok()) return false;
  Fd fa(opened.value());
  Fd fb(openat(dir, name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fb.get() < 0) return false;
  struct stat sa, sb;
  bool same = fstat(fa.get(), &sa) == 0 && fstat(fb.get(), &sb) == 0 &&
              S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
  char ba[16384], bb[16384];
  while (same) {
    Result<size_t> na = ReadSome(fa.get(), ba, sizeof ba, a);
    if (!na.ok() || na.value() == 0) {
      same = na.ok();
      break;
    }
    size_t got = 0;
    while (same && got < na.value()) {
      Result<size_t> nb = ReadSome(fb.get(), bb + got, na.value() - got, name);
      if (!nb.ok() || nb.value() == 0) same = false;
      if (same) got += nb.value();
    }
    same = same && memcmp(ba, bb, na.value()) == 0;
  }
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

// SaveToFile of `name` in the open directory `dir`; errors name `shown`.
Error SaveAt(int dir, const std::string& name, const std::string& shown,
             std::string_view content) {
  struct stat st;
  bool existed = false;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Said as an open of the path says it; rename would say it otherwise.
    if (Error err = CheckReplaceable(shown, st, "open")) return err;
    existed = S_ISREG(st.st_mode);
    // Watchers see only real changes.
    if (existed && HoldsExactly(dir, name, st, content)) return Error();
  }

  std::string tmp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = TempName(name);
    // 0666 so that the umask decides a new file's mode, as open() did.
    fd =
        openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return SysError("open", shown, errno);

  Error err;
  if (existed && fchmod(fd, st.st_mode & 07777) != 0) {
    err = SysError("chmod", shown, errno);
  }
  if (!err) err = WriteAll(fd, content, shown);
  // On file systems that report a failed write only at close (NFS), this is
  // the last chance to notice it.
  if (close(fd) != 0 && !err) err = SysError("write", shown, errno);
  if (!err && renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    err = SysError("rename", shown, errno);
  }
  if (err) unlinkat(dir, tmp.c_str(), 0);
  return err;
}

// MoveFile to `name` in the open directory `dir`; errors name `shown`.
Error MoveAt(const std::string& from, int dir, const std::string& name,
             const std::string& shown) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (Error err = CheckReplaceable(shown, st, "rename")) return err;
    // Watchers see only real changes.
    if (S_ISREG(st.st_mode) && SameBytes(from, dir, name)) {
      unlink(from.c_str());
      return Error();
    }
  }
  if (renameat(AT_FDCWD, from.c_str(), dir, name.c_str()) != 0) {
    return SysError("rename", shown, errno);
  }
  return Error();
}

// Removes `name` in the open directory `dir` and, for a directory,
// everything below it, never following a link; errors name `shown`.
Error RemoveTreeAt(int dir, const std::string& name, const std::string& shown) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Error();
    return SysError("remove", shown, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return SysError("remove", shown, errno);
    }
    return Error();
  }
  Fd sub(openat(dir, name.c_str(), kDirFlags));
  if (sub.get() < 0) {
    if (errno == ENOENT) return Error();
    return SysError("remove", shown, errno);
  }
  Result<std::vector<std::string>> names = DirNamesAt(sub.get(), shown);
  if (!names.ok()) return names.err();
  for (const std::string& n : names.value()) {
    if (Error err = RemoveTreeAt(sub.get(), n, path::Join({shown, n}))) {
      return err;
    }
  }
  if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return SysError("remove", shown, errno);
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
  // A name ending in '/' can only be a directory's: nothing to replace.
  if (name.ends_with('/')) {
    struct stat st;
    const bool dir = lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return SysError("open", name, dir ? EISDIR : ENOTDIR);
  }
  Result<Fd> dir = OpenParent(name, true);
  if (!dir.ok()) return dir.err();
  return SaveAt(dir.value().get(), path::Base(name), name, content);
}

Error SaveBelow(std::string_view content, const std::string& root,
                std::string_view rel) {
  const std::string shown = path::Join({root, std::string(rel)});
  if (shown.find('\0') != std::string::npos) {
    return SysError("open", shown, EINVAL);
  }
  Result<Fd> dir = OpenDirBelow(root, path::Dir(rel), true);
  if (!dir.ok()) return dir.err();
  return SaveAt(dir.value().get(), path::Base(rel), shown, content);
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
  std::string text;
  // One allocation for a file that keeps its size, instead of doublings;
  // only within a limit, as a sparse file's size costs nothing to claim.
  if (max_mib != 0) text.reserve(size);
  char buf[65536];
  Error err;
  for (;;) {
    Result<size_t> n = ReadSome(fd.value(), buf, sizeof buf, name);
    if (!n.ok()) {
      err = n.err();
      break;
    }
    if (n.value() == 0) break;
    if (LargerThanMiB(text.size() + n.value(), max_mib)) {
      err = too_large;
      break;
    }
    text.append(buf, n.value());
  }
  close(fd.value());
  if (err) return err;
  return text;
}

Error MoveFile(std::string_view from, std::string_view to) {
  const std::string dst(to);
  Result<Fd> dir = OpenParent(dst, true);
  if (!dir.ok()) return dir.err();
  return MoveAt(std::string(from), dir.value().get(), path::Base(dst), dst);
}

Error MoveBelow(std::string_view from, const std::string& root,
                std::string_view rel) {
  Result<Fd> dir = OpenDirBelow(root, path::Dir(rel), true);
  if (!dir.ok()) return dir.err();
  return MoveAt(std::string(from), dir.value().get(), path::Base(rel),
                path::Join({root, std::string(rel)}));
}

Error MakeDirsBelow(const std::string& root, std::string_view rel) {
  Result<Fd> dir = OpenDirBelow(root, rel, true);
  return dir.ok() ? Error() : dir.err();
}

Error RemoveBelow(const std::string& root, std::string_view rel) {
  bool missing = false;
  Result<Fd> dir = OpenDirBelow(root, path::Dir(rel), false, &missing);
  if (!dir.ok()) return dir.err();
  if (missing) return Error();
  const std::string name = path::Base(rel);
  const std::string shown = path::Join({root, std::string(rel)});
  struct stat st;
  if (fstatat(dir.value().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Error();
    return SysError("remove", shown, errno);
  }
  if (S_ISDIR(st.st_mode)) return SysError("remove", shown, EISDIR);
  if (unlinkat(dir.value().get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return SysError("remove", shown, errno);
  }
  return Error();
}

Result<bool> RemoveEmptyDirBelow(const std::string& root,
                                 std::string_view rel) {
  bool missing = false;
  Result<Fd> dir = OpenDirBelow(root, path::Dir(rel), false, &missing);
  if (!dir.ok()) return dir.err();
  if (missing) return false;
  const std::string name = path::Base(rel);
  if (unlinkat(dir.value().get(), name.c_str(), AT_REMOVEDIR) == 0) {
    return true;
  }
  // A link in its place is no directory of ours: it stays.
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT ||
      errno == ENOTDIR) {
    return false;
  }
  return SysError("remove", path::Join({root, std::string(rel)}), errno);
}

Error RemoveTreeBelow(const std::string& root, std::string_view rel) {
  bool missing = false;
  Result<Fd> dir = OpenDirBelow(root, path::Dir(rel), false, &missing);
  if (!dir.ok()) return dir.err();
  if (missing) return Error();
  return RemoveTreeAt(dir.value().get(), path::Base(rel),
                      path::Join({root, std::string(rel)}));
}

Result<std::vector<std::string>> DirNames(std::string_view dir) {
  const std::string name(dir);
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", name, errno);
  Fd owned(fd);
  return DirNamesAt(owned.get(), name);
}

Result<std::vector<std::string>> DirNamesAt(int dir_fd,
                                            std::string_view shown) {
  // fdopendir takes the descriptor over: give it a copy of its own.
  const int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return SysError("open", shown, errno);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int saved = errno;
    close(fd);
    return SysError("open", shown, saved);
  }
  // The copy shares its position with the original: start at the top.
  rewinddir(d);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  const int read_errno = errno;
  closedir(d);
  if (read_errno != 0) return SysError("read", shown, read_errno);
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
  Result<Fd> dir = OpenParent(name, false);
  if (!dir.ok()) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return Error();
    return dir.err();
  }
  return RemoveTreeAt(dir.value().get(), path::Base(name), name);
}

}  // namespace quaven
