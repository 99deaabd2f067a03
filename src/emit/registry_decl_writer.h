// The declaration file beside zdialapp.js, zdialapp.d.ts: progInfos with its
// exact app keys, and DialMyApp typed by the client class it is given.
#ifndef QUAVEN_EMIT_REGISTRY_DECL_WRITER_H_
#define QUAVEN_EMIT_REGISTRY_DECL_WRITER_H_

#include <string>

#include "emit/registry.h"

namespace quaven {

// The whole text of zdialapp.d.ts for the module RenderRegistry(registry)
// writes.
std::string RenderRegistryDecl(const Registry& registry);

}  // namespace quaven

#endif  // QUAVEN_EMIT_REGISTRY_DECL_WRITER_H_
