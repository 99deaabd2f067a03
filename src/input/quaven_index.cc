#include "input/quaven_index.h"

#include <utf8proc.h>

#include "utils/path.h"
#include "utils/utf8.h"

namespace quaven {

JsonRecord JsonFieldsOf(QuavenIndex& index) {
  return {{"name", &index.Name},
          {"protos", JsonListOf(&index.Protos)},
          {"implementors", &index.Implementors}};
}

JsonRecord JsonFieldsOf(ProtoInfo& info) {
  return {{"path", &info.Path},
          {"lib", &info.Lib},
          {"permissions", &info.Permissions}};
}

std::string ProtoInfo::PBname() const {
  const std::string base = path::Base(Path);
  std::string name;
  name.reserve(base.size());
  for (size_t i = 0; i < base.size();) {
    const Rune r = DecodeRune(base, i);
    if (r.rune == kBadRune) {  // not UTF-8: the byte stays as it is
      name.push_back(base[i]);
    } else {
      AppendRune(name, utf8proc_tolower(r.rune));
    }
    i += r.len;
  }
  constexpr std::string_view kSuffix = ".proto";
  if (name.size() >= kSuffix.size() &&
      std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix) {
    name.resize(name.size() - kSuffix.size());
  }
  return name;
}

std::string ProtoInfo::LibName() const { return Lib.empty() ? PBname() : Lib; }

std::vector<std::string> QuavenIndex::Deps() const {
  std::vector<std::string> deps;
  deps.reserve(Protos.size() + Implementors.size());
  for (const ProtoInfo& info : Protos) deps.push_back(info.Path);
  // The map walks app names in byte order, so the list is reproducible.
  for (const auto& [app, program] : Implementors) deps.push_back(program);
  return deps;
}

Result<std::string> NormalizePath(std::string_view dir, std::string_view p) {
  if (!p.empty() && p[0] == '/') return path::Clean(p);
  return path::Abs(path::Join({dir, p}));
}

Error NormalizePathMap(std::string_view dir,
                             std::map<std::string, std::string>& m) {
  for (auto& [key, value] : m) {
    Result<std::string> normal = NormalizePath(dir, value);
    if (!normal.ok()) return normal.err();
    value = std::move(normal.value());
  }
  return Error();
}

Result<std::unique_ptr<QuavenIndex>> NewQuavenIndex(std::string_view path) {
  Result<std::string> abs = path::Abs(path);
  if (!abs.ok()) return abs.err();
  const std::string dir = path::Dir(abs.value());

  auto index = std::make_unique<QuavenIndex>();
  if (Error err = ReadJSONFile(abs.value(), JsonFieldsOf(*index))) return err;
  for (ProtoInfo& info : index->Protos) {
    Result<std::string> normal = NormalizePath(dir, info.Path);
    if (!normal.ok()) return normal.err();
    info.Path = std::move(normal.value());
  }
  if (Error err = NormalizePathMap(dir, index->Implementors)) return err;
  return index;
}

}  // namespace quaven
