// Files written whole or not at all, moved, listed and removed, below a
// root never through a link (the declarations are in utils/file.h).
#include <dirent.h>
#include <fcntl.h>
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
#include <utility>

#include "utils/file.h"
#include "utils/path.h"
#include "utils/quote.h"
#include "utils/wasi_posix.h"

namespace quaven {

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
  // fdopendir takes the descriptor over: give it one of its own, on the
  // same directory (opened anew, as WASI has no dup).
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
