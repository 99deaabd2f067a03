/*
 * Turns schema names into the identifiers and module paths used in the TypeScript declarations, by
 * plain ASCII string work. CamelName is the base for ObjectKey and AccessorStem, which add a
 * prefix or a suffix to names that would clash. ModuleAlias and ImportRequest both start from a
 * file name without its `.proto`, one for the import's binding and one for its path.
 */
#include "emit/js_messages_decl_names.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "emit/js_text.h"
#include "plan/output_names.h"

namespace quaven::dts {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// "_x" -> "X", scanning left to right without overlap; a trailing '_'
// stays.
std::string JoinUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Each underscore swallows the next character: `foo_bar` gives `fooBar`, and `a__b` gives
    // `a_b`.
    if (s[i] == '_' && i + 1 < s.size()) {
      out.push_back(Upper(s[++i]));
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}



}  // namespace

std::string CamelName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = Lower(c);
  std::string_view s = lower;
  // Without this, `_foo_bar` would become `FooBar` instead of `fooBar`.
  if (!s.empty() && s.front() == '_') s.remove_prefix(1);
  return JoinUnderscores(s);
}

std::string OneofStem(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = Lower(c);
  return UpperFirst(JoinUnderscores(lower));
}

std::string UpperFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty()) out[0] = Upper(out[0]);
  return out;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

bool IsReservedObjectKey(std::string_view camel) {
  return js::IsOldReservedWord(camel);
}

std::string ObjectKey(std::string_view field_name) {
  std::string camel = CamelName(field_name);
  return IsReservedObjectKey(camel) ? "pb_" + camel : camel;
}

std::string AccessorStem(std::string_view field_name) {
  const std::string camel = CamelName(field_name);
  std::string stem = UpperFirst(camel);
  // jspb.Message already has getExtension and getJsPbMessageId, so these names are set apart.
  if (camel == "extension" || camel == "jsPbMessageId") stem += '$';
  return stem;
}

std::string ExtensionName(std::string_view name) {
  // The case is kept: `My_ext` gives `MyExt`, not `myExt`.
  return JoinUnderscores(name);
}

std::string ModuleAlias(std::string_view file_name) {
  std::string_view base = file_name;
  if (base.ends_with(".proto")) base.remove_suffix(6);
  std::string out(base);
  for (char& c : out) {
    if (c == '/' || c == '.' || c == '-') c = '_';
  }
  return out + "_pb";
}

std::string ImportRequest(std::string_view from, std::string_view dep) {
  std::string_view base = dep;
  if (base.ends_with(".proto")) base.remove_suffix(6);
  if (names::IsWellKnownSchema(dep)) {
    return "google-protobuf/" + std::string(base) + "_pb";
  }
  // One `../` per directory: from `a/b/c.proto`, `x/y.proto` becomes `../../x/y_pb`.
  const size_t depth = std::count(from.begin(), from.end(), '/');
  std::string out;
  if (depth == 0) out = "./";
  for (size_t i = 0; i < depth; ++i) out += "../";
  return out + std::string(base) + "_pb";
}

}  // namespace quaven::dts
