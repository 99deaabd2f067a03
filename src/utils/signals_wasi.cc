// utils/signals.h under WASI, which delivers no signals: nothing is ever
// caught, so no run stops early (the host ends the whole process instead,
// and what it was writing stays as staged files that the next run
// removes).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/signals.h"

namespace quaven {

Error InstallInterruptHandlers() { return Error(); }

int PendingInterrupt() { return 0; }

Error InterruptError(int sig) {
  const char* desc = strsignal(sig);
  return Error("interrupted by signal: " +
               LowerSentenceStart(desc != nullptr ? desc : "unknown signal"));
}

int SignalForChildren(int sig) { return sig == SIGQUIT ? SIGTERM : sig; }

void EndBySignal(int sig) { std::_Exit(128 + sig); }

Error OpenStandardDescriptors() {
  // The host hands over 0, 1 and 2 and nothing else; a closed one stays
  // closed, as there is no child that could inherit what reuses it.
  return Error();
}

namespace internal {

int InterruptFd() { return -1; }
unsigned InterruptCount() { return 0; }
int LastInterrupt() { return 0; }
void DrainInterruptFd() {}
void ResetInterruptsForTesting() {}

}  // namespace internal
}  // namespace quaven
