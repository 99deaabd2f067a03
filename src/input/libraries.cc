/*
 * Walks the schemas in index order and returns the first library that can't have a directory of
 * its own under the root. Each directory is remembered with the schema that claimed it first, so a
 * clash can name both.
 */
#include "input/libraries.h"

#include <map>

#include "plan/output_names.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

Error CheckLibraries(const std::vector<ProtoInfo>& protos,
                     const std::string& lib_root) {
  // Keyed by directory, so two library names that lead to the same one still clash. The pointers
  // refer into `protos`.
  std::map<std::string, const std::string*> owner;  // directory -> schema
  for (const ProtoInfo& entry : protos) {
    const std::string libname = entry.LibName();
    if (HoldsControlByte(libname)) {
      return Error("schema " + QuoteIfNeeded(entry.Path) + ": lib " +
                   Quote(libname) + " holds a control byte");
    }
    const std::string dir = names::LibDir(lib_root, libname);
    // The root itself is allowed as a library's directory.
    if (dir != lib_root && !path::IsBelow(lib_root, dir)) {
      return Error("schema " + QuoteIfNeeded(entry.Path) + ": lib " +
                   Quote(libname) + " leaves " + QuoteIfNeeded(lib_root));
    }
    auto [it, added] = owner.emplace(dir, &entry.Path);
    // The same schema path listed twice is no clash.
    if (!added && *it->second != entry.Path) {
      Result<std::string> rel = path::Rel(path::Dir(lib_root), dir);
      return Error("library " + Quote(rel.ok() ? rel.value() : dir) +
                   " has two schemas: " + QuoteIfNeeded(*it->second) + " and " +
                   QuoteIfNeeded(entry.Path));
    }
  }
  return Error();
}

}  // namespace quaven
