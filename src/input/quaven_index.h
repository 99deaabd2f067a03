// The index file: schema entries, their libraries and permissions, and the
// implementing programs by app name.
#ifndef QUAVEN_INPUT_QUAVEN_INDEX_H_
#define QUAVEN_INPUT_QUAVEN_INDEX_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/json_decode.h"

namespace quaven {

struct ProtoInfo {
  std::string Path;  // absolute and clean after loading
  std::string Lib;   // as read; empty means derived from the schema name
  std::vector<std::string> Permissions;

  // The schema's last path element, lower-cased per code point (bytes that
  // are not UTF-8 kept), one ".proto" removed.
  std::string PBname() const;
  // Lib when set, else PBname().
  std::string LibName() const;
};

struct QuavenIndex {
  std::string Name;
  std::vector<ProtoInfo> Protos;
  // App name to program path; std::map keeps byte order of app names.
  std::map<std::string, std::string> Implementors;

  // Schema paths in entry order, then program paths in byte order of app
  // name.
  std::vector<std::string> Deps() const;
};

// The records' JSON keys and where their values go (for ReadJSONFile).
JsonRecord JsonFieldsOf(QuavenIndex& index);
JsonRecord JsonFieldsOf(ProtoInfo& info);

// Loads and normalises the index file at `path`.
Result<std::unique_ptr<QuavenIndex>> NewQuavenIndex(std::string_view path);

// `p` cleaned when absolute, else joined to `dir` and cleaned.
Result<std::string> NormalizePath(std::string_view dir, std::string_view p);

// NormalizePath on every value of `m`; keys stay.
Error NormalizePathMap(std::string_view dir,
                             std::map<std::string, std::string>& m);

}  // namespace quaven

#endif  // QUAVEN_INPUT_QUAVEN_INDEX_H_
