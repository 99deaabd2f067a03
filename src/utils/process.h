// Running outside programs: PATH search, spawning with posix_spawn (no
// shell, stdin from /dev/null), waiting, and the runner's error texts.
#ifndef QUAVEN_UTILS_PROCESS_H_
#define QUAVEN_UTILS_PROCESS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quaven {

// Where a program named `name` is run from: `name` itself when it holds '/',
// else the first PATH entry that is not a directory and has an execute bit
// (an empty PATH element is the working directory). Fails with
// exec: "name": executable file not found in $PATH
Result<std::string> LookPath(std::string_view name);

// Runs `name` with `args` (argument zero is `name`), stdin from /dev/null,
// stdout inherited, and waits for it. Its stderr is relayed to ours as it
// comes; a last line without a line feed gets one, so that our own next
// line starts on a line of its own. The error is one of the
// runner's texts: exec: ..., exit status N, signal: ..., fork/exec PATH: ...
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

// A program to start: looked up as LookPath does, argument zero its name.
struct Command {
  std::string name;
  std::vector<std::string> args;
};

// The callbacks of RunOrdered, all made on the calling thread.
class OrderedTasks {
 public:
  virtual ~OrderedTasks() = default;
  // Written to our stdout when task i's turn comes, before its output.
  virtual std::string Preface(size_t i) = 0;
  // Right before task i would start, in index order, at most once, and only
  // while nothing has failed: the child to run, none, or task i's failure.
  virtual Result<std::optional<Command>> Start(size_t i) = 0;
  // In index order, once task i's output is relayed and its child waited
  // for; `err` is the child's or Start's error. Returns the task's final
  // error; one stops the run as a failure of task i.
  virtual Error Finish(size_t i, Error err) = 0;
};

// Runs tasks 0..count-1, their output relayed in task order; returns the
// error of the first failing task in index order.
Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks);

// The signal that asked the program to stop, or 0.
int PendingInterrupt();

}  // namespace quaven

#endif  // QUAVEN_UTILS_PROCESS_H_
