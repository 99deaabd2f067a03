// Started by the npm package's launcher, a Node program: Node gives every
// child the default action for every signal and can't ask the kernel to
// end a child with it, so the launcher says in the environment who it is,
// and may name interrupts to keep ignoring (the npm package's names none:
// Node has reset them before its script runs), and we take it from there.
#ifndef QUAVEN_UTILS_LAUNCHER_H_
#define QUAVEN_UTILS_LAUNCHER_H_

#include <sys/types.h>

#include <vector>

#include "utils/error.h"

namespace quaven {

// The launcher's pid, and the signals to ignore.
inline constexpr char kLauncherPidVar[] = "QUAVENGEN_LAUNCHER";
// Comma-separated signal names (SIGHUP, SIGINT, SIGQUIT, SIGTERM).
inline constexpr char kLauncherIgnoreVar[] = "QUAVENGEN_IGNORE";

struct Launcher {
  pid_t pid = 0;             // 0: not started by the launcher
  std::vector<int> ignored;  // signal numbers, in the order named
};

// The two variables' values (null when unset) as a Launcher, or one line
// naming the variable and what is wrong with it.
Result<Launcher> ParseLauncher(const char* pid, const char* ignore);

// Whether the launcher that started us has died already: its child is
// then someone else's (init's, or a subreaper's).
inline bool LauncherGone(const Launcher& launcher, pid_t parent) {
  return launcher.pid != 0 && parent != launcher.pid;
}

}  // namespace quaven

#endif  // QUAVEN_UTILS_LAUNCHER_H_
