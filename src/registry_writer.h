// The app registry module, zdialapp.js, from a plain list of apps: every
// implementing program as a bundled file asset with its MD5, and DialMyApp,
// which connects through the platform's proxy package.
#ifndef QUAVEN_REGISTRY_WRITER_H_
#define QUAVEN_REGISTRY_WRITER_H_

#include <string>
#include <vector>

namespace quaven {

struct RegistryApp {
  std::string key;      // app name, the key in progInfos
  std::string id;       // the binding of the program's import
  std::string request;  // the program path as webpack's request resource
  std::string md5;      // lowercase hex digest of the program
};

struct Registry {
  std::vector<RegistryApp> apps;  // byte order of app name
};

// The whole text of zdialapp.js.
std::string RenderRegistry(const Registry& registry);

}  // namespace quaven

#endif  // QUAVEN_REGISTRY_WRITER_H_
