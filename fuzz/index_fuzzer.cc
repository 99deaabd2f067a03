// The index loader on arbitrary bytes: an error is one line of text; a
// decoded index written back as JSON decodes to the same index, and its
// normalised paths are absolute and clean.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "quaven_index.h"
#include "utils/json.h"
#include "utils/path.h"

namespace {

std::string Encode(const quaven::QuavenIndex& idx) {
  nlohmann::json j;
  j["name"] = idx.Name;
  j["protos"] = nlohmann::json::array();
  for (const quaven::ProtoInfo& p : idx.Protos) {
    j["protos"].push_back(
        {{"path", p.Path}, {"lib", p.Lib}, {"permissions", p.Permissions}});
  }
  j["implementors"] = nlohmann::json::object();
  for (const auto& [k, v] : idx.Implementors) j["implementors"][k] = v;
  return j.dump();
}

bool Same(const quaven::QuavenIndex& a, const quaven::QuavenIndex& b) {
  if (a.Name != b.Name || a.Implementors != b.Implementors ||
      a.Protos.size() != b.Protos.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Protos.size(); ++i) {
    const quaven::ProtoInfo& x = a.Protos[i];
    const quaven::ProtoInfo& y = b.Protos[i];
    if (x.Path != y.Path || x.Lib != y.Lib || x.Permissions != y.Permissions) {
      return false;
    }
  }
  return true;
}

bool AbsClean(const std::string& p) {
  return quaven::path::IsAbs(p) && quaven::path::Clean(p) == p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quaven::QuavenIndex idx;
  quaven::Error err = quaven::DecodeJSON(bytes, quaven::JsonFieldsOf(idx));
  if (err) {
    FUZZ_CHECK(!err.text().empty(), bytes);
    FUZZ_CHECK(err.text().find('\n') == std::string::npos, err.text());
    return 0;
  }
  // Decoded strings came from valid JSON, so they are valid UTF-8 and can
  // be written back.
  const std::string again = Encode(idx);
  quaven::QuavenIndex idx2;
  err = quaven::DecodeJSON(again, quaven::JsonFieldsOf(idx2));
  FUZZ_CHECK(!err, again);
  FUZZ_CHECK(Same(idx, idx2), again);

  for (quaven::ProtoInfo& p : idx.Protos) {
    quaven::Result<std::string> n = quaven::NormalizePath("/p/q", p.Path);
    FUZZ_CHECK(n.ok() && AbsClean(n.value()), p.Path);
    p.Path = n.value();
    (void)p.LibName();
    // One path element (empty for ".proto"), or the root itself.
    const std::string pb = p.PBname();
    FUZZ_CHECK(pb == "/" || pb.find('/') == std::string::npos, p.Path);
  }
  const size_t impls = idx.Implementors.size();
  FUZZ_CHECK(!quaven::NormalizePathMap("/p/q", idx.Implementors), again);
  FUZZ_CHECK(idx.Implementors.size() == impls, again);
  for (const auto& [k, v] : idx.Implementors) FUZZ_CHECK(AbsClean(v), v);
  FUZZ_CHECK(idx.Deps().size() == idx.Protos.size() + impls, again);
  return 0;
}
