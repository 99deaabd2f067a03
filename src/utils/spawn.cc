#include "utils/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/path.h"
#include "utils/quote.h"

extern char** environ;

namespace quaven {

const bool kCanStartPrograms = true;
namespace {

bool g_use_pidfds = true;

// A PATH candidate counts when it is not a directory and anyone may execute
// it; stat follows links so a link to a program is a program.
bool IsExecutable(const std::string& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool OpenForWriting(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// Owns a posix_spawn_file_actions_t so every return path destroys it.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* env = getenv("PATH");
  std::string_view list = env != nullptr ? env : "";
  // An empty PATH names no directory at all, unlike an empty element of a
  // longer one, which names the working directory.
  if (!list.empty()) {
    size_t start = 0;
    for (;;) {
      size_t colon = list.find(':', start);
      std::string_view dir = list.substr(
          start, colon == std::string_view::npos ? colon : colon - start);
      if (dir.empty()) dir = ".";
      std::string candidate = path::Join({dir, name});
      if (IsExecutable(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return Error("exec: " + Quote(name) + ": executable file not found in $PATH");
}

Error MakePipe(PipeEnds* p, int* sys_errno) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (sys_errno != nullptr) *sys_errno = errno;
    return Error("pipe: " + ErrnoText(errno));
  }
  for (int& fd : fds) {
    if (fd > 2) continue;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    fd = moved;
    if (moved < 0) {
      for (int other : fds) {
        if (other >= 0) close(other);
      }
      if (sys_errno != nullptr) *sys_errno = saved;
      return Error("pipe: " + ErrnoText(saved));
    }
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  p->read = fds[0];
  p->write = fds[1];
  return Error();
}

Result<pid_t> Spawn(const std::string& prog, std::string_view name,
                    const std::vector<std::string>& args, int out_fd,
                    int err_fd, int* sys_errno) {
  std::string arg0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  int rc = actions.ok() ? 0 : ENOMEM;
  if (rc == 0 && out_fd != -1) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), err_fd, 2);
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null",
                                          O_RDONLY, 0);
  }
  if (rc == 0 && out_fd == -1 && !OpenForWriting(1)) {
    rc = posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null",
                                          O_WRONLY, 0);
  }
  // main ignores SIGPIPE to report a closed stdout as an error; children
  // get the default back, as if started from a shell. The group of its own
  // lets an interrupt we pass on reach what the child starts in turn.
  posix_spawnattr_t attr;
  bool have_attr = false;
  if (rc == 0) {
    rc = posix_spawnattr_init(&attr);
    have_attr = rc == 0;
  }
  if (rc == 0) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  }
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  // glibc reports a failed exec as posix_spawn's own result, so a program
  // that cannot be run never looks like one that ran.
  if (rc == 0) {
    rc = posix_spawn(&pid, prog.c_str(), actions.get(), &attr, argv.data(),
                     environ);
  }
  if (have_attr) posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (sys_errno != nullptr) *sys_errno = rc;
    return SysError("fork/exec", prog, rc);
  }
  return pid;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  if (g_use_pidfds) {
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

std::string StatusText(int status) {
  std::string text;
  if (WIFEXITED(status)) {
    text = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const char* desc = strsignal(WTERMSIG(status));
    text = "signal: " +
           LowerSentenceStart(desc != nullptr ? desc : "unknown signal");
    if (WCOREDUMP(status)) text += " (core dumped)";
  } else {
    text = "unknown wait status " + std::to_string(status);
  }
  return text;
}

int ChildrenForDescriptors(int most) {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) {
    return most;
  }
  constexpr long kMargin = 32;
  const long room = (static_cast<long>(lim.rlim_cur) - kMargin) / 4;
  return static_cast<int>(std::clamp<long>(room, 1, std::max(most, 1)));
}

bool OutOfDescriptors(int sys_errno) {
  return sys_errno == EMFILE || sys_errno == ENFILE;
}

namespace internal {
void UsePidfdsForTesting(bool use) { g_use_pidfds = use; }
}  // namespace internal

}  // namespace quaven
