// Interrupts: SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught rather than ending
// us on the spot, so that the children can be given the signal and waited for
// and our temporary files removed; the program then ends by that same signal.
// Also the standard descriptors' fix-up that main does before anything
// else.
#ifndef QUAVEN_UTILS_SIGNALS_H_
#define QUAVEN_UTILS_SIGNALS_H_

#include "utils/error.h"

namespace quaven {

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT from now on (a handler that notes
// the signal and wakes the process runners); one that we were started with
// ignored stays ignored, as a shell's `nohup` asks. Also gives SIGCHLD its
// default back: an inherited "ignore" would have the kernel reap our
// children before we wait for them. Call it early in main; calling it
// again changes nothing.
Error InstallInterruptHandlers();

// The first interrupt caught, or 0. Code that takes long checks it at safe
// points and stops; the process runners check it themselves.
int PendingInterrupt();

// What a runner returns when an interrupt stopped it:
// "interrupted by signal: terminated" (the signal as in "signal: ...").
Error InterruptError(int sig);

// The signal that the children are given for the interrupt `sig`: the same
// one, but SIGTERM for SIGQUIT, whose default action would have each
// compiler dump core when all that was asked is that the run stop.
int SignalForChildren(int sig);

// Ends the process by `sig` with its default action, as if the signal had
// never been caught; without a core dump (for SIGQUIT), which would show
// only the clean-up.
[[noreturn]] void EndBySignal(int sig);

// Makes sure descriptors 0, 1 and 2 are open: one that is closed would be
// handed out by the next open or pipe and be taken for stdin, stdout or
// stderr by us or a child (a compiler then writes its plugin's pipe as its
// stdout). A closed one is opened on /dev/null for reading, so our own
// writes to it still fail as they did on the closed one; a child that
// would inherit it gets /dev/null for writing. Call it first in main.
Error OpenStandardDescriptors();

namespace internal {

// For the process runners: a descriptor that turns readable when an
// interrupt is caught (-1 before InstallInterruptHandlers), and how many
// have been caught so far with the latest one, so that every new signal is
// passed on to the children.
int InterruptFd();
unsigned InterruptCount();
int LastInterrupt();
// Empties InterruptFd so that poll stops reporting it.
void DrainInterruptFd();

// Forgets the interrupts caught so far; tests only.
void ResetInterruptsForTesting();

}  // namespace internal
}  // namespace quaven

#endif  // QUAVEN_UTILS_SIGNALS_H_
