#include "run/registry_files.h"

#include <optional>
#include <utility>

#include "emit/registry.h"
#include "emit/registry_decl_writer.h"
#include "emit/registry_writer.h"
#include "plan/output_names.h"
#include "run/stamps.h"

namespace quaven {

Error WriteRegistryFiles(Env& env,
                         const std::map<std::string, std::string>& implementors,
                         const std::string& lib_root, bool rel,
                         const CompileState& old, RunRecord* record,
                         std::map<std::string, FileStamp>* programs) {
  // Nothing is written unless every program was hashed, so a failed run
  // leaves the previous module in place. Each program once, in app order.
  std::map<std::string, std::string> md5s;
  for (const auto& [app, program] : implementors) {
    if (md5s.count(program) != 0) continue;
    if (const int sig = env.PendingInterrupt()) return StoppedBy(sig);
    // Before the bytes: a change while they are read shows next time.
    Result<FileInfo> info = env.StatFollow(program);
    Result<std::string> md5 = env.MD5File(program);
    if (!md5.ok()) return md5.err();
    md5s[program] = md5.value();
    if (info.ok()) (*programs)[program] = FileStamp{md5.value(), info.value()};
  }
  Result<Registry> registry = RegistryOf(implementors, md5s, lib_root, rel);
  if (!registry.ok()) return registry.err();
  const std::pair<std::string, std::string> files[] = {
      {names::RegistryJs(lib_root), RenderRegistry(registry.value())},
      {names::RegistryDts(lib_root), RenderRegistryDecl(registry.value())}};
  for (const auto& [file, text] : files) {
    Result<FileStamp> stamp = WriteStamped(env, file, text);
    if (!stamp.ok()) return stamp.err();
    record->owned[names::InTree(lib_root, file)] = stamp.value();
  }
  // The tree mixes ES modules with the compiler's CommonJS; an empty
  // package.json keeps a host project's "type" from deciding how webpack
  // reads them. One that is there already is the user's, unless an
  // earlier run wrote it.
  const std::string pkg = names::PackageJson(lib_root);
  const std::string pkg_rel = names::InTree(lib_root, pkg);
  Result<FileInfo> info = env.Stat(pkg);
  if (!info.ok()) return info.err();
  if (!info.value().exists()) {
    Result<FileStamp> stamp = WriteStamped(env, pkg, "{}");
    if (!stamp.ok()) return stamp.err();
    record->owned[pkg_rel] = stamp.value();
    return Error();
  }
  auto was = old.owned.find(pkg_rel);
  if (was != old.owned.end()) {
    std::optional<FileStamp> s = StampOf(env, pkg, &was->second, false);
    if (s && s->md5 == was->second.md5) record->owned[pkg_rel] = *s;
  }
  return Error();
}

}  // namespace quaven
