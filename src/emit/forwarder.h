// A forwarding module: written where a compiled module is required, it
// hands on the one compiled elsewhere.
#ifndef QUAVEN_EMIT_FORWARDER_H_
#define QUAVEN_EMIT_FORWARDER_H_

#include <string>

namespace quaven {

// The module at `at` (absolute) that is the module at `target`
// (absolute): a CommonJS require for a .js, an ES re-export for a .d.ts.
std::string RenderForwarder(const std::string& at, const std::string& target);

}  // namespace quaven

#endif  // QUAVEN_EMIT_FORWARDER_H_
