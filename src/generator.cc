#include "generator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <google/protobuf/descriptor.h>

#include "compiler_run.h"
#include "index_decl_writer.h"
#include "index_writer.h"
#include "lib_index.h"
#include "registry.h"
#include "registry_decl_writer.h"
#include "registry_writer.h"
#include "schema_parser.h"
#include "utils/digest.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/path.h"
#include "utils/quote.h"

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

namespace {

// Refuses, before anything is written, a library directory outside
// `lib_root` and one directory shared by two schemas (the later one would
// silently replace the earlier one's index.js).
Error CheckLibraries(const std::vector<ProtoInfo>& protos,
                     const std::string& lib_root) {
  std::map<std::string, const std::string*> owner;  // directory -> schema
  for (const ProtoInfo& entry : protos) {
    const std::string libname = entry.LibName();
    const std::string dir = path::Join({lib_root, libname});
    if (dir != lib_root &&
        !dir.starts_with(lib_root == "/" ? lib_root : lib_root + "/")) {
      return Error("schema " + entry.Path + ": lib " + Quote(libname) +
                   " leaves " + lib_root);
    }
    auto [it, added] = owner.emplace(dir, &entry.Path);
    if (!added && *it->second != entry.Path) {
      Result<std::string> rel = path::Rel(path::Dir(lib_root), dir);
      return Error("library " + Quote(rel.ok() ? rel.value() : dir) +
                   " has two schemas: " + *it->second + " and " + entry.Path);
    }
  }
  return Error();
}

// The tree mixes ES modules with the compiler's CommonJS; an empty
// package.json keeps a host project's "type" from deciding how webpack
// reads them. One that is there already is the user's.
Error WritePackageJSON(const std::string& lib_root) {
  const std::string p = path::Join({lib_root, "package.json"});
  struct stat st;
  if (lstat(p.c_str(), &st) == 0) return Error();
  if (errno != ENOENT) return SysError("lstat", p, errno);
  return SaveToFile("{}", p);
}

}  // namespace

Error Generator::GenerateJS(std::string_view out) const {
  Result<std::string> root = path::Abs(out);
  if (!root.ok()) return root.err();
  const std::string lib_root = path::Join({root.value(), "lib"});
  if (Error err = CheckLibraries(index_->Protos, lib_root)) return err;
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
    if (Error err = GenTS(entry.Path, lib_dir, CompiledImports(fd))) {
      return err;
    }
    if (Error err =
            GenLibIndex(fd, libname, lib_dir, entry.Permissions, lib_root)) {
      return err;
    }
  }
  if (Error err = GenDialApp(lib_root)) return err;
  return WritePackageJSON(lib_root);
}

Error Generator::GenLibIndex(const google::protobuf::FileDescriptor& fd,
                             std::string_view name, std::string_view lib_dir,
                             const std::vector<std::string>& permissions,
                             std::string_view registry_dir) const {
  Result<LibIndex> index =
      LibIndexOf(fd, name, permissions, lib_dir, registry_dir);
  if (!index.ok()) return index.err();
  if (Error err = SaveToFile(RenderLibIndex(index.value()),
                             path::Join({lib_dir, "index.js"}))) {
    return err;
  }
  return SaveToFile(RenderLibIndexDecl(index.value()),
                    path::Join({lib_dir, "index.d.ts"}));
}

Error Generator::GenDialApp(std::string_view out_dir) const {
  // Nothing is written unless every program was hashed, so a failed run
  // leaves the previous module in place. Per app in byte order of name: the
  // loader check, then the hash.
  std::map<std::string, std::string> md5_by_program;
  for (const auto& [app, program] : index_->Implementors) {
    if (Error err = CheckLoadable(app, program)) return err;
    if (md5_by_program.count(program) != 0) continue;
    Result<std::string> md5 = MD5File(program);
    if (!md5.ok()) return md5.err();
    md5_by_program.emplace(program, md5.value());
  }
  Result<Registry> registry =
      RegistryOf(index_->Implementors, md5_by_program, out_dir, relPath_);
  if (!registry.ok()) return registry.err();
  if (Error err = SaveToFile(RenderRegistry(registry.value()),
                             path::Join({out_dir, "zdialapp.js"}))) {
    return err;
  }
  return SaveToFile(RenderRegistryDecl(registry.value()),
                    path::Join({out_dir, "zdialapp.d.ts"}));
}

}  // namespace quaven
