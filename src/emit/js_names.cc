/*
 * Turns protobuf descriptor names into the identifiers, object keys, module paths and type
 * references used in generated JavaScript. Field names are first split into lowercase words, then
 * joined again in camel case, and accessor names and object keys each add their own suffix and
 * collision handling. Type references depend on which file declares the type: local ones hang off
 * the global proto object, imported ones go through the alias of the required module. The
 * functions keep no state, so they can be called in any order.
 */
#include "emit/js_names.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <iterator>

#include "emit/js_text.h"

namespace quaven::js {

namespace pb = google::protobuf;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }


// Accessor stems that would shadow the runtime message class's methods.
constexpr std::string_view kShadowing[] = {"Extension", "JsPbMessageId"};

std::string StripProto(std::string_view name) {
  if (name.size() >= 6 && name.substr(name.size() - 6) == ".proto") {
    name.remove_suffix(6);
  }
  return std::string(name);
}

// The name below the package: "pkg.Outer.Inner" -> "Outer.Inner".
std::string WithinPackage(std::string_view full, std::string_view package) {
  // The dot check stops package "lay" from matching inside "layer.D"; a name outside the package
  // comes back whole.
  if (!package.empty() && full.size() > package.size() &&
      full.substr(0, package.size()) == package &&
      full[package.size()] == '.') {
    return std::string(full.substr(package.size() + 1));
  }
  return std::string(full);
}

}  // namespace

std::vector<std::string> LowerUnderscoreWords(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : name) {
    if (c == '_') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word
      // starts.
      word.clear();
    } else {
      word.push_back(Lower(c));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> UpperCamelWords(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : name) {
    // Each capital starts a word, so "HTTPReq" gives h, t, t, p, req, and UpperCamel restores the
    // original spelling.
    if (c >= 'A' && c <= 'Z' && !word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    word.push_back(Lower(c));
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string UpperCamel(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    // Indexing the first character relies on words being non-empty, which both splitters ensure by
    // dropping empty ones.
    out += Upper(w[0]);
    out.append(w, 1);
  }
  return out;
}

std::string LowerCamel(const std::vector<std::string>& words) {
  std::string out = UpperCamel(words);
  if (!out.empty()) out[0] = Lower(out[0]);
  return out;
}

std::vector<std::string> FieldWords(const pb::FieldDescriptor& f) {
  // A group takes its words from its message type, whose name keeps the capitals: "MyGrp" gives
  // my, grp.
  if (f.type() == pb::FieldDescriptor::TYPE_GROUP) {
    return UpperCamelWords(f.message_type()->name());
  }
  return LowerUnderscoreWords(f.name());
}

std::string AccessorName(const pb::FieldDescriptor& f,
                         std::string_view suffix) {
  std::string name = UpperCamel(FieldWords(f));
  name += suffix;
  // The suffix is already attached here, so "Extension" becomes "Extension$" while "ExtensionList"
  // stays as it is.
  if (std::find(std::begin(kShadowing), std::end(kShadowing), name) !=
      std::end(kShadowing)) {
    name += '$';
  }
  return name;
}

bool IsObjectKeyReserved(std::string_view lowered) {
  return js::IsOldReservedWord(lowered);
}

std::string ObjectKey(const pb::FieldDescriptor& f, std::string_view suffix) {
  std::string key = LowerCamel(FieldWords(f));
  key += suffix;
  // The check also sees the suffix: a singular field "class" becomes "pb_class", but a repeated
  // one is tested as "classList".
  if (IsObjectKeyReserved(key)) key = "pb_" + key;
  return key;
}

std::string ExtensionName(const pb::FieldDescriptor& f) {
  return ObjectKey(f, f.is_repeated() ? "List" : "");
}

std::string ModuleAlias(std::string_view proto_name) {
  std::string alias = StripProto(proto_name);
  for (char& c : alias) {
    if (c == '/' || c == '.') c = '_';
    // A dash is not legal in a JavaScript identifier, so "lay/dep-1.proto" becomes "lay_dep$1_pb";
    // RequirePath keeps the dash because it names a real file.
    if (c == '-') c = '$';
  }
  return alias + "_pb";
}

std::string RequirePath(std::string_view from, std::string_view dep) {
  if (dep.substr(0, 16) == "google/protobuf/") {
    return "google-protobuf/" + StripProto(dep) + "_pb.js";
  }
  std::string up;
  for (char c : from) {
    // One step up per directory of the importing file: from "a/b/x.proto", "lay/dep-1.proto" is
    // reached as "../../lay/dep-1_pb.js".
    if (c == '/') up += "../";
  }
  if (up.empty()) up = "./";
  return up + StripProto(dep) + "_pb.js";
}

std::string GlobalName(std::string_view full_name) {
  return "proto." + std::string(full_name);
}

std::string TypeRef(const pb::FileDescriptor& file,
                    const pb::Descriptor& type) {
  // Files are compared by address, so both descriptors must come from the same pool.
  if (type.file() == &file) return GlobalName(type.full_name());
  return ModuleAlias(type.file()->name()) + "." +
         WithinPackage(type.full_name(), type.file()->package());
}

std::string TypeRef(const pb::FileDescriptor& file,
                    const pb::EnumDescriptor& type) {
  if (type.file() == &file) return GlobalName(type.full_name());
  return ModuleAlias(type.file()->name()) + "." +
         WithinPackage(type.full_name(), type.file()->package());
}

// Shortens a type name against the innermost enclosing scope that prefixes it. With scope "a.b.Z"
// and package "a.b", "a.b.Z.K" gives "K", "a.b.A" gives "A" after one step outwards, and "lay.D"
// stays whole.
std::string CommentTypeName(std::string_view scope, std::string_view package,
                            std::string_view type_full_name) {
  const std::string_view t = type_full_name;
  // Scopes from the message outwards, down to the package.
  std::string_view s = scope;
  while (true) {
    const bool within_package =
        package.empty() || s == package ||
        (s.size() > package.size() && s.substr(0, package.size()) == package &&
         s[package.size()] == '.');
    if (!within_package) break;
    // Reached only with an empty package, once every enclosing scope has been tried.
    if (s.empty()) return std::string(t);
    if (t.size() > s.size() && t.substr(0, s.size()) == s &&
        t[s.size()] == '.') {
      return std::string(t.substr(s.size() + 1));
    }
    if (s == package) break;
    const size_t dot = s.rfind('.');
    s = dot == std::string_view::npos ? std::string_view() : s.substr(0, dot);
  }
  return std::string(t);
}

}  // namespace quaven::js
