// The app registry module, zdialapp.js, from a plain list of apps: every
// implementing program as a bundled file asset with its MD5, and DialMyApp,
// which connects through the platform's proxy package.
#ifndef QUAVEN_EMIT_REGISTRY_WRITER_H_
#define QUAVEN_EMIT_REGISTRY_WRITER_H_

#include <string>

#include "emit/registry.h"

namespace quaven {

// The whole text of zdialapp.js.
std::string RenderRegistry(const Registry& registry);

}  // namespace quaven

#endif  // QUAVEN_EMIT_REGISTRY_WRITER_H_
