// The schema compiler run: protoc with the protoc-gen-ts plugin into one
// library directory.
#include <string>
#include <vector>

#include "generator.h"
#include "utils/file.h"
#include "utils/process.h"
#include "utils/path.h"

namespace quaven {

Error Generator::GenTS(std::string_view schema_path,
                       std::string_view lib_dir) const {
  // Looked up anew for every entry: the lookup is cheap next to protoc.
  Result<std::string> plugin = RunCommand("npx", {"which", "protoc-gen-ts"});
  if (!plugin.ok()) {
    return Error(
        "Can't find protoc-gen-ts, you can run \"npm install -D ts-protoc-gen\"");
  }
  // A directory that cannot be made shows up as protoc's own failure.
  (void)EnsureBaseDir(path::Join({lib_dir, "nothing"}));
  const std::string dir(lib_dir);
  return RunInherited(
      "protoc", {"--plugin=protoc-gen-ts=" + plugin.value(),
                 "--ts_out=service=grpc-web:" + dir,
                 "--js_out=import_style=commonjs,binary:" + dir,
                 "-I=" + path::Dir(schema_path), std::string(schema_path)});
}

}  // namespace quaven
