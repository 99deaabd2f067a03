#include "run/runner.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

#include "utils/file.h"
#include "utils/quote.h"
#include "utils/signals.h"

namespace quaven {
namespace {

constexpr size_t kUnlimited = SIZE_MAX;

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A child to start, and where its stdout goes.
struct Launch {
  Command command;
  bool inherit_stdout = false;     // ours, not a pipe
  std::string* capture = nullptr;  // kept here instead of written
  CapturedRun* keep = nullptr;     // both streams kept here instead
};

// The callbacks of one Runner; OrderedTasks with the choice of stdout.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::string Preface(size_t i) = 0;
  virtual Result<std::optional<Launch>> Start(size_t i) = 0;
  virtual Error Finish(size_t i, Error err) = 0;
  virtual void ErrorTail(size_t, std::string_view) {}
  virtual std::vector<OutputChunk> Replay(size_t) { return {}; }
  virtual void Took(size_t, bool, std::string_view) {}
};

using Chunk = OutputChunk;

struct Task {
  bool has_child = false;
  size_t child = 0;      // the host's id for it
  bool exited = false;   // it ended (its output may still come)
  bool drained = false;  // and all of its output was told
  std::string* capture = nullptr;
  CapturedRun* keep = nullptr;
  std::vector<Chunk> held;  // output waiting for the task's turn
  size_t held_bytes = 0;
  char last_err = '\n';
  std::string err_tail;  // the last kErrorTail bytes of its stderr
  Error run_err;         // Start's, the spawn's or the wait's
  Error read_err;
};

// Runs the tasks of one Source; see RunOrdered for what the user sees.
// Tasks [head_, next_) have been started and not finished; head_ is the
// one whose turn it is.
class Runner : private ChildHost::Events {
 public:
  Runner(size_t count, int jobs, Source& source, ChildHost& host)
      // No more at once than the descriptors allow, so that the callbacks
      // can still open files meanwhile.
      : jobs_(static_cast<size_t>(ChildrenForDescriptors(jobs < 1 ? 1 : jobs))),
        source_(source),
        host_(host),
        tasks_(count) {}

  Error Run(RunStats* stats) {
    seen_ = host_.InterruptCount();
    if (int sig = host_.PendingInterrupt()) return InterruptError(sig);
    for (;;) {
      CheckInterrupt();
      Advance();
      StartMore();
      // A task just started may be done already (no child, or one that
      // could not be started).
      Advance();
      if (head_ < next_) {
        Wait();
      } else if (next_ == tasks_.size() || stop_) {
        break;
      }
    }
    if (stats != nullptr) stats->peak_held = peak_held_;
    if (interrupt_ != 0) return InterruptError(interrupt_);
    return result_;
  }

 private:
  enum class Dest { kWrite, kHold, kDrop };

  Dest DestOf(size_t i) const {
    if (cut_) return Dest::kDrop;
    if (i == head_) return Dest::kWrite;
    return interrupt_ != 0 ? Dest::kDrop : Dest::kHold;
  }

  static bool Done(const Task& t) { return !t.has_child || t.drained; }

  bool Paused(size_t i) const {
    return DestOf(i) == Dest::kHold && tasks_[i].held_bytes >= kMaxHeldOutput;
  }

  // Passes every interrupt caught since the last look on to the children.
  void CheckInterrupt() {
    const unsigned count = host_.InterruptCount();
    if (count == seen_) return;
    seen_ = count;
    const int sig = host_.LastInterrupt();
    if (interrupt_ == 0) {
      const int pending = host_.PendingInterrupt();
      interrupt_ = pending != 0 ? pending : sig;
      kill_at_ = NowMs() + kInterruptGraceMs;
    }
    stop_ = true;
    for (size_t i = head_; i < next_; ++i) {
      Task& t = tasks_[i];
      if (t.has_child && !t.exited) {
        host_.Signal(t.child, SignalForChildren(sig));
      }
      if (i != head_) DropHeld(t);
    }
  }

  static void DropHeld(Task& t) {
    std::vector<Chunk>().swap(t.held);
    t.held_bytes = 0;
  }

  // Finishes the head while it is done and moves the turn on.
  void Advance() {
    while (head_ < next_ && Done(tasks_[head_])) {
      const size_t i = head_;
      Task& t = tasks_[i];
      if (DestOf(i) == Dest::kWrite && t.last_err != '\n' &&
          t.keep == nullptr) {
        host_.Write(true, "\n");
      }
      const Error err = t.run_err ? t.run_err : t.read_err;
      source_.ErrorTail(i, t.err_tail);
      Error final_err = source_.Finish(i, err);
      if (!final_err) final_err = err;
      if (final_err) {
        if (!result_) result_ = final_err;
        stop_ = true;
        cut_ = true;
      }
      if (interrupt_ != 0) cut_ = true;
      ++head_;
      if (head_ < next_) Show(head_);
    }
  }

  // The turn has come to task i, started earlier: its preface and what it
  // printed meanwhile.
  void Show(size_t i) {
    Task& t = tasks_[i];
    if (!cut_) {
      host_.Write(false, source_.Preface(i));
      for (const Chunk& c : t.held) Emit(t, c.is_err, c.bytes);
    }
    DropHeld(t);
  }

  void Emit(Task& t, bool is_err, std::string_view data) {
    if (t.keep != nullptr) {
      Keep(*t.keep, is_err, data);
      return;
    }
    if (!is_err && t.capture != nullptr) {
      // What is captured is a path at most; the rest is dropped so that
      // a runaway child cannot fill our memory.
      if (t.capture->size() < kMaxCapturedOutput) {
        t.capture->append(data.substr(
            0, std::min(data.size(), kMaxCapturedOutput - t.capture->size())));
      }
      return;
    }
    host_.Write(is_err, data);
  }

  static void Keep(CapturedRun& run, bool is_err, std::string_view data) {
    if (run.kept + data.size() > kMaxHeldOutput) {
      run.cut = true;
      data =
          data.substr(0, kMaxHeldOutput - std::min(run.kept, kMaxHeldOutput));
    }
    if (data.empty()) return;
    run.kept += data.size();
    if (run.output.empty() || run.output.back().is_err != is_err) {
      run.output.push_back(Chunk{is_err, std::string()});
    }
    run.output.back().bytes.append(data);
  }

  void StartMore() {
    while (!stop_ && next_ < tasks_.size() && running_ < jobs_) {
      CheckInterrupt();
      if (stop_) break;
      // Tasks done by now first, so that a task whose turn has come has its
      // preface out before Start prints anything.
      Advance();
      if (stop_) break;
      const size_t i = next_++;
      if (i == head_) host_.Write(false, source_.Preface(i));
      StartTask(i);
    }
  }

  void StartTask(size_t i) {
    Task& t = tasks_[i];
    Result<std::optional<Launch>> launch = source_.Start(i);
    if (!launch.ok()) {
      t.run_err = launch.err();
      stop_ = true;
      return;
    }
    if (!launch.value()) {
      for (const Chunk& c : source_.Replay(i)) {
        if (!c.bytes.empty()) Take(i, c.is_err, c.bytes);
      }
      return;
    }
    Launch& l = *launch.value();
    t.capture = l.capture;
    t.keep = l.keep;
    if (Error err = StartChild(t, l)) {
      t.run_err = err;
      stop_ = true;
    }
  }

  Error StartChild(Task& t, const Launch& l) {
    Result<size_t> child = host_.Start(l.command, l.inherit_stdout);
    if (!child.ok()) return child.err();
    t.has_child = true;
    t.child = child.value();
    child_task_[t.child] = static_cast<size_t>(&t - tasks_.data());
    ++running_;
    return Error();
  }

  // Sleeps until a child prints, a child ends or an interrupt comes, and
  // takes in what happened.
  void Wait() {
    std::vector<ChildHost::Watch> watch;
    for (size_t i = head_; i < next_; ++i) {
      const Task& t = tasks_[i];
      if (!t.has_child || t.drained) continue;
      // A child waiting for its turn is read only as far as it may hold.
      size_t budget = kUnlimited;
      if (DestOf(i) == Dest::kHold) {
        budget = kMaxHeldOutput - std::min(t.held_bytes, kMaxHeldOutput);
      }
      watch.push_back({t.child, budget});
    }
    int timeout = -1;
    if (interrupt_ != 0 && !killed_ && running_ > 0) {
      const int64_t left = kill_at_ - NowMs();
      if (left <= 0) {
        KillAll();
      } else {
        timeout = static_cast<int>(left);
      }
    }
    host_.Wait(watch, timeout, interrupt_ != 0, *this);
  }

  // ChildHost::Events.
  void Output(size_t child, bool is_err, std::string_view data) override {
    Take(child_task_.at(child), is_err, data);
  }
  void ReadFailed(size_t child, Error err) override {
    tasks_[child_task_.at(child)].read_err = std::move(err);
    stop_ = true;
  }
  void Exited(size_t child, Error status) override {
    Task& t = tasks_[child_task_.at(child)];
    t.exited = true;
    if (status && !t.run_err) t.run_err = std::move(status);
    --running_;
    if (t.run_err) stop_ = true;
  }
  void Drained(size_t child) override {
    tasks_[child_task_.at(child)].drained = true;
    child_task_.erase(child);
  }

  void Take(size_t i, bool is_err, std::string_view data) {
    Task& t = tasks_[i];
    source_.Took(i, is_err, data);
    if (is_err) {
      t.last_err = data.back();
      t.err_tail.append(
          data.substr(data.size() > kErrorTail ? data.size() - kErrorTail : 0));
      if (t.err_tail.size() > kErrorTail) {
        t.err_tail.erase(0, t.err_tail.size() - kErrorTail);
      }
    }
    // What is kept is never shown, so nothing waits for a turn, and a
    // failure elsewhere drops none of it: a child's output stands for its
    // work only whole.
    if (t.keep != nullptr && interrupt_ == 0) {
      Keep(*t.keep, is_err, data);
      return;
    }
    switch (DestOf(i)) {
      case Dest::kWrite:
        Emit(t, is_err, data);
        break;
      case Dest::kHold:
        if (t.held.empty() || t.held.back().is_err != is_err) {
          t.held.push_back(Chunk{is_err, std::string()});
        }
        t.held.back().bytes.append(data);
        t.held_bytes += data.size();
        peak_held_ = std::max(peak_held_, t.held_bytes);
        break;
      case Dest::kDrop:
        break;
    }
  }

  // The children that did not end on the signal passed on, with all of
  // their groups.
  void KillAll() {
    killed_ = true;
    for (size_t i = head_; i < next_; ++i) {
      const Task& t = tasks_[i];
      if (t.has_child && !t.exited) host_.Signal(t.child, SIGKILL);
    }
  }

  const size_t jobs_;
  Source& source_;
  ChildHost& host_;
  std::vector<Task> tasks_;
  std::map<size_t, size_t> child_task_;  // the host's id -> task
  size_t head_ = 0;
  size_t next_ = 0;
  size_t running_ = 0;
  bool stop_ = false;  // start nothing more
  bool cut_ = false;   // write nothing more
  int interrupt_ = 0;
  unsigned seen_ = 0;
  int64_t kill_at_ =
      0;  // when children still running after an interrupt are killed
  bool killed_ = false;
  Error result_;
  size_t peak_held_ = 0;
};

class OrderedSource : public Source {
 public:
  explicit OrderedSource(OrderedTasks& tasks) : tasks_(tasks) {}
  std::string Preface(size_t i) override { return tasks_.Preface(i); }
  Result<std::optional<Launch>> Start(size_t i) override {
    Result<std::optional<Command>> cmd = tasks_.Start(i);
    if (!cmd.ok()) return cmd.err();
    std::optional<Launch> launch;
    if (cmd.value())
      launch = Launch{std::move(*cmd.value()), false, nullptr, nullptr};
    return launch;
  }
  Error Finish(size_t i, Error err) override {
    return tasks_.Finish(i, std::move(err));
  }
  void ErrorTail(size_t i, std::string_view tail) override {
    tasks_.ErrorTail(i, tail);
  }
  std::vector<OutputChunk> Replay(size_t i) override {
    return tasks_.Replay(i);
  }
  void Took(size_t i, bool is_err, std::string_view data) override {
    tasks_.Took(i, is_err, data);
  }

 private:
  OrderedTasks& tasks_;
};

// Children whose output is kept, not written.
class CapturedSource : public Source {
 public:
  CapturedSource(const std::vector<Command>& commands,
                 std::vector<CapturedRun>& runs)
      : commands_(commands), runs_(runs) {}
  std::string Preface(size_t) override { return std::string(); }
  Result<std::optional<Launch>> Start(size_t i) override {
    runs_[i].started = true;
    return std::optional<Launch>(
        Launch{commands_[i], false, nullptr, &runs_[i]});
  }
  Error Finish(size_t i, Error err) override {
    runs_[i].err = std::move(err);
    return Error();
  }

 private:
  const std::vector<Command>& commands_;
  std::vector<CapturedRun>& runs_;
};

// One child, no preface; its error is the run's.
class OneChild : public Source {
 public:
  explicit OneChild(Launch launch) : launch_(std::move(launch)) {}
  std::string Preface(size_t) override { return std::string(); }
  Result<std::optional<Launch>> Start(size_t) override {
    return std::optional<Launch>(std::move(launch_));
  }
  Error Finish(size_t, Error err) override { return err; }

 private:
  Launch launch_;
};

}  // namespace

Error RunInherited(std::string_view name,
                   const std::vector<std::string>& args) {
  OneChild one(
      Launch{Command{std::string(name), args}, true, nullptr, nullptr});
  return Runner(1, 1, one, *NewSystemChildren()).Run(nullptr);
}

Result<std::string> RunCommand(std::string_view name,
                               const std::vector<std::string>& args) {
  std::string out;
  OneChild one(Launch{Command{std::string(name), args}, false, &out, nullptr});
  if (Error err = Runner(1, 1, one, *NewSystemChildren()).Run(nullptr)) {
    return Error(Quote(out) + " with " + err.text());
  }
  return std::string(TrimSpace(out));
}

Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks, RunStats* stats) {
  return RunOrdered(count, jobs, tasks, *NewSystemChildren(), stats);
}

Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks, ChildHost& host,
                 RunStats* stats) {
  OrderedSource source(tasks);
  return Runner(count, jobs, source, host).Run(stats);
}

Error RunCaptured(const std::vector<Command>& commands, int jobs,
                  std::vector<CapturedRun>* runs) {
  return RunCaptured(commands, jobs, runs, *NewSystemChildren());
}

Error RunCaptured(const std::vector<Command>& commands, int jobs,
                  std::vector<CapturedRun>* runs, ChildHost& host) {
  runs->assign(commands.size(), CapturedRun{});
  CapturedSource source(commands, *runs);
  return Runner(commands.size(), jobs, source, host).Run(nullptr);
}

}  // namespace quaven
