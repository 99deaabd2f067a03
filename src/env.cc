/*
 * Carries out the Env operations on a POSIX system: file status and contents, directory listing
 * and removal, moves, locks, environment and processes. Failed system calls become Error results
 * built from errno, though for some operations an absent path is an ordinary answer. The object
 * holds no state of its own; a lock lives in the handle given to the caller. Several operations
 * just pass on to free functions of the same name.
 */
#include "env.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "utils/digest.h"
#include "utils/file.h"
#include "utils/path.h"
#include "utils/quote.h"
#include "utils/signals.h"

extern char** environ;

namespace quaven {

namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileInfo::Kind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileInfo::Kind::kDir;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileInfo::Kind::kLink;
  } else {
    info.kind = FileInfo::Kind::kOther;
  }
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.size = static_cast<uint64_t>(st.st_size);
  // Widened before the multiplication so that the product is computed in 64 bits; 2 s and 5 ns
  // give 2000000005.
  info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                  st.st_mtim.tv_nsec;
  info.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                  st.st_ctim.tv_nsec;
  return info;
}

Result<FileInfo> StatWith(const std::string& path, bool follow) {
  struct stat st;
  const int rc = follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) {
    // A missing path, or one that runs through a plain file, is an answer and not an error: the
    // default FileInfo. When following, a link whose target is gone lands here too.
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return SysError("lstat", path, errno);
  }
  return InfoOf(st);
}

// True when the regular files `a` and `b` hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  Result<int> fa = OpenRegular(a);
  // A file that can't be opened or read counts as different, which leaves the outcome to the
  // rename in MoveFile.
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
      // A read may return less than asked, so b is read until it matches the chunk of a: 16384
      // bytes may come as 10000 and then 6384. An early end of b clears `same`, which also keeps
      // memcmp off the unfilled part.
      Result<size_t> nb =
          ReadSome(fb.value(), bb + got, na.value() - got, b);
      if (!nb.ok() || nb.value() == 0) same = false;
      if (same) got += nb.value();
    }
    same = same && memcmp(ba, bb, na.value()) == 0;
  }
  close(fa.value());
  close(fb.value());
  return same;
}

// Adds the regular files below `rel` to `out` as paths relative to `root`. Links and special files
// are left out, and a linked directory below it is not entered, so a link cycle can't trap the
// recursion.
Error ListInto(const std::string& root, const std::string& rel,
               std::vector<std::string>& out) {
  const std::string dir = rel.empty() ? root : path::Join({root, rel});
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return SysError("open", dir, errno);
  std::vector<std::pair<std::string, unsigned char>> entries;
  // A null from readdir means the end or a failure; errno tells them apart, and is saved before
  // closedir can change it.
  errno = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(name, e->d_type);
  }
  const int read_errno = errno;
  closedir(d);
  if (read_errno != 0) return SysError("read", dir, read_errno);
  for (const auto& [name, type] : entries) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    unsigned char kind = type;
    // Some filesystems don't report a type, so lstat finds it; an entry whose lstat fails is
    // skipped.
    if (kind == DT_UNKNOWN) {
      struct stat st;
      if (lstat(path::Join({root, child}).c_str(), &st) != 0) continue;
      kind = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
    }
    if (kind == DT_DIR) {
      if (Error err = ListInto(root, child, out)) return err;
    } else if (kind == DT_REG) {
      out.push_back(child);
    }
  }
  return Error();
}

// The quaven:: on the forwarding calls is needed: inside the class the plain name finds the
// member, which would call itself without end.
class PosixEnv : public Env {
 public:
  Result<FileInfo> Stat(const std::string& path) override {
    return StatWith(path, false);
  }

  Result<FileInfo> StatFollow(const std::string& path) override {
    return StatWith(path, true);
  }

  Result<std::string> ReadFile(const std::string& path) override {
    Result<int> fd = OpenRegular(path);
    if (!fd.ok()) return fd.err();
    std::string text;
    char buf[65536];
    Error err;
    for (;;) {
      Result<size_t> n = ReadSome(fd.value(), buf, sizeof buf, path);
      if (!n.ok()) {
        err = n.err();
        break;
      }
      if (n.value() == 0) break;
      text.append(buf, n.value());
    }
    // Reached after success and failure alike, so the descriptor is closed on both.
    close(fd.value());
    if (err) return err;
    return text;
  }

  Error WriteFile(const std::string& path, std::string_view content) override {
    return SaveToFile(content, path);
  }

  Error MakeDirs(const std::string& dir) override {
    return quaven::MakeDirs(dir);
  }

  Result<std::string> MakeTempDir(const std::string& parent,
                                  std::string_view prefix) override {
    if (Error err = MakeDirs(parent)) return err;
    const std::string pattern =
        path::Join({parent, std::string(prefix) + "XXXXXX"});
    // mkdtemp writes the chosen name over the X's, so it works on a copy and the pattern is kept
    // for the error.
    std::string name = pattern;
    if (mkdtemp(name.data()) == nullptr) {
      return SysError("mkdir", pattern, errno);
    }
    return name;
  }

  Result<std::vector<std::string>> ListFiles(const std::string& dir) override {
    std::vector<std::string> out;
    if (Error err = ListInto(dir, "", out)) return err;
    // The order of readdir is unspecified. Whole paths are compared, so "a.txt" comes before
    // "a/b", as '.' sorts before '/'.
    std::sort(out.begin(), out.end());
    return out;
  }

  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      // Unlike in ListFiles, a missing directory reads as an empty one.
      if (errno == ENOENT) return out;
      return SysError("open", dir, errno);
    }
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Puts `from` in the place of `to`, replacing a regular file or a link itself but refusing a
  // directory or special file. Both must be on one filesystem, or rename fails.
  Error MoveFile(const std::string& from, const std::string& to) override {
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return SysError("rename", to, EISDIR);
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return Error("open " + QuoteIfNeeded(to) + ": not a regular file");
      }
      // Watchers see only real changes.
      if (S_ISREG(st.st_mode) && SameBytes(from, to)) {
        unlink(from.c_str());
        return Error();
      }
    }
    if (Error err = EnsureBaseDir(to)) return err;
    if (rename(from.c_str(), to.c_str()) != 0) {
      return SysError("rename", to, errno);
    }
    return Error();
  }

  Error RemoveFile(const std::string& path) override {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return SysError("remove", path, errno);
    }
    return Error();
  }

  Result<bool> RemoveEmptyDir(const std::string& dir) override {
    if (rmdir(dir.c_str()) == 0) return true;
    // POSIX allows either ENOTEMPTY or EEXIST for a directory that still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT ||
        errno == ENOTDIR) {
      return false;
    }
    return SysError("remove", dir, errno);
  }

  Error RemoveTree(const std::string& dir) override {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      if (errno == ENOENT) return Error();
      if (errno == ENOTDIR) return RemoveFile(dir);
      return SysError("open", dir, errno);
    }
    // Names are gathered first because POSIX leaves open what readdir returns for entries removed
    // while it runs.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) {
      const std::string child = path::Join({dir, name});
      struct stat st;
      // The lstat does not follow links, so a link to a directory found here is unlinked and its
      // target's contents stay.
      if (lstat(child.c_str(), &st) != 0) continue;
      Error err = S_ISDIR(st.st_mode) ? RemoveTree(child) : RemoveFile(child);
      if (err) return err;
    }
    if (rmdir(dir.c_str()) != 0 && errno != ENOENT) {
      return SysError("remove", dir, errno);
    }
    return Error();
  }

  Result<std::string> MD5File(const std::string& path) override {
    return quaven::MD5File(path);
  }

  Result<std::string> RealPath(const std::string& path) override {
    char* r = realpath(path.c_str(), nullptr);
    if (r == nullptr) return SysError("realpath", path, errno);
    std::string out = r;
    free(r);
    return out;
  }

  Result<std::shared_ptr<void>> LockDir(const std::string& dir) override {
    // Close-on-exec keeps a program started meanwhile from holding on to the descriptor and with
    // it the lock.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SysError("open", dir, errno);
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int saved = errno;
        close(fd);
        return SysError("lock", dir, saved);
      }
      // A signal that asks us to stop ends the wait too.
      if (quaven::PendingInterrupt() != 0) {
        close(fd);
        return Error("interrupted");
      }
    }
    // The handle owns the descriptor: closing it when the last copy goes releases the lock. A
    // flock lock belongs to the opened file, so a second LockDir on the same directory waits even
    // within one process.
    return std::shared_ptr<void>(new int(fd), [](void* p) {
      int* fdp = static_cast<int*>(p);
      close(*fdp);
      delete fdp;
    });
  }

  std::optional<std::string> GetEnv(const std::string& name) override {
    const char* v = getenv(name.c_str());
    // An unset variable gives nullopt, one set to nothing an empty string.
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  std::vector<std::string> Environment() override {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      out.emplace_back(*e);
    }
    return out;
  }

  Result<std::string> LookPath(std::string_view name) override {
    return quaven::LookPath(name);
  }

  Result<std::string> RunCommand(
      std::string_view name, const std::vector<std::string>& args) override {
    return quaven::RunCommand(name, args);
  }

  Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks) override {
    return quaven::RunOrdered(count, jobs, tasks);
  }

  int PendingInterrupt() override { return quaven::PendingInterrupt(); }

  // The result of the write is dropped, so a closed or full stderr does not change what the caller
  // does next.
  void PrintError(std::string_view text) override {
    (void)WriteAll(STDERR_FILENO, text, "/dev/stderr");
  }
};

}  // namespace

std::unique_ptr<Env> NewPosixEnv() { return std::make_unique<PosixEnv>(); }

}  // namespace quaven
