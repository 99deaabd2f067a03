#include "utils/process.h"

#include <fcntl.h>
#include <poll.h>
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
// stdout on `out_fd` when it is not -1 (else inherited) and stderr on
// `err_fd`. Every descriptor of ours is close-on-exec, so the child gets
// nothing else.
Result<pid_t> Spawn(const std::string& prog, std::string_view name,
                    const std::vector<std::string>& args, int out_fd,
                    int err_fd) {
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
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), err_fd, 2);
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

// One end of a pipe from the child, read until the child closes it.
struct ChildStream {
  int fd = -1;
  bool open = false;
};

// Runs the program to its end, appending its stdout to `*out` when `out`
// is given (else stdout is inherited). Its stderr is relayed to ours as it
// comes, and a last line without a line feed gets one, so that what we
// print next (the "panic:" line) starts a line of its own. Both pipes are
// read while the program runs, so a full pipe never holds it up.
Error Run(std::string_view name, const std::vector<std::string>& args,
          std::string* out) {
  Result<std::string> prog = LookPath(name);
  if (!prog.ok()) return prog.err();

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    return Error("pipe: " + ErrnoText(errno));
  }
  if (out != nullptr && pipe2(out_pipe, O_CLOEXEC) != 0) {
    const int saved = errno;
    close(err_pipe[0]);
    close(err_pipe[1]);
    return Error("pipe: " + ErrnoText(saved));
  }
  Result<pid_t> child =
      Spawn(prog.value(), name, args, out_pipe[1], err_pipe[1]);
  // Our copies of the write ends must go, or the reads never see EOF.
  close(err_pipe[1]);
  if (out_pipe[1] != -1) close(out_pipe[1]);
  if (!child.ok()) {
    close(err_pipe[0]);
    if (out_pipe[0] != -1) close(out_pipe[0]);
    return child.err();
  }

  ChildStream streams[2] = {{out_pipe[0], out_pipe[0] != -1},
                            {err_pipe[0], true}};
  const std::string what = "output of " + prog.value();
  Error read_err;
  char last_err_byte = '\n';
  char buf[64 * 1024];
  while (!read_err && (streams[0].open || streams[1].open)) {
    pollfd fds[2];
    nfds_t n = 0;
    for (const ChildStream& st : streams) {
      if (st.open) fds[n++] = pollfd{st.fd, POLLIN, 0};
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      read_err = Error("poll " + what + ": " + ErrnoText(errno));
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ChildStream& st = fds[i].fd == streams[0].fd ? streams[0] : streams[1];
      Result<size_t> got = ReadSome(st.fd, buf, sizeof buf, what);
      if (!got.ok()) {
        read_err = got.err();
        break;
      }
      if (got.value() == 0) {
        st.open = false;
      } else if (&st == &streams[1]) {
        // Best effort, like the child's own writes to our stderr would be.
        (void)WriteAll(STDERR_FILENO, std::string_view(buf, got.value()),
                       "/dev/stderr");
        last_err_byte = buf[got.value() - 1];
      } else if (out->size() < kMaxCapturedOutput) {
        // What is captured is a path at most; the rest is drained and
        // dropped so that a runaway child cannot fill our memory.
        out->append(buf,
                    std::min(got.value(), kMaxCapturedOutput - out->size()));
      }
    }
  }
  if (last_err_byte != '\n') {
    (void)WriteAll(STDERR_FILENO, "\n", "/dev/stderr");
  }
  // Closing before the wait lets a child still writing end on SIGPIPE
  // instead of blocking forever after a read error.
  for (const ChildStream& st : streams) {
    if (st.fd != -1) close(st.fd);
  }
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

Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks) {
  (void)jobs;  // one at a time until the parallel runner lands
  for (size_t i = 0; i < count; ++i) {
    (void)WriteAll(STDOUT_FILENO, tasks.Preface(i), "/dev/stdout");
    Result<std::optional<Command>> cmd = tasks.Start(i);
    Error err;
    if (!cmd.ok()) {
      err = cmd.err();
    } else if (cmd.value()) {
      err = RunInherited(cmd.value()->name, cmd.value()->args);
    }
    if (Error fin = tasks.Finish(i, err)) return fin;
  }
  return Error();
}

int PendingInterrupt() { return 0; }

}  // namespace quaven
