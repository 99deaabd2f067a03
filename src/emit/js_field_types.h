// What a field's type and syntax decide in the message-class module: type
// annotations, reader and writer method names, default literals, and
// whether the field keeps presence.
#ifndef QUAVEN_EMIT_JS_FIELD_TYPES_H_
#define QUAVEN_EMIT_JS_FIELD_TYPES_H_

#include <string>
#include <string_view>

namespace google::protobuf {
class FieldDescriptor;
class OneofDescriptor;
}  // namespace google::protobuf

namespace quaven::js {

// A 64-bit integer field that the runtime keeps as a decimal string.
bool IsStringInt(const google::protobuf::FieldDescriptor& f);

// True when a field that is not repeated tells set from unset: every
// field of a proto2 schema, message fields, oneof members and proto3
// `optional` fields. A proto3 `optional` field reads as a proto2 one.
bool HasPresence(const google::protobuf::FieldDescriptor& f);

// The field's index in the runtime's array form: its number, less the
// number of the group field when it is a field of a nested group.
int JsIndex(const google::protobuf::FieldDescriptor& f);

// True for proto3 fields without presence, whose setters drop zero values.
bool IsProto3Plain(const google::protobuf::FieldDescriptor& f);

// The member of a real (not synthetic) oneof, or null.
const google::protobuf::OneofDescriptor* RealOneof(
    const google::protobuf::FieldDescriptor& f);

// The annotation of one value: "number", "string", "boolean",
// "!(string|Uint8Array)", "!proto.pkg.Enum", or "proto.pkg.Msg" (no
// nullability mark: callers add it).
std::string ValueType(const google::protobuf::FieldDescriptor& f);

// The reader's and writer's method stem: "Int32", "Int64String",
// "Message", "Group", ...
std::string WireName(const google::protobuf::FieldDescriptor& f);

// "FloatingPoint", "Boolean" or "": the runtime getter family.
std::string_view GetterFlavor(const google::protobuf::FieldDescriptor& f);

// The default as a literal: the schema's default when it gives one,
// else the type's zero ("0", "0.0", "false", "\"\"", the first enum value).
std::string DefaultLiteral(const google::protobuf::FieldDescriptor& f);

// A double as the literal of a default: the shortest form that reads back
// the same, "Infinity", "-Infinity", "NaN", with ".0" on whole numbers and
// "1.0E300" for exponents.
std::string DoubleLiteral(double v);
std::string FloatLiteral(float v);

// A string default as the body of a double-quoted literal: quotes, '<',
// '>', '&', '=' and control bytes as escapes, code points above U+007E as
// \xhh or \uhhhh; text stops at invalid UTF-8 or a code point above U+FFFF.
std::string StringLiteralBody(std::string_view utf8);

// Base64 with padding, bytes read as signed: the literal of a bytes
// default.
std::string Base64(std::string_view bytes);

}  // namespace quaven::js

#endif  // QUAVEN_EMIT_JS_FIELD_TYPES_H_
