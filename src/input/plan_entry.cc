/*
 * Copies a parsed schema into plain strings for the compile plan, one record per source file under
 * its import name, with the imports read from the descriptor pool.
 */
#include "input/plan_entry.h"

#include <google/protobuf/descriptor.h>

namespace quaven {

PlanEntry PlanEntryOf(const ParsedSchema& schema,
                      const std::string& schema_path,
                      const std::string& lib_dir) {
  const google::protobuf::FileDescriptor& fd = schema.file();
  PlanEntry entry;
  entry.schema_path = schema_path;
  entry.lib_dir = lib_dir;
  for (const SchemaSource& src : schema.sources()) {
    PlanSchema& s = entry.files[src.name];
    s.path = src.path;
    // A built-in copy has found_in -1; it becomes 0 here, like a file from the entry's directory,
    // and its empty path tells the two apart.
    s.found_in = src.found_in < 0 ? 0 : static_cast<size_t>(src.found_in);
    s.md5 = src.md5;
    const google::protobuf::FileDescriptor* f =
        fd.pool()->FindFileByName(src.name);
    if (f == nullptr) continue;
    for (int d = 0; d < f->dependency_count(); ++d) {
      s.imports.push_back(f->dependency(d)->name());
    }
    // Public imports are among the dependencies above too, so they land in both lists.
    for (int d = 0; d < f->public_dependency_count(); ++d) {
      s.public_imports.push_back(f->public_dependency(d)->name());
    }
  }
  return entry;
}

std::string PackageOf(const ParsedSchema& schema) {
  return schema.file().package();
}

}  // namespace quaven
