// Starting outside programs: our own PATH search, posix_spawn (no shell,
// stdin from /dev/null, a process group of its own), pipes that never take
// a standard descriptor, and the texts for how a child ended.
#ifndef QUAVEN_UTILS_SPAWN_H_
#define QUAVEN_UTILS_SPAWN_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quaven {

// Whether this build can start programs at all (a WASI build can't).
extern const bool kCanStartPrograms;

// Where a program named `name` is run from: `name` itself when it holds '/',
// else the first PATH entry that is not a directory and has an execute bit
// (an empty PATH element is the working directory). Fails with
// exec: "name": executable file not found in $PATH
Result<std::string> LookPath(std::string_view name);

// A child to start: `name` is found as LookPath finds it and is also its
// argument zero.
struct Command {
  std::string name;
  std::vector<std::string> args;
};

// A piece of a child's output, as it came: to stdout or to stderr.
struct OutputChunk {
  bool is_err = false;
  std::string bytes;

  bool operator==(const OutputChunk&) const = default;
};

// A pipe from a child, both ends close-on-exec and above 2, so neither is
// ever taken for a standard stream; our reading end is non-blocking.
struct PipeEnds {
  int read = -1;
  int write = -1;
};

// Fails with "pipe: ..."; `*sys_errno` (when given) gets the cause.
Error MakePipe(PipeEnds* p, int* sys_errno = nullptr);

// Starts the program at `prog` (found for `name`, which is its argument
// zero) in a process group of its own, with stdin from /dev/null, stdout on
// `out_fd` when it is not -1 (else ours, or /dev/null when ours can't be
// written), stderr on `err_fd` and SIGPIPE at its default. Every
// descriptor of ours is close-on-exec, so the child gets nothing else.
// Fails with "fork/exec PROG: ..."; `*sys_errno` (when given) gets the
// cause.
Result<pid_t> Spawn(const std::string& prog, std::string_view name,
                    const std::vector<std::string>& args, int out_fd,
                    int err_fd, int* sys_errno = nullptr);

// A descriptor that turns readable when the child exits; -1 where the
// kernel has none (the caller then looks at the child from time to time).
int PidfdOpen(pid_t pid);

// How a child ended, as the runners report it: "exit status N",
// "signal: killed", "signal: segmentation fault (core dumped)".
std::string StatusText(int status);

// The most children (at most `most`) that the descriptor limit leaves room
// for: each holds up to four of ours while it starts (two pipes) and three
// while it runs, and a margin stays for the files we write meanwhile.
int ChildrenForDescriptors(int most);

// True for the errors of a process or system out of descriptors.
bool OutOfDescriptors(int sys_errno);

namespace internal {
// Watches children by polling their status instead of through pidfds, as
// on kernels without pidfd_open; tests only.
void UsePidfdsForTesting(bool use);
}  // namespace internal

}  // namespace quaven

#endif  // QUAVEN_UTILS_SPAWN_H_
