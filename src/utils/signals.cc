#include "utils/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quaven {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the handler only; plain sig_atomic_t is what a handler may
// touch.
volatile sig_atomic_t g_first = 0;
volatile sig_atomic_t g_last = 0;
volatile sig_atomic_t g_count = 0;
// The self-pipe: the handler writes a byte so that a runner blocked in
// poll wakes up. Both ends non-blocking: a handler must never block, and
// a full pipe already says what one more byte would.
int g_pipe[2] = {-1, -1};

extern "C" void OnInterrupt(int sig) {
  const int saved = errno;
  if (g_first == 0) g_first = sig;
  g_last = sig;
  g_count = g_count + 1;
  if (g_pipe[1] >= 0) {
    const char byte = 0;
    const ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

Error InstallInterruptHandlers() {
  if (g_pipe[0] < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return Error("pipe: " + ErrnoText(errno));
    }
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
  }
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  // Restarted calls keep the rest of the program unaware; poll is never
  // restarted, so the runners still wake up.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kInterrupts) sigaddset(&sa.sa_mask, sig);
  for (int sig : kInterrupts) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0) {
      return Error("sigaction: " + ErrnoText(errno));
    }
    if (old.sa_handler == SIG_IGN) continue;
    if (sigaction(sig, &sa, nullptr) != 0) {
      return Error("sigaction: " + ErrnoText(errno));
    }
  }
  signal(SIGCHLD, SIG_DFL);
  return Error();
}

int PendingInterrupt() { return g_first; }

Error InterruptError(int sig) {
  const char* desc = strsignal(sig);
  return Error("interrupted by signal: " +
               LowerSentenceStart(desc != nullptr ? desc : "unknown signal"));
}

int SignalForChildren(int sig) { return sig == SIGQUIT ? SIGTERM : sig; }

void EndBySignal(int sig) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Not reached for the interrupts, whose default action ends the process.
  std::_Exit(128 + sig);
}

Error OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = open("/dev/null", O_RDONLY);
    if (got < 0) return SysError("open", "/dev/null", errno);
    // open takes the lowest free descriptor, which is fd itself while the
    // ones below it are open.
    if (got != fd) {
      const bool moved = dup2(got, fd) == fd;
      const int saved = errno;
      close(got);
      if (!moved) return SysError("dup2", "/dev/null", saved);
    }
  }
  return Error();
}

namespace internal {

int InterruptFd() { return g_pipe[0]; }
unsigned InterruptCount() { return static_cast<unsigned>(g_count); }
int LastInterrupt() { return g_last; }

void DrainInterruptFd() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

void ResetInterruptsForTesting() {
  DrainInterruptFd();
  g_first = 0;
  g_last = 0;
}

}  // namespace internal
}  // namespace quaven
