#include "utils/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/file.h"
#include "utils/path.h"
#include "utils/quote.h"

extern char** environ;

namespace quaven {
namespace {

// A PATH candidate counts when it is not a directory and anyone may execute
// it; stat follows links so a link to a program is a program.
bool IsExecutable(const std::string& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string StatusText(int status) {
  std::string text;
  if (WIFEXITED(status)) {
    text = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const char* desc = strsignal(WTERMSIG(status));
    text = "signal: " + LowerSentenceStart(desc != nullptr ? desc : "unknown signal");
    if (WCOREDUMP(status)) text += " (core dumped)";
  } else {
    text = "unknown wait status " + std::to_string(status);
  }
  return text;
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

// Starts the program at `prog` (found for `name`) with stdin from /dev/null,
// stdout on `out_fd` when it is not -1 (else inherited) and stderr
// inherited. Every descriptor of ours is close-on-exec, so the child gets
// nothing else.
Result<pid_t> Spawn(const std::string& prog, std::string_view name,
                    const std::vector<std::string>& args, int out_fd) {
  std::string arg0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  int rc = actions.ok() ? 0 : ENOMEM;
  // stdout first: should the pipe's write end be descriptor 0, opening
  // /dev/null there must not clobber it before it is copied.
  if (rc == 0 && out_fd != -1) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null",
                                          O_RDONLY, 0);
  }
  // main ignores SIGPIPE to report a closed stdout as an error; children
  // get the default back, as if started from a shell.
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
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  // glibc reports a failed exec as posix_spawn's own result, so a program
  // that cannot be run never looks like one that ran.
  if (rc == 0) {
    rc = posix_spawn(&pid, prog.c_str(), actions.get(), &attr, argv.data(),
                     environ);
  }
  if (have_attr) posix_spawnattr_destroy(&attr);
  if (rc != 0) return SysError("fork/exec", prog, rc);
  return pid;
}

Error Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return SysError("wait", std::to_string(pid), errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Error();
  return Error(StatusText(status));
}

// Runs the program to its end, appending its stdout to `*out` when `out`
// is given; the output is read while the program runs so a full pipe never
// holds it up.
Error Run(std::string_view name, const std::vector<std::string>& args,
          std::string* out) {
  Result<std::string> prog = LookPath(name);
  if (!prog.ok()) return prog.err();

  if (out == nullptr) {
    Result<pid_t> child = Spawn(prog.value(), name, args, -1);
    if (!child.ok()) return child.err();
    return Wait(child.value());
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + ErrnoText(errno));
  Result<pid_t> child = Spawn(prog.value(), name, args, fds[1]);
  // Our copy of the write end must go, or the read below never sees EOF.
  close(fds[1]);
  if (!child.ok()) {
    close(fds[0]);
    return child.err();
  }

  Error read_err;
  char buf[64 * 1024];
  for (;;) {
    Result<size_t> n =
        ReadSome(fds[0], buf, sizeof buf, "output of " + prog.value());
    if (!n.ok()) {
      read_err = n.err();
      break;
    }
    if (n.value() == 0) break;
    // What is captured is a path at most; the rest is drained and dropped
    // so that a runaway child cannot fill our memory.
    if (out->size() < kMaxCapturedOutput) {
      out->append(buf, std::min(n.value(), kMaxCapturedOutput - out->size()));
    }
  }
  // Closing before the wait lets a child still writing end on SIGPIPE
  // instead of blocking forever after a read error.
  close(fds[0]);
  if (Error err = Wait(child.value())) return err;
  return read_err;
}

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
  return Error("exec: " + Quote(name) +
               ": executable file not found in $PATH");
}

Error RunInherited(std::string_view name,
                   const std::vector<std::string>& args) {
  return Run(name, args, nullptr);
}

Result<std::string> RunCommand(std::string_view name,
                               const std::vector<std::string>& args) {
  std::string out;
  if (Error err = Run(name, args, &out)) {
    return Error(Quote(out) + " with " + err.text());
  }
  return std::string(TrimSpace(out));
}

}  // namespace quaven
