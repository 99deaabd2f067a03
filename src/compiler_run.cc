#include "compiler_run.h"

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "output_names.h"
#include "utils/file.h"
#include "utils/path.h"
#include "utils/process.h"

namespace quaven {

namespace {

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// How protoc is handed an import. By its name it resolves through the -I
// list like the import statement does, and its outputs land at the path the
// name gives. But protoc refuses a name that exists both under the working
// directory and under the schema directory (even as the same file, when the
// two are one directory) as "shadowed"; the schema directory's copy is the
// one the import statement resolves to (it comes first in -I), and naming
// it by that path maps it to the same name.
std::string ProtocInput(const std::string& schema_dir,
                        const std::string& name) {
  std::string in_schema_dir = path::Join({schema_dir, name});
  if (Exists(name) && Exists(in_schema_dir)) return in_schema_dir;
  return name;
}

}  // namespace

std::vector<std::string> CompiledImports(
    const google::protobuf::FileDescriptor& fd) {
  std::set<std::string> seen;
  std::vector<const google::protobuf::FileDescriptor*> todo = {&fd};
  while (!todo.empty()) {
    const google::protobuf::FileDescriptor* f = todo.back();
    todo.pop_back();
    for (int i = 0; i < f->dependency_count(); ++i) {
      const google::protobuf::FileDescriptor* dep = f->dependency(i);
      if (names::IsWellKnownSchema(dep->name())) continue;
      if (seen.insert(dep->name()).second) todo.push_back(dep);
    }
  }
  return std::vector<std::string>(seen.begin(), seen.end());
}

Error GenTS(std::string_view schema_path, std::string_view lib_dir,
            const std::vector<std::string>& imports) {
  // Looked up anew for every entry. Not cheap: npx takes about a second,
  // most of a run's time.
  Result<std::string> plugin = RunCommand("npx", {"which", "protoc-gen-ts"});
  if (!plugin.ok()) {
    return Error(
        "Can't find protoc-gen-ts, you can run \"npm install -D ts-protoc-gen\"");
  }
  // A directory that cannot be made shows up as protoc's own failure.
  (void)EnsureBaseDir(path::Join({lib_dir, "nothing"}));
  const std::string dir(lib_dir);
  const std::string schema_dir = path::Dir(schema_path);
  std::vector<std::string> args = {"--plugin=protoc-gen-ts=" + plugin.value(),
                                   "--ts_out=service=grpc-web:" + dir,
                                   "--js_out=import_style=commonjs,binary:" + dir,
                                   "-I=" + schema_dir};
  if (imports.empty()) {
    args.emplace_back(schema_path);
    return RunInherited("protoc", args);
  }
  // The schema directory stays first, so the entry keeps its own name and
  // its outputs theirs; "." is where the parse found the root-named imports.
  args.emplace_back("-I=.");
  args.emplace_back(schema_path);
  for (const std::string& name : imports) {
    args.push_back(ProtocInput(schema_dir, name));
  }
  return RunInherited("protoc", args);
}

}  // namespace quaven
