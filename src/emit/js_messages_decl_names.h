// The names that the message declarations (`<name>_pb.d.ts`) give to a
// schema's fields, oneofs, extensions and files. They follow the
// declarations the reference toolchain writes, quirks included: its
// accessor names differ from those of the JavaScript it declares in a few
// corners (upper-case letters inside a name, several underscores), and the
// declarations keep its names, since a byte-identical file is the goal.
#ifndef QUAVEN_EMIT_JS_MESSAGES_DECL_NAMES_H_
#define QUAVEN_EMIT_JS_MESSAGES_DECL_NAMES_H_

#include <string>
#include <string_view>

namespace quaven::dts {

// The lower camel form of a field or oneof name: ASCII lower-cased, one
// leading '_' dropped, then every '_' and the character after it become
// that character upper-cased, left to right ("a__b" -> "a_b",
// "HTTPServer" -> "httpserver", "__proto__" -> "Proto_").
std::string CamelName(std::string_view name);

// The stem of a oneof's case enum and its getter: as CamelName, but no
// leading '_' is dropped first ("__a" -> "_a", "_a" -> "A"), then the
// first character upper-cased.
std::string OneofStem(std::string_view name);

// `s` with its first character upper-cased when that is an ASCII letter.
std::string UpperFirst(std::string_view s);

// `s` with every ASCII letter upper-cased: enum value keys, oneof case
// members.
std::string UpperAscii(std::string_view s);

// True for the words the AsObject type prefixes with "pb_" (a fixed list of
// JavaScript's reserved and formerly reserved words).
bool IsReservedObjectKey(std::string_view camel);

// The AsObject key of a singular field: CamelName, with "pb_" in front of a
// reserved word.
std::string ObjectKey(std::string_view field_name);

// The accessor stem of a field: UpperFirst(CamelName), with '$' after it
// when the accessors would shadow jspb.Message's own getExtension or
// getJsPbMessageId.
std::string AccessorStem(std::string_view field_name);

// The constant that declares an extension: its name with every '_' and the
// character after it turned into that character upper-cased; case is kept
// otherwise ("top_ext" -> "topExt", "Extension2" -> "Extension2").
std::string ExtensionName(std::string_view name);

// The namespace binding of an imported schema's module: its name without
// ".proto", with '/', '.' and '-' as '_' (the other bytes kept, even where
// that makes no identifier) and "_pb" after it ("a/b-c.v1.proto" ->
// "a_b_c_v1_pb").
std::string ModuleAlias(std::string_view file_name);

// The request by which the declarations of `from` import those of `dep`
// (both schema names relative to the include root): the runtime package's
// copy for a well-known schema, otherwise a path that climbs from `from`'s
// directory to the root ("./" at the root) and names `dep`'s module.
std::string ImportRequest(std::string_view from, std::string_view dep);

}  // namespace quaven::dts

#endif  // QUAVEN_EMIT_JS_MESSAGES_DECL_NAMES_H_
