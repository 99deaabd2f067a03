/*
 * Builds the output tree's paths and the module requests from the arguments alone, keeping no
 * state. What LibRoot returns is the `lib_root` the tree-wide names start from, and LibDir turns
 * that into the `lib_dir` of the two index files. A schema name loses its extension only in
 * ModuleBase, which the stem, the compiler's outputs and the imported modules share, so they agree
 * on the base.
 */
#include "plan/output_names.h"

#include <algorithm>

#include "utils/path.h"

namespace quaven::names {

namespace {

constexpr std::string_view kProtoExt = ".proto";

}  // namespace

std::string LibRoot(std::string_view out_root) {
  return path::Join({out_root, "lib"});
}

std::string LibDir(std::string_view lib_root, std::string_view library) {
  return path::Join({lib_root, library});
}

std::string InTree(std::string_view lib_root, std::string_view p) {
  Result<std::string> rel = path::Rel(lib_root, p);
  return rel.ok() ? rel.value() : std::string(p);
}

std::string IndexJs(std::string_view lib_dir) {
  return path::Join({lib_dir, "index.js"});
}

std::string IndexDts(std::string_view lib_dir) {
  return path::Join({lib_dir, "index.d.ts"});
}

std::string RegistryJs(std::string_view lib_root) {
  return path::Join({lib_root, "zdialapp.js"});
}

std::string RegistryDts(std::string_view lib_root) {
  return path::Join({lib_root, "zdialapp.d.ts"});
}

std::string PackageJson(std::string_view lib_root) {
  return path::Join({lib_root, "package.json"});
}

std::string SharedRoot(std::string_view lib_root) {
  return path::Join({lib_root, "_shared"});
}

std::string StateFile(std::string_view lib_root) {
  return path::Join({lib_root, ".quavengen-state"});
}

std::string ModuleBase(std::string_view schema_name) {
  // Case matters here: "Chat.PROTO" keeps its ending. Only the local view shrinks, not the
  // caller's.
  if (schema_name.ends_with(kProtoExt)) {
    schema_name.remove_suffix(kProtoExt.size());
  }
  return std::string(schema_name);
}

std::string SchemaStem(std::string_view schema_name) {
  return ModuleBase(path::Base(schema_name));
}

std::array<std::string, kCompilerOutputCount> CompilerOutputs(
    std::string_view schema_name) {
  const std::string base = ModuleBase(schema_name);
  // The initializers must keep step with kCompilerOutputCount: a larger count alone would leave
  // empty names at the end.
  return {base + "_pb.js", base + "_pb.d.ts", base + "_pb_service.js",
          base + "_pb_service.d.ts"};
}

std::string OwnMessageModule(std::string_view stem) {
  // Without the leading "./" module resolution would look for a package of that name.
  return "./" + std::string(stem) + "_pb.js";
}

std::string OwnServiceModule(std::string_view stem) {
  return "./" + std::string(stem) + "_pb_service.js";
}

bool IsWellKnownSchema(std::string_view import_name) {
  return std::find(kWellKnownSchemas.begin(), kWellKnownSchemas.end(),
                   import_name) != kWellKnownSchemas.end();
}

std::string ImportedMessageModule(std::string_view import_name) {
  const std::string base = ModuleBase(import_name);
  // Looks up the full import name, since the list holds names with their extension; `base` would
  // never match.
  if (IsWellKnownSchema(import_name)) return "google-protobuf/" + base + "_pb";
  return "./" + base + "_pb.js";
}

}  // namespace quaven::names
