// The system's children under WASI, which has none: every start fails as
// utils/spawn's does, so the runners report it and end the run.
#include <memory>
#include <unistd.h>

#include "run/runner.h"
#include "utils/spawn.h"

namespace quaven {
namespace {

class NoChildren : public ChildHost {
 public:
  Result<size_t> Start(const Command& command, bool) override {
    Result<std::string> prog = LookPath(command.name);
    if (!prog.ok()) return prog.err();
    return Spawn(prog.value(), command.name, command.args, -1, -1).err();
  }
  void Signal(size_t, int) override {}
  void Wait(const std::vector<Watch>&, int, bool, Events&) override {}
  unsigned InterruptCount() override { return 0; }
  int LastInterrupt() override { return 0; }
  int PendingInterrupt() override { return 0; }
  void Write(bool is_err, std::string_view data) override {
    const int fd = is_err ? 2 : 1;
    while (!data.empty()) {
      const ssize_t n = write(fd, data.data(), data.size());
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
};

}  // namespace

std::unique_ptr<ChildHost> NewSystemChildren() {
  return std::make_unique<NoChildren>();
}

}  // namespace quaven
