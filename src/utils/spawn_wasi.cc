// utils/spawn.h under WASI, which has no processes: nothing is found on
// PATH and nothing starts, each saying so in the runners' words.
#include <cerrno>
#include <string>

#include "utils/quote.h"
#include "utils/spawn.h"

namespace quaven {

const bool kCanStartPrograms = false;

Result<std::string> LookPath(std::string_view name) {
  return Error("exec: " + Quote(name) + ": programs cannot be started under WASI");
}

Error MakePipe(PipeEnds*, int* sys_errno) {
  if (sys_errno != nullptr) *sys_errno = ENOSYS;
  return Error("pipe: not supported under WASI");
}

Result<pid_t> Spawn(const std::string& prog, std::string_view,
                    const std::vector<std::string>&, int, int, int* sys_errno) {
  if (sys_errno != nullptr) *sys_errno = ENOSYS;
  return Error("fork/exec " + prog + ": programs cannot be started under WASI");
}

int PidfdOpen(pid_t) { return -1; }

std::string StatusText(int status) {
  return "unknown wait status " + std::to_string(status);
}

int ChildrenForDescriptors(int most) { return most < 1 ? 1 : most; }

bool OutOfDescriptors(int sys_errno) {
  return sys_errno == EMFILE || sys_errno == ENFILE;
}

namespace internal {
void UsePidfdsForTesting(bool) {}
}  // namespace internal

}  // namespace quaven
