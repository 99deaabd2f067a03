// The index loader on arbitrary bytes: an error is one line of text; a
// decoded index written back as JSON decodes to the same index, and its
// normalised paths are absolute and clean.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "input/quaven_index.h"
#include "utils/json_decode.h"
#include "utils/json_write.h"
#include "utils/path.h"

namespace {

std::string Encode(const quaven::QuavenIndex& idx) {
  auto text = [](std::string& out, const std::string& s) {
    quaven::AppendJSONString(out, s);
  };
  std::string j = "{\"name\":";
  text(j, idx.Name);
  j += ",\"protos\":[";
  for (size_t i = 0; i < idx.Protos.size(); ++i) {
    const quaven::ProtoInfo& p = idx.Protos[i];
    j += i > 0 ? ",{\"path\":" : "{\"path\":";
    text(j, p.Path);
    j += ",\"lib\":";
    text(j, p.Lib);
    j += ",\"permissions\":[";
    for (size_t k = 0; k < p.Permissions.size(); ++k) {
      if (k > 0) j += ',';
      text(j, p.Permissions[k]);
    }
    j += "]}";
  }
  j += "],\"implementors\":{";
  bool first = true;
  for (const auto& [k, v] : idx.Implementors) {
    if (!first) j += ',';
    first = false;
    text(j, k);
    j += ':';
    text(j, v);
  }
  return j + "}}";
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
