// Names in the message-class module: the words a field's name splits into,
// the accessor and object-form names made of them, module aliases and
// require paths, and the type names the accessor comments show.
#ifndef QUAVEN_EMIT_JS_NAMES_H_
#define QUAVEN_EMIT_JS_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf {
class Descriptor;
class EnumDescriptor;
class FieldDescriptor;
class FileDescriptor;
}  // namespace google::protobuf

namespace quaven::js {

// "foo_barBaz" -> {"foo", "barbaz"}: split at '_', lower-cased, empty
// words dropped.
std::vector<std::string> LowerUnderscoreWords(std::string_view name);

// "ExtG" -> {"ext", "g"}: a new word at every capital, lower-cased.
std::vector<std::string> UpperCamelWords(std::string_view name);

// {"ext", "g"} -> "ExtG" and "extG".
std::string UpperCamel(const std::vector<std::string>& words);
std::string LowerCamel(const std::vector<std::string>& words);

// The words of a field's name: a group takes its type's name, whose
// capitals start words; any other field its own lower_underscore name.
std::vector<std::string> FieldWords(const google::protobuf::FieldDescriptor& f);

// The accessor stem: UpperCamel of the words plus `suffix` ("List",
// "Map" or ""), with '$' after it when the result would shadow a method of
// the runtime's message class (getExtension, getJsPbMessageId).
std::string AccessorName(const google::protobuf::FieldDescriptor& f,
                         std::string_view suffix);

// The object-form key: LowerCamel of the words plus `suffix`, with "pb_"
// in front when the lower-cased name is a reserved word.
std::string ObjectKey(const google::protobuf::FieldDescriptor& f,
                      std::string_view suffix);

// An extension's name in its scope: its object-form key, "List" after it
// when repeated.
std::string ExtensionName(const google::protobuf::FieldDescriptor& f);

// True for the reserved words that object-form keys may not be.
bool IsObjectKeyReserved(std::string_view lowered);

// The variable an imported schema's module is bound to, '/' and '.' as
// '_', '-' as '$': "google/protobuf/timestamp.proto" ->
// "google_protobuf_timestamp_pb".
std::string ModuleAlias(std::string_view proto_name);

// The request of `dep` as required from `from`: the runtime package's copy
// for every schema under google/protobuf/, else a path that climbs from
// `from`'s directory to the root ("./" at the root).
std::string RequirePath(std::string_view from, std::string_view dep);

// "proto." + the full name: the type's global name.
std::string GlobalName(std::string_view full_name);

// A message or enum as code refers to it from `file`: its global name
// when defined there, else the alias of its file's module and its name
// within the package.
std::string TypeRef(const google::protobuf::FileDescriptor& file,
                    const google::protobuf::Descriptor& type);
std::string TypeRef(const google::protobuf::FileDescriptor& file,
                    const google::protobuf::EnumDescriptor& type);

// A type's name as the comment above a field's accessors shows it, seen
// from `scope` (the message holding the field): relative to the closest
// enclosing scope within the package that holds it, else the full name.
std::string CommentTypeName(std::string_view scope, std::string_view package,
                            std::string_view type_full_name);

}  // namespace quaven::js

#endif  // QUAVEN_EMIT_JS_NAMES_H_
