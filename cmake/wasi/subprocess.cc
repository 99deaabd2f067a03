// Replaces libprotoc's subprocess.cc in the WASI build: WASI starts no
// programs, so a plugin can never run and says so.
#include "google/protobuf/compiler/subprocess.h"

namespace google {
namespace protobuf {
namespace compiler {

Subprocess::Subprocess() : child_pid_(-1), child_stdin_(-1), child_stdout_(-1) {}

Subprocess::~Subprocess() = default;

void Subprocess::Start(const std::string&, SearchMode) {}

bool Subprocess::Communicate(const Message&, Message*, std::string* error) {
  *error = "plugins cannot be run under WASI";
  return false;
}

}  // namespace compiler
}  // namespace protobuf
}  // namespace google
