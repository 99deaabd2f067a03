// Running outside programs (started as utils/spawn.h starts them) and
// waiting for them: one child with its stdout captured or shared, or
// several at once with their output shown as if they had run one after the
// other.
//
// Every runner here:
// - waits for every child it started, and notices a child's end by the
//   child itself, not by its pipes: once a child has exited, what it left in
//   its pipes is read and the pipes are closed, so a background process that
//   still holds them cannot keep the run waiting;
// - passes an interrupt (see utils/signals.h) on to the process group of
//   every child still running, waits for them, starts nothing new and
//   returns InterruptError. What is left of such a group once its leader has
//   ended (a background process that ignores the signal) is killed, and so
//   are the groups of children still running kInterruptGraceMs after the
//   interrupt, so that the run ends;
// - starts nothing at all when an interrupt is already pending.
#ifndef QUAVEN_RUN_RUNNER_H_
#define QUAVEN_RUN_RUNNER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/spawn.h"

namespace quaven {

// How long children may take to end after an interrupt was passed on to
// them before they are killed (SIGKILL to their process groups).
inline constexpr int kInterruptGraceMs = 2000;

// Where the runners' children run and their output goes: the system's
// processes for the program (NewSystemChildren), simulated ones in tests of
// what runs children through a runner. The runner decides what starts
// when, what is shown, held or dropped and what an interrupt does; the
// host only starts, reads, signals and waits.
class ChildHost {
 public:
  virtual ~ChildHost() = default;

  // What a Wait tells the runner, in the order it happened.
  class Events {
   public:
    virtual ~Events() = default;
    virtual void Output(size_t child, bool is_err, std::string_view data) = 0;
    // Its output could not be read; the child is still waited for.
    virtual void ReadFailed(size_t child, Error err) = 0;
    // It ended: how ("exit status 1", ...; none for status 0).
    virtual void Exited(size_t child, Error status) = 0;
    // Everything it left in its pipes has been told (after Exited).
    virtual void Drained(size_t child) = 0;
  };

  // A child to watch in one Wait, and how much of its output may be read
  // now (0: none, it waits for its turn).
  struct Watch {
    size_t child = 0;
    size_t budget = 0;
  };

  // Starts `command` (found as LookPath finds it) with stdin from
  // /dev/null, its stderr a pipe to us and its stdout one too unless
  // `inherit_stdout`. Returns its id; the error is the runners' text.
  virtual Result<size_t> Start(const Command& command, bool inherit_stdout) = 0;
  // Passes `sig` to the child's process group.
  virtual void Signal(size_t child, int sig) = 0;
  // Sleeps until a watched child prints, a child ends, an interrupt comes
  // or `timeout_ms` passes (-1: no limit), and tells what happened. Once
  // `interrupted`, what outlives an ended child in its group is killed.
  virtual void Wait(const std::vector<Watch>& watch, int timeout_ms,
                    bool interrupted, Events& events) = 0;
  // The interrupts so far (see utils/signals.h).
  virtual unsigned InterruptCount() = 0;
  virtual int LastInterrupt() = 0;
  virtual int PendingInterrupt() = 0;
  // Writes to our stdout or stderr, best effort.
  virtual void Write(bool is_err, std::string_view data) = 0;
};

// The process's own children (run/children.cc), for one run.
std::unique_ptr<ChildHost> NewSystemChildren();

// Runs `name` with `args` (argument zero is `name`), stdin from /dev/null,
// stdout inherited, and waits for it. Its stderr is relayed to ours as it
// comes; a last line without a line feed gets one, so that our own next
// line starts on a line of its own. The error is one of the
// runner's texts: exec: ..., exit status N, signal: ..., fork/exec PATH: ...
// When our stdout is not open for writing (see OpenStandardDescriptors in
// utils/signals.h) the child's is /dev/null instead.
Error RunInherited(std::string_view name, const std::vector<std::string>& args);

// How much of a child's stdout RunCommand keeps: room for the longest path
// (PATH_MAX) with white space around it. The rest is read and dropped.
inline constexpr size_t kMaxCapturedOutput = 64 * 1024;

// Runs `name` with `args`, capturing stdout (drained while it runs, the
// first kMaxCapturedOutput bytes kept); stderr is relayed as by
// RunInherited. On success returns the output trimmed; on failure empty
// text and the error "%q with %v" of the untrimmed output and the runner's
// error.
Result<std::string> RunCommand(std::string_view name,
                               const std::vector<std::string>& args);

// How much of its output RunOrdered holds for a child that is waiting for
// its turn. Once that much is held, its pipes are not read until its turn
// comes, so the child blocks on a full pipe; nothing is lost or reordered.
// The child whose turn it is has its output written through as it comes.
// What a run holds is thus at most this much per task waiting for its turn
// (besides what the kernel keeps in the pipes).
inline constexpr size_t kMaxHeldOutput = 1 << 20;

// The tasks of one RunOrdered. Every callback runs on the calling thread,
// one at a time; a callback may itself run RunCommand or RunInherited.
class OrderedTasks {
 public:
  virtual ~OrderedTasks() = default;

  // What is written to our stdout when task i's turn comes, ahead of its
  // child's output (a progress line). Not called for a task that will not
  // be shown.
  virtual std::string Preface(size_t i) = 0;

  // Called right before task i would start, in index order, at most once,
  // and only while no task has failed and no interrupt has come. Returns
  // the child to start, std::nullopt for a task without a child (it is done
  // at once), or an error, which is task i's failure.
  virtual Result<std::optional<Command>> Start(size_t i) = 0;

  // Called in index order, exactly once for every task whose Start was
  // called, once its output has been relayed and its child waited for.
  // `err` is the runner's text for the child ("exit status 1", ...), Start's
  // error, or none. Returns the task's final error: an error stops the run
  // as task i's failure, and none leaves `err` as it is (a failure can't be
  // undone here).
  virtual Error Finish(size_t i, Error err) = 0;

  // Called right before Finish(i, ...) with the last kErrorTail bytes that
  // task i's child wrote to stderr (empty without a child), for a caller
  // that explains a failure.
  virtual void ErrorTail(size_t i, std::string_view tail) {
    (void)i;
    (void)tail;
  }

  // Called right after Start(i) returned no child: output that task i
  // shows as a child's would be shown (of work it ran earlier).
  virtual std::vector<OutputChunk> Replay(size_t i) {
    (void)i;
    return {};
  }

  // Called with each piece of task i's output as it is taken in (its
  // child's, or Replay's), before it is shown, held or dropped: for a
  // caller that remembers what a task printed.
  virtual void Took(size_t i, bool is_err, std::string_view data) {
    (void)i;
    (void)is_err;
    (void)data;
  }
};

// How much of a child's stderr ErrorTail receives.
inline constexpr size_t kErrorTail = 4096;

// Figures of one RunOrdered, for tests and benchmarks.
struct RunStats {
  size_t peak_held = 0;  // the most output held at once for one task
};

// Runs tasks 0..count-1 as if one after the other, with up to `jobs`
// children running at once (fewer than 1 counts as 1). Children start in
// index order. What the user sees is what a run one at a time would show:
// task i's preface, then its child's output (stdout to our stdout, stderr
// to our stderr, each piece in the order it came, and a line feed after a
// stderr that does not end with one), then task i+1's preface, and so on.
// A preface is written before its task's Start when the task's turn has
// come by then, so that what Start prints follows it; with jobs == 1 the
// sequence is preface, Start, output, Finish for one task after another.
//
// A task fails when Start fails, its child can't be run or doesn't end with
// status 0, or Finish returns an error. After a failure no task is started;
// children already running are waited for. The result is the error of the
// first failing task in index order, or none. Once that task is finished
// nothing more is written: later tasks' prefaces and output are dropped,
// but Finish is still called for each task that was started.
//
// On an interrupt the children get the signal, nothing new is started, the
// task whose turn it is still has its output shown, later output is
// dropped, Finish is called as after a failure, and the result is
// InterruptError.
Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks,
                 RunStats* stats = nullptr);
// The same with the children of `host`.
Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks, ChildHost& host,
                 RunStats* stats = nullptr);

// What RunCaptured kept of one child.
struct CapturedRun {
  bool started = false;
  Error err;  // the runner's text for it ("exit status 1", ...)
  std::vector<OutputChunk> output;  // all it printed, in order
  bool cut = false;  // it printed more than kMaxHeldOutput; the rest is gone
  size_t kept = 0;   // the bytes of `output`
};

// Runs `commands` as RunOrdered runs tasks (up to `jobs` at once, nothing
// new after a failure or an interrupt, every child waited for), but
// writes nothing: what each child prints is kept in (*runs)[i], all of it
// (up to kMaxHeldOutput) also after another child failed. The result
// is the first failure in order, or InterruptError.
Error RunCaptured(const std::vector<Command>& commands, int jobs,
                  std::vector<CapturedRun>* runs);
Error RunCaptured(const std::vector<Command>& commands, int jobs,
                  std::vector<CapturedRun>* runs, ChildHost& host);

}  // namespace quaven

#endif  // QUAVEN_RUN_RUNNER_H_
