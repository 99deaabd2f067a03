// Test helpers for running a built program as a user would: in a directory
// of its own, with an exact environment, and with its output captured.
// Header-only because only *_test.cc files are compiled into the tests.
#ifndef QUAVEN_TESTS_RUN_BINARY_H_
#define QUAVEN_TESTS_RUN_BINARY_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace quaven::testing {

// Where the child's standard output goes.
enum class StdoutMode {
  kCapture,     // into RunResult::out
  kClosed,      // descriptor 1 closed
  kDevFull,     // /dev/full: every write fails with ENOSPC
  kBrokenPipe,  // a pipe whose reading end is already closed
  kMerged,      // stdout and stderr both into RunResult::out, as written
};

struct RunSpec {
  std::vector<std::string> argv;  // argv[0] included; may be empty
  std::string cwd;                // empty: inherit
  std::vector<std::string> env;   // the whole environment, "K=V"
  StdoutMode stdout_mode = StdoutMode::kCapture;
  double timeout = 60;  // seconds; then the child's process group is killed
  // Called with the child's pid once it runs, before waiting for it (to
  // signal it, say); its time counts toward the timeout.
  std::function<void(pid_t)> while_running;
};

struct RunResult {
  std::string error;       // set when the child could not be run at all
  int exit_code = -1;      // -1 unless the child exited
  int signal = 0;          // the signal that ended it, if one did
  bool timed_out = false;  // killed at the deadline: it hung
  bool core_dumped = false;
  std::string out;
  std::string err;
};

// PATH, PWD=cwd, a cache directory in cwd (for the state key: never the
// user's own) and the sanitizers' settings when the tests have them.
inline std::vector<std::string> BaseEnv(const std::string& cwd) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "PWD=" + cwd,
                                  "XDG_CACHE_HOME=" + cwd + "/.cache"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) {
      env.push_back(std::string(name) + "=" + v);
    }
  }
  return env;
}

namespace internal {

inline double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline std::string ReadAll(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace internal

// Runs the program at `path` and waits for it, at most spec.timeout seconds:
// then its whole process group is killed and the run counts as timed out,
// so a hang fails the test instead of stalling it. Its stdin is /dev/null;
// its stdout and stderr go into unlinked temporary files, read back after
// it ends, so no pipe can fill up.
inline RunResult RunBinary(const std::string& path, const RunSpec& spec) {
  RunResult r;
  FILE* out_file = std::tmpfile();
  FILE* err_file = std::tmpfile();
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);

  // The child starts with SIGPIPE and the interrupts at their defaults
  // whatever the test runner does (nohup, say), so the program's own
  // handling is what is tested.
  sigset_t def;
  sigemptyset(&def);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&def, sig);
  posix_spawnattr_setsigdefault(&attr, &def);
  // A group of its own, so that the children it starts die with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_file == nullptr || err_file == nullptr) {
    r.error = "tmpfile failed";
  } else {
    switch (spec.stdout_mode) {
      case StdoutMode::kCapture:
      case StdoutMode::kMerged:
        posix_spawn_file_actions_adddup2(&fa, fileno(out_file), 1);
        break;
      case StdoutMode::kClosed:
        posix_spawn_file_actions_addclose(&fa, 1);
        break;
      case StdoutMode::kDevFull:
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
        break;
      case StdoutMode::kBrokenPipe:
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
          r.error = "pipe failed";
        } else {
          close(pipe_fds[0]);
          pipe_fds[0] = -1;
          posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
        }
        break;
    }
    posix_spawn_file_actions_adddup2(
        &fa, fileno(spec.stdout_mode == StdoutMode::kMerged ? out_file : err_file),
        2);
    if (!spec.cwd.empty()) {
      posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
    }
  }

  if (r.error.empty()) {
    std::vector<char*> argv;
    for (const std::string& a : spec.argv)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : spec.env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc =
        posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
    if (rc != 0) {
      r.error = std::string("posix_spawn: ") + std::strerror(rc);
    } else {
      const double deadline = internal::Now() + spec.timeout;
      if (spec.while_running) spec.while_running(pid);
      int status = 0;
      bool waited = true;
      for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
          // No status to report: not an exit with 0.
          r.error = std::string("waitpid: ") + std::strerror(errno);
          waited = false;
          break;
        }
        if (internal::Now() > deadline) {
          r.timed_out = true;
          kill(-pid, SIGKILL);
          while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
          }
          break;
        }
        usleep(2000);
      }
      if (waited && !r.timed_out && WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
      }
      if (waited && !r.timed_out && WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        r.core_dumped = WCOREDUMP(status);
      }
      r.out = internal::ReadAll(fileno(out_file));
      r.err = internal::ReadAll(fileno(err_file));
    }
  }

  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (out_file != nullptr) std::fclose(out_file);
  if (err_file != nullptr) std::fclose(err_file);
  return r;
}

}  // namespace quaven::testing

#endif  // QUAVEN_TESTS_RUN_BINARY_H_
