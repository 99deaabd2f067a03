#include "generator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <google/protobuf/descriptor.h>

#include "compiler_run.h"
#include "index_decl_writer.h"
#include "js_text.h"
#include "output_names.h"
#include "schema_parser.h"
#include "registry_decl_writer.h"
#include "utils/digest.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

namespace pb = google::protobuf;

// `d` as the compiler's modules name it: its file, its name below the
// file's package, and the module the library imports it from; `own` is the
// library's schema.
MessageRef RefOf(const pb::Descriptor& d, const pb::FileDescriptor& own,
                 const std::string& stem) {
  const pb::FileDescriptor& file = *d.file();
  const std::string& package = file.package();
  std::string name = d.full_name();
  if (!package.empty()) name.erase(0, package.size() + 1);
  std::string module = &file == &own ? names::OwnMessageModule(stem)
                                     : names::ImportedMessageModule(file.name());
  return MessageRef{file.name(), std::move(name), std::move(module)};
}

}  // namespace

Result<LibIndex> LibIndexOf(const pb::FileDescriptor& fd,
                            std::string_view name,
                            const std::vector<std::string>& permissions,
                            std::string_view lib_dir,
                            std::string_view registry_dir) {
  Result<std::string> rel = path::Rel(lib_dir, registry_dir);
  if (!rel.ok()) return rel.err();
  LibIndex index;
  index.library = std::string(name);
  // The lower-cased PBname only names the library directory; the compiler
  // names its files after the schema as written.
  index.stem = names::SchemaStem(fd.name());
  index.registry = js::RelativeRequest(rel.value() + "/zdialapp.js");
  index.permissions = permissions;
  for (int i = 0; i < fd.message_type_count(); ++i) {
    index.messages.push_back(LibMessage{fd.message_type(i)->name(), ""});
  }
  // Byte order of service names; a later service of the same name replaces
  // the earlier one.
  std::map<std::string, LibService> services;
  for (int i = 0; i < fd.service_count(); ++i) {
    const pb::ServiceDescriptor& s = *fd.service(i);
    LibService service;
    service.name = s.name();
    for (int j = 0; j < s.method_count(); ++j) {
      const pb::MethodDescriptor& m = *s.method(j);
      service.methods.push_back(LibMethod{
          m.name(), js::LowerFirst(m.name()), m.client_streaming(),
          m.server_streaming(), RefOf(*m.input_type(), fd, index.stem),
          RefOf(*m.output_type(), fd, index.stem)});
    }
    services[service.name] = std::move(service);
  }
  for (auto& [key, service] : services) {
    index.services.push_back(std::move(service));
  }
  BindNames(index);
  return index;
}

Result<Registry> RegistryOf(
    const std::map<std::string, std::string>& implementors,
    std::string_view out_dir, bool rel) {
  Registry registry;
  js::AppIdentifiers ids;
  // std::map keeps the app names in byte order.
  for (const auto& [app, program] : implementors) {
    // A NUL would hash a shorter path; webpack's loaders cut a path at a
    // '?' even when escaped. Either way another file would be bundled.
    for (const char c : {'\0', '?'}) {
      if (program.find(c) != std::string::npos) {
        return Error("program of app " + Quote(app) + ": webpack can't load " +
                     Quote(program) + " (it holds " +
                     (c == '?' ? "a '?'" : "a NUL byte") + ")");
      }
    }
    std::string request = program;
    if (rel) {
      Result<std::string> r = path::Rel(out_dir, program);
      if (!r.ok()) return r.err();
      request = js::RelativeRequest(r.value());
    }
    Result<std::string> md5 = MD5File(program);
    if (!md5.ok()) return md5.err();
    registry.apps.push_back(RegistryApp{app, ids.Next(app),
                                        js::WebpackResource(request),
                                        md5.value()});
  }
  return registry;
}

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
  // leaves the previous module in place.
  Result<Registry> registry =
      RegistryOf(index_->Implementors, out_dir, relPath_);
  if (!registry.ok()) return registry.err();
  if (Error err = SaveToFile(RenderRegistry(registry.value()),
                             path::Join({out_dir, "zdialapp.js"}))) {
    return err;
  }
  return SaveToFile(RenderRegistryDecl(registry.value()),
                    path::Join({out_dir, "zdialapp.d.ts"}));
}

}  // namespace quaven
