#include "run/env.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "utils/digest.h"
#include "utils/file.h"
#include "utils/path.h"
#include "utils/quote.h"
#include "utils/signals.h"
#include "utils/state_key.h"
#include "utils/threads.h"
#include "utils/wasi_posix.h"

extern char** environ;

namespace quaven {

namespace {

// How long a run waits for another run's lock before it says so, and how
// often it tries again meanwhile.
constexpr int64_t kLockNoteMs = 1000;
constexpr int kLockRetryMs = 50;

// Monotonic, so setting the wall clock can't stretch or shorten a wait; 3 s and 250'000'000 ns
// give 3250.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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
  // The cast comes before the multiplication so that the product is computed in 64 bits whatever
  // the width of time_t; 2 s and 5 ns give 2'000'000'005.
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
    // ENOTDIR means that a parent in the path is not a directory, so nothing can exist there
    // either; both cases yield a default FileInfo instead of an error.
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return SysError(follow ? "stat" : "lstat", path, errno);
  }
  return InfoOf(st);
}

// The threads a batch of `n` stats is spread over: the CPUs this process
// may use, none for fewer than a few thousand paths (a thread's start
// costs more than its share), at most 8.
size_t StatThreads(size_t n) {
  size_t cpus = 1;
#ifndef __wasi__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = static_cast<size_t>(CPU_COUNT(&set));
  }
#endif
  return std::max<size_t>(1, std::min({cpus, n / 2048, size_t{8}}));
}

#ifndef __wasi__
// Whether `p` names its directories plainly (no empty, "." or ".."
// element, no trailing slash), so that walking them one by one from a
// handle reaches what a stat of the whole path does.
bool WalksPlainly(std::string_view p) {
  if (p.empty() || p.back() == '/') return false;
  size_t at = p.front() == '/' ? 1 : 0;
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view elem = p.substr(at, end - at);
    if (elem.empty() || elem == "." || elem == "..") return false;
    at = end + 1;
  }
  return true;
}

// Stats paths in turn from handles on the directories the path before
// went through, kept open: a path in the same directory as the last one
// costs the lookup of its own name instead of a walk from the root, which
// is most of a large tree's stats. Answers as StatWith does; whatever the
// walk can't tell (a directory that can't be opened for another reason
// than being absent, a path that isn't plain) is asked by the whole path.
class DirWalk {
 public:
  DirWalk() = default;
  DirWalk(const DirWalk&) = delete;
  DirWalk& operator=(const DirWalk&) = delete;
  ~DirWalk() { PopTo(0); }

  Result<FileInfo> Stat(const StatQuery& q) {
    const std::string& p = q.path;
    if (!WalksPlainly(p)) return StatWith(p, q.follow);
    const size_t slash = p.rfind('/');
    // The directory part with its slash ("/a/b/", "a/", "/", or "").
    const std::string_view dir(p.data(),
                               slash == std::string::npos ? 0 : slash + 1);
    const bool absolute = p.front() == '/';
    if (levels_.empty() || absolute != absolute_) {
      PopTo(0);
      absolute_ = absolute;
    }
    // Keep the levels this directory shares with the last one.
    size_t keep = 0;
    while (keep < levels_.size() && levels_[keep].end <= dir.size() &&
           dir.compare(0, levels_[keep].end, dirs_, 0, levels_[keep].end) ==
               0) {
      ++keep;
    }
    PopTo(keep);
    dirs_.assign(dir);
    // Open the rest, from the root (or the working directory) down.
    if (levels_.empty()) {
      if (absolute) {
        levels_.push_back(Open(AT_FDCWD, "/", 1));
      } else {
        levels_.push_back({AT_FDCWD, 0, Level::kOpen});
      }
    }
    while (levels_.back().state == Level::kOpen &&
           levels_.back().end < dir.size()) {
      const size_t from = levels_.back().end;
      const size_t end = dir.find('/', from);
      const std::string elem(dir.substr(from, end - from));
      levels_.push_back(Open(levels_.back().fd, elem.c_str(), end + 1));
    }
    const Level& top = levels_.back();
    if (top.state == Level::kMissing) return FileInfo{};
    if (top.state == Level::kAskWhole || top.end != dir.size()) {
      return StatWith(p, q.follow);
    }
    struct stat st;
    const char* name = p.c_str() + dir.size();
    if (q.dir) return StatDir(q, top.fd, name);
    if (fstatat(top.fd, name, &st, q.follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
      return SysError(q.follow ? "stat" : "lstat", p, errno);
    }
    return InfoOf(st);
  }

 private:
  struct Level {
    enum State { kOpen, kMissing, kAskWhole };
    int fd = -1;
    size_t end = 0;  // in dirs_, past this directory's slash
    State state = kOpen;
  };

  // The query `q` for `name` in `parent`, asked through a handle on it
  // (lstat's answer: of a link itself), which stays open as a level when
  // it is a directory.
  Result<FileInfo> StatDir(const StatQuery& q, int parent, const char* name) {
    const int fd = openat(parent, name,
                          O_PATH | O_CLOEXEC | (q.follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
      return StatWith(q.path, q.follow);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return StatWith(q.path, q.follow);
    }
    if (S_ISDIR(st.st_mode)) {
      dirs_ = q.path + "/";
      levels_.push_back({fd, dirs_.size(), Level::kOpen});
    } else {
      close(fd);
    }
    return InfoOf(st);
  }

  // A directory below `parent`, as stat's walk through it would find it:
  // links followed, absent (or not a directory) as missing.
  static Level Open(int parent, const char* name, size_t end) {
    const int fd = openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return {fd, end, Level::kOpen};
    if (errno == ENOENT || errno == ENOTDIR) return {-1, end, Level::kMissing};
    return {-1, end, Level::kAskWhole};
  }

  void PopTo(size_t n) {
    while (levels_.size() > n) {
      if (levels_.back().fd >= 0) close(levels_.back().fd);
      levels_.pop_back();
    }
  }

  bool absolute_ = false;
  std::string dirs_;  // the directory part of the last path
  std::vector<Level> levels_;
};

#endif  // __wasi__

// The queries a thread takes at a time: runs long enough to share their
// directories' handles, short enough that the threads end together (what
// a query costs varies by far: a missing directory answers all below it).
constexpr size_t kStatRun = 512;

// Runs of `ask` in turn, taken from `next` until none is left, each query
// answered as by itself.
void StatRuns(const std::vector<StatQuery>& ask,
              std::vector<Result<FileInfo>>& out, std::atomic<size_t>& next) {
  for (;;) {
    const size_t from = next.fetch_add(kStatRun);
    if (from >= ask.size()) return;
    const size_t to = std::min(ask.size(), from + kStatRun);
#ifdef __wasi__
    // No handles on directories to look up from: each by its whole path.
    for (size_t i = from; i < to; ++i) {
      out[i] = StatWith(ask[i].path, ask[i].follow);
    }
#else
    DirWalk walk;
    for (size_t i = from; i < to; ++i) out[i] = walk.Stat(ask[i]);
#endif
  }
}

}  // namespace

std::vector<Result<FileInfo>> Env::StatEach(const std::vector<StatQuery>& ask) {
  std::vector<Result<FileInfo>> out;
  out.reserve(ask.size());
  for (const StatQuery& q : ask) {
    out.push_back(q.follow ? StatFollow(q.path) : Stat(q.path));
  }
  return out;
}

namespace {

class PosixEnv : public Env {
 public:
  Result<FileInfo> Stat(const std::string& path) override {
    return StatWith(path, false);
  }

  Result<FileInfo> StatFollow(const std::string& path) override {
    return StatWith(path, true);
  }

  bool ReadsSideBySide() const override { return true; }
  bool WritesSideBySide() const override { return true; }
  std::vector<Result<FileInfo>> StatEach(
      const std::vector<StatQuery>& ask) override {
    std::vector<Result<FileInfo>> out(ask.size(), FileInfo{});
    const size_t threads = StatThreads(ask.size());
    std::atomic<size_t> next{0};
    std::vector<Thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
      helpers.emplace_back(StatRuns, std::cref(ask), std::ref(out),
                           std::ref(next));
    }
    StatRuns(ask, out, next);
    for (Thread& h : helpers) h.join();
    return out;
  }

  Result<std::string> ReadFile(const std::string& path, int* open_errno,
                               uint64_t max_mib) override {
    return ReadWholeFile(path, open_errno, max_mib);
  }

  Result<ByteReader> OpenReader(const std::string& path) override {
    return OpenByteReader(path);
  }

  Error WriteFile(const std::string& path, std::string_view content) override {
    if (std::optional<std::string> rel = Guarded(path)) {
      return SaveBelow(content, guarded_, *rel);
    }
    return SaveToFile(content, path);
  }

  Error MakeDirs(const std::string& dir) override {
    if (std::optional<std::string> rel = Guarded(dir)) {
      return MakeDirsBelow(guarded_, *rel);
    }
    // The qualifier matters: a bare MakeDirs would find this method and recurse without end. The
    // same holds for the other calls here that share a method's name.
    return quaven::MakeDirs(dir);
  }

  Result<std::string> MakeTempDir(const std::string& parent,
                                  std::string_view prefix) override {
    // This is the member function, so a parent below the guarded root is created under the guard.
    if (Error err = MakeDirs(parent)) return err;
    const std::string pattern =
        path::Join({parent, std::string(prefix) + "XXXXXX"});
    // mkdtemp overwrites the six X's in place, so it gets a copy and the untouched pattern remains
    // for the error message.
    std::string name = pattern;
    if (mkdtemp(name.data()) == nullptr) {
      return SysError("mkdir", pattern, errno);
    }
    return name;
  }

  Result<std::vector<std::string>> ListFiles(const std::string& dir) override {
    return quaven::ListFiles(dir);
  }

  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    Result<FileInfo> info = Stat(dir);
    if (!info.ok()) return info.err();
    if (!info.value().exists()) return std::vector<std::string>();
    Result<std::vector<std::string>> names = DirNames(dir);
    if (!names.ok()) return names.err();
    // Directory order is up to the file system; sorting makes the result the same from run to run.
    std::sort(names.value().begin(), names.value().end());
    return names;
  }

  Error MoveFile(const std::string& from, const std::string& to) override {
    if (std::optional<std::string> rel = Guarded(to)) {
      return MoveBelow(from, guarded_, *rel);
    }
    return quaven::MoveFile(from, to);
  }

  Error RemoveFile(const std::string& path) override {
    if (std::optional<std::string> rel = Guarded(path)) {
      return RemoveBelow(guarded_, *rel);
    }
    // A file already gone counts as removed, so repeating the call is harmless.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return SysError("remove", path, errno);
    }
    return Error();
  }

  Result<bool> RemoveEmptyDir(const std::string& dir) override {
    if (std::optional<std::string> rel = Guarded(dir)) {
      return RemoveEmptyDirBelow(guarded_, *rel);
    }
    if (rmdir(dir.c_str()) == 0) return true;
    // A directory that has entries, is gone or is not a directory is a plain "not removed"; other
    // failures, such as missing permission, are errors.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT ||
        errno == ENOTDIR) {
      return false;
    }
    return SysError("remove", dir, errno);
  }

  Error RemoveTree(const std::string& dir) override {
    if (std::optional<std::string> rel = Guarded(dir)) {
      return RemoveTreeBelow(guarded_, *rel);
    }
    return quaven::RemoveTree(dir);
  }

  void GuardTree(const std::string& root) override {
    // Guarded compares against this text, so it is cleaned once here. A second call replaces the
    // first root; only one tree is guarded at a time.
    guarded_ = path::Clean(root);
  }

  Error Touch(const std::string& path, int64_t not_before_ns) override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t now_ns =
        static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const int64_t at = std::max(now_ns, not_before_ns);
    timespec times[2];
    for (timespec& t : times) {
      t.tv_sec = static_cast<time_t>(at / 1'000'000'000);
      t.tv_nsec = static_cast<long>(at % 1'000'000'000);
    }
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return SysError("touch", path, errno);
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
    // The lock lives as long as this open description. Without O_CLOEXEC a program started
    // meanwhile would inherit the descriptor and could keep the directory locked after we let go.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SysError("open", dir, errno);
    // Tried without blocking, between waits that an interrupt cuts short: a
    // blocked flock would be restarted after our handler, so Ctrl-C could
    // never end the wait.
    const int64_t note_at = NowMs() + kLockNoteMs;
    bool told = false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // close may change errno, so the lock's own error is kept first.
        const int saved = errno;
        close(fd);
        return SysError("lock", dir, saved);
      }
      // Looked at only after a failed try, so a lock that is free is taken even when an interrupt
      // is pending.
      if (const int sig = quaven::PendingInterrupt()) {
        close(fd);
        return InterruptError(sig);
      }
      if (!told && NowMs() >= note_at) {
        PrintError("quavengen: waiting for another run on " +
                   QuoteIfNeeded(dir) + "\n");
        told = true;
      }
      // Sleeps up to kLockRetryMs but wakes early once the interrupt descriptor is readable.
      // Without such a descriptor the count is 0 and poll is a plain sleep, so a signal is noticed
      // at the next round at the latest.
      pollfd interrupt = {internal::InterruptFd(), POLLIN, 0};
      poll(&interrupt, interrupt.fd >= 0 ? 1 : 0, kLockRetryMs);
    }
    // The shared_ptr owns a heap copy of the descriptor; when its last copy goes, the deleter
    // closes it, which releases the lock.
    return std::shared_ptr<void>(new int(fd), [](void* p) {
      int* fdp = static_cast<int*>(p);
      close(*fdp);
      delete fdp;
    });
  }

  Result<std::string> Getwd() override { return path::Getwd(); }

  std::optional<std::string> GetEnv(const std::string& name) override {
    const char* v = getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  std::vector<std::string> Environment() override {
    std::vector<std::string> out;
    // environ itself can be null, for instance after clearenv, hence the check before the first
    // entry is read.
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
  Error RunCaptured(const std::vector<Command>& commands, int jobs,
                    std::vector<CapturedRun>* runs) override {
    return quaven::RunCaptured(commands, jobs, runs);
  }

  int PendingInterrupt() override { return quaven::PendingInterrupt(); }
  int64_t NowNs() override {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  Result<std::string> StateKey() override {
    std::optional<std::string> at =
        StateKeyPath(GetEnv("XDG_CACHE_HOME"), GetEnv("HOME"));
    if (!at) return std::string();
    return LoadStateKey(*at);
  }

  void PrintError(std::string_view text) override {
    // Best effort: a warning that can't be written has nowhere else to go.
    (void)WriteAll(STDERR_FILENO, text, "/dev/stderr");
  }
  void PrintOut(std::string_view text) override {
    // As the runner writes progress lines: best effort.
    (void)WriteAll(STDOUT_FILENO, text, "/dev/stdout");
  }

 private:
  // The part of `p` below the guarded tree, when it is below it.
  std::optional<std::string> Guarded(const std::string& p) const {
    // An empty root means that GuardTree has not been called, and nothing is guarded.
    if (guarded_.empty()) return std::nullopt;
    const std::string clean = path::Clean(p);
    // The slash keeps siblings out: with root "/a/b", "/a/b/c" gives "c" while "/a/bc" does not
    // match. The root itself does not match either, so it is handled by the plain calls. "/"
    // already ends in a slash and must not get a second one.
    const std::string prefix = guarded_ == "/" ? "/" : guarded_ + "/";
    if (!clean.starts_with(prefix)) return std::nullopt;
    return clean.substr(prefix.size());
  }

  std::string guarded_;
};

}  // namespace

Error StoppedBy(int sig) {
  return Error("interrupted by signal " + std::to_string(sig));
}

Result<std::string> AbsPath(Env& env, std::string_view p) {
  if (path::IsAbs(p)) return path::Clean(p);
  Result<std::string> wd = env.Getwd();
  if (!wd.ok()) return wd.err();
  return path::Join({wd.value(), p});
}

Error SettleTarget(Env& env, const std::string& target,
                   const std::vector<std::string>& inputs) {
  // The target is looked at without following a link, as Touch sets the time of the link itself;
  // inputs are followed to the files they name.
  Result<FileInfo> now = env.Stat(target);
  if (!now.ok()) return now.err();
  int64_t newest = 0;
  bool newer = false;
  for (const std::string& input : inputs) {
    Result<FileInfo> info = env.StatFollow(input);
    // An input that is missing or can't be examined has no time to compare and is passed over.
    if (!info.ok() || !info.value().exists()) continue;
    newest = std::max(newest, info.value().mtime_ns);
    // Strictly newer: equal times leave the target alone. With the target at 100 and inputs at 90
    // and 120, newer is set and newest is 120, so a clock at 110 still moves the target to 120.
    newer = newer || info.value().mtime_ns > now.value().mtime_ns;
  }
  if (!newer) return Error();
  return env.Touch(target, newest);
}

Error RemoveLeftovers(Env& env, const std::string& dir,
                      std::string_view prefix) {
  // A missing directory lists as empty, so there is nothing to do and the call succeeds.
  Result<std::vector<std::string>> names = env.ListDir(dir);
  if (!names.ok()) return names.err();
  for (const std::string& name : names.value()) {
    // An empty prefix would match every entry and clear the directory, so callers must pass a
    // distinctive one.
    if (!name.starts_with(prefix)) continue;
    // The first failure ends the loop; entries after it in sorted order stay.
    if (Error err = env.RemoveTree(path::Join({dir, name}))) return err;
  }
  return Error();
}

std::unique_ptr<Env> NewPosixEnv() { return std::make_unique<PosixEnv>(); }

}  // namespace quaven
