// The declaration file beside zdialapp.js, zdialapp.d.ts: progInfos with its
// exact app keys, and DialMyApp typed by the client class it is given.
#ifndef QUAVEN_REGISTRY_DECL_WRITER_H_
#define QUAVEN_REGISTRY_DECL_WRITER_H_

#include <string>
#include <vector>

namespace quaven {

struct RegistryDecl {
  std::vector<std::string> apps;  // app names, in the order of zdialapp.js
};

// The whole text of zdialapp.d.ts.
std::string RenderRegistryDecl(const RegistryDecl& decl);

}  // namespace quaven

#endif  // QUAVEN_REGISTRY_DECL_WRITER_H_
