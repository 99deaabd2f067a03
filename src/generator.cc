#include "generator.h"

#include <unistd.h>

#include <google/protobuf/descriptor.h>

#include "index_decl_writer.h"
#include "proto_source.h"
#include "registry_decl_writer.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/path.h"

namespace quaven {

Generator::Generator(std::unique_ptr<QuavenIndex> index,
                     std::unique_ptr<ProtoParser> parser, bool rel_path)
    : index_(std::move(index)),
      protoParser_(std::move(parser)),
      relPath_(rel_path) {}

Generator::~Generator() = default;

Result<std::unique_ptr<Generator>> NewGenerator(std::string_view index_path,
                                                bool rel_path) {
  Result<std::unique_ptr<QuavenIndex>> index = NewQuavenIndex(index_path);
  if (!index.ok()) return index.err();
  return std::make_unique<Generator>(std::move(index.value()),
                                     std::make_unique<ProtoParser>(), rel_path);
}

Error Generator::ShowFileDeps(int fd) const {
  return WriteAll(fd, DepsJSON(index_->Deps()), "/dev/stdout");
}

Error Generator::GenerateJS(std::string_view out) const {
  Result<std::string> root = path::Abs(out);
  if (!root.ok()) return root.err();
  const std::string lib_root = path::Join({root.value(), "lib"});
  for (const ProtoInfo& entry : index_->Protos) {
    // Parsed afresh per entry; the descriptor lives until GenLibIndex is
    // done with it.
    Result<ParsedSchema> schema = protoParser_->Parse(entry.Path);
    if (!schema.ok()) return schema.err();
    const google::protobuf::FileDescriptor& fd = schema.value().file();
    const std::string libname = entry.LibName();
    const std::string lib_dir = path::Join({root.value(), "lib", libname});
    // Straight to fd 1, so it stands ahead of what the children print; a
    // failed write is ignored.
    (void)WriteAll(STDOUT_FILENO,
                   "Generating " + fd.package() + " " + libname + "\n",
                   "/dev/stdout");
    if (Error err = GenTS(entry.Path, lib_dir)) return err;
    if (Error err = GenLibIndex(fd, libname, entry.PBname(), lib_dir,
                                entry.Permissions, lib_root)) {
      return err;
    }
    if (Error err = SaveToFile(RenderLibIndexDecl(MakeLibIndexDecl(fd)),
                               path::Join({lib_dir, "index.d.ts"}))) {
      return err;
    }
  }
  if (Error err = GenDialApp(lib_root)) return err;
  // After the module itself, so a failed hash leaves both as they were.
  RegistryDecl registry;
  for (const auto& [app, program] : index().Implementors) {
    registry.apps.push_back(app);
  }
  return SaveToFile(RenderRegistryDecl(registry),
                    path::Join({lib_root, "zdialapp.d.ts"}));
}

}  // namespace quaven
