// The system's children for the runners: processes started as utils/spawn
// starts them, their pipes read as they fill, their ends seen by the child
// itself (a pidfd, or a look every kExitPollMs), never by the pipes alone.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>

#include "run/runner.h"
#include "utils/file.h"
#include "utils/signals.h"

namespace quaven {
namespace {

// How often children are looked at when there is no pidfd to wait on.
constexpr int kExitPollMs = 10;
constexpr size_t kReadSize = 64 * 1024;
constexpr size_t kUnlimited = SIZE_MAX;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

struct Stream {
  int fd = -1;
  bool is_err = false;
  size_t left = kUnlimited;  // once the child has exited: what is still to read
};

struct Child {
  std::string prog;
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;
  Stream out;
  Stream err;
};

class PosixChildren : public ChildHost {
 public:
  PosixChildren() : buf_(kReadSize) {}

  Result<size_t> Start(const Command& command, bool inherit_stdout) override {
    Result<std::string> prog = LookPath(command.name);
    if (!prog.ok()) return prog.err();
    PipeEnds out, err;
    if (Error e = MakePipe(&err)) return e;
    if (!inherit_stdout) {
      if (Error e = MakePipe(&out)) {
        close(err.read);
        close(err.write);
        return e;
      }
    }
    Result<pid_t> pid = quaven::Spawn(prog.value(), command.name, command.args,
                                      out.write, err.write);
    // Our copies of the write ends must go, or the reads never see EOF.
    CloseFd(err.write);
    CloseFd(out.write);
    if (!pid.ok()) {
      CloseFd(err.read);
      CloseFd(out.read);
      return pid.err();
    }
    const size_t id = next_id_++;
    Child& c = children_[id];
    c.prog = prog.value();
    c.pid = pid.value();
    c.pidfd = PidfdOpen(c.pid);
    c.out = Stream{out.read, false, kUnlimited};
    c.err = Stream{err.read, true, kUnlimited};
    return id;
  }

  void Signal(size_t id, int sig) override {
    auto it = children_.find(id);
    if (it != children_.end() && !it->second.reaped) kill(-it->second.pid, sig);
  }

  void Wait(const std::vector<Watch>& watch, int timeout_ms, bool interrupted,
            Events& events) override {
    struct Polled {
      size_t child;
      Stream* stream;  // null: the child's pidfd, or the interrupt fd
    };
    std::vector<pollfd> fds;
    std::vector<Polled> polled;
    std::map<size_t, size_t> budget;
    const int ifd = internal::InterruptFd();
    if (ifd >= 0) {
      fds.push_back({ifd, POLLIN, 0});
      polled.push_back({SIZE_MAX, nullptr});
    }
    bool look_at_exits = false;
    for (const Watch& w : watch) {
      Child& c = children_.at(w.child);
      budget[w.child] = w.budget;
      if (w.budget > 0) {
        for (Stream* s : {&c.out, &c.err}) {
          if (s->fd < 0) continue;
          fds.push_back({s->fd, POLLIN, 0});
          polled.push_back({w.child, s});
        }
      }
      if (c.reaped) continue;
      if (c.pidfd >= 0) {
        fds.push_back({c.pidfd, POLLIN, 0});
        polled.push_back({w.child, nullptr});
      } else {
        look_at_exits = true;
      }
    }
    int timeout = timeout_ms;
    if (look_at_exits && (timeout < 0 || kExitPollMs < timeout)) {
      timeout = kExitPollMs;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno != EINTR) GiveUpReading(watch, ErrnoText(errno), events);
      TellDrained(watch, events);
      return;
    }
    // Pipes before exits: taking in an exit may close them.
    for (size_t k = 0; k < fds.size(); ++k) {
      Stream* s = polled[k].stream;
      if (fds[k].revents != 0 && s != nullptr && s->fd == fds[k].fd) {
        Read(polled[k].child, *s, budget[polled[k].child], events);
      }
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0 || polled[k].stream != nullptr) continue;
      if (polled[k].child == SIZE_MAX) {
        internal::DrainInterruptFd();
      } else {
        CheckExit(polled[k].child, interrupted, events);
      }
    }
    if (look_at_exits) {
      for (const Watch& w : watch) {
        const Child& c = children_.at(w.child);
        if (!c.reaped && c.pidfd < 0) CheckExit(w.child, interrupted, events);
      }
    }
    TellDrained(watch, events);
  }

  unsigned InterruptCount() override { return internal::InterruptCount(); }
  int LastInterrupt() override { return internal::LastInterrupt(); }
  int PendingInterrupt() override { return quaven::PendingInterrupt(); }

  void Write(bool is_err, std::string_view data) override {
    // Best effort, as the child's own writes to our stdout or stderr would
    // be.
    const int fd = is_err ? STDERR_FILENO : STDOUT_FILENO;
    (void)WriteAll(fd, data, is_err ? "/dev/stderr" : "/dev/stdout");
  }

 private:
  void Read(size_t id, Stream& s, size_t& budget, Events& events) {
    Child& c = children_.at(id);
    const size_t want = std::min({kReadSize, s.left, budget});
    if (want == 0) return;
    const ssize_t n = read(s.fd, buf_.data(), want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      events.ReadFailed(
          id, Error("read output of " + c.prog + ": " + ErrnoText(errno)));
      // Closing lets a child still writing end on SIGPIPE instead of
      // blocking forever.
      CloseFd(c.out.fd);
      CloseFd(c.err.fd);
      return;
    }
    if (n == 0) {
      CloseFd(s.fd);
      return;
    }
    const std::string_view data(buf_.data(), static_cast<size_t>(n));
    if (budget != kUnlimited) budget -= data.size();
    events.Output(id, s.is_err, data);
    if (s.left != kUnlimited) {
      s.left -= data.size();
      if (s.left == 0) CloseFd(s.fd);
    }
  }

  // Takes in the child's exit, if it has exited: from then on its pipes are
  // read only as far as they hold something now.
  void CheckExit(size_t id, bool interrupted, Events& events) {
    Child& c = children_.at(id);
    siginfo_t info;
    info.si_pid = 0;
    int rc;
    do {
      rc = waitid(P_PID, static_cast<id_t>(c.pid), &info,
                  WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && info.si_pid != c.pid) return;
    for (Stream* s : {&c.out, &c.err}) {
      if (s->fd < 0) continue;
      int avail = 0;
      if (ioctl(s->fd, FIONREAD, &avail) != 0 || avail < 0) avail = 0;
      s->left = static_cast<size_t>(avail);
      if (s->left == 0) CloseFd(s->fd);
    }
    // Whatever of its group outlived it after an interrupt (a background
    // process that ignores SIGINT) goes too. Until the exited child is
    // reaped, its pid and so its group id can't be taken by another.
    if (interrupted) kill(-c.pid, SIGKILL);
    Reap(id, events);
  }

  void Reap(size_t id, Events& events) {
    Child& c = children_.at(id);
    int status = 0;
    Error err;
    while (waitpid(c.pid, &status, 0) < 0) {
      if (errno != EINTR) {
        err = SysError("wait", std::to_string(c.pid), errno);
        break;
      }
    }
    if (!err && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      err = Error(StatusText(status));
    }
    c.reaped = true;
    CloseFd(c.pidfd);
    events.Exited(id, std::move(err));
  }

  // poll itself failed: the pipes are abandoned and the children waited
  // for as they end.
  void GiveUpReading(const std::vector<Watch>& watch, const std::string& reason,
                     Events& events) {
    for (const Watch& w : watch) {
      Child& c = children_.at(w.child);
      if (c.out.fd >= 0 || c.err.fd >= 0) {
        events.ReadFailed(w.child,
                          Error("poll output of " + c.prog + ": " + reason));
        CloseFd(c.out.fd);
        CloseFd(c.err.fd);
      }
      if (!c.reaped) Reap(w.child, events);
    }
  }

  void TellDrained(const std::vector<Watch>& watch, Events& events) {
    for (const Watch& w : watch) {
      auto it = children_.find(w.child);
      if (it == children_.end()) continue;
      const Child& c = it->second;
      if (c.reaped && c.out.fd < 0 && c.err.fd < 0) {
        children_.erase(it);
        events.Drained(w.child);
      }
    }
  }

  std::map<size_t, Child> children_;
  size_t next_id_ = 0;
  std::vector<char> buf_;
};

}  // namespace

std::unique_ptr<ChildHost> NewSystemChildren() {
  return std::make_unique<PosixChildren>();
}

}  // namespace quaven
