// What zdialapp.js and zdialapp.d.ts are written from: the apps with their
// program requests, import bindings and digests. RegistryOf is the one
// maker; the generator hashes the programs and hands the digests over.
#ifndef QUAVEN_EMIT_REGISTRY_H_
#define QUAVEN_EMIT_REGISTRY_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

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

// An error unless webpack loads exactly `program` from a request: a NUL
// byte would hash a shorter path, and webpack's loaders cut a path at a
// '?' even when escaped. Either way another file would be bundled.
Error CheckLoadable(std::string_view app, std::string_view program);

// The registry for `implementors` (app name to absolute program path), each
// program's digest taken from `md5_by_program`; loader paths are relative
// to `out_dir` when `rel`. The first app, in byte order of name, that fails
// CheckLoadable or has no digest gives the error.
Result<Registry> RegistryOf(
    const std::map<std::string, std::string>& implementors,
    const std::map<std::string, std::string>& md5_by_program,
    std::string_view out_dir, bool rel);

}  // namespace quaven

#endif  // QUAVEN_EMIT_REGISTRY_H_
