// The accessors of one field: get, set, clear and has, the list and map
// forms, and the bytes conversions.
#include <google/protobuf/descriptor.h>

#include <string>

#include "emit/js_field_types.h"
#include "emit/js_message_parts.h"
#include "emit/js_names.h"

namespace quaven::js {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

bool IsMessage(const FD& f) { return f.cpp_type() == FD::CPPTYPE_MESSAGE; }
bool IsBytes(const FD& f) { return f.type() == FD::TYPE_BYTES; }

std::string TypeInComment(const FD& f, const pb::Descriptor& scope) {
  const std::string& package = scope.file()->package();
  if (f.type() == FD::TYPE_MESSAGE) {
    return CommentTypeName(scope.full_name(), package,
                           f.message_type()->full_name());
  }
  if (f.type() == FD::TYPE_ENUM) {
    return CommentTypeName(scope.full_name(), package,
                           f.enum_type()->full_name());
  }
  return f.type_name();
}

// The setter of a proto3 field without presence: setProto3<Kind>Field.
std::string Proto3Kind(const FD& f) {
  if (IsStringInt(f)) return "StringInt";
  switch (f.cpp_type()) {
    case FD::CPPTYPE_FLOAT:
    case FD::CPPTYPE_DOUBLE:
      return "Float";
    case FD::CPPTYPE_BOOL:
      return "Boolean";
    case FD::CPPTYPE_ENUM:
      return "Enum";
    case FD::CPPTYPE_STRING:
      return IsBytes(f) ? "Bytes" : "String";
    default:
      return "Int";
  }
}

constexpr char kAsB64[] =
    "/**\n"
    " * $comment$\n"
    " * This is a type-conversion wrapper around `get$name$()`\n"
    " * @return {$b64$}\n"
    " */\n"
    "$cls$.prototype.get$b64name$ = function() {\n"
    "  return /** @type {$b64$} */ (jspb.Message.$conv$AsB64(\n"
    "      this.get$name$()));\n"
    "};\n"
    "\n"
    "\n"
    "/**\n"
    " * $comment$\n"
    " * Note that Uint8Array is not supported on all browsers.\n"
    " * @see http://caniuse.com/Uint8Array\n"
    " * This is a type-conversion wrapper around `get$name$()`\n"
    " * @return {$u8$}\n"
    " */\n"
    "$cls$.prototype.get$u8name$ = function() {\n"
    "  return /** @type {$u8$} */ (jspb.Message.$conv$AsU8(\n"
    "      this.get$name$()));\n"
    "};\n"
    "\n"
    "\n";

constexpr char kHas[] =
    "/**\n"
    " * Returns whether this field is set.\n"
    " * @return {boolean}\n"
    " */\n"
    "$cls$.prototype.has$name$ = function() {\n"
    "  return jspb.Message.getField(this, $num$) != null;\n"
    "};\n"
    "\n"
    "\n";

constexpr char kClearList[] =
    "/**\n"
    " * Clears the list making it empty but non-null.\n"
    " * @return {!$cls$} returns this\n"
    " */\n"
    "$cls$.prototype.clear$list$ = function() {\n"
    "  return this.set$list$([]);\n"
    "};\n"
    "\n"
    "\n";

void PrintMap(Printer& p, Printer::Vars& v, const FD& f) {
  const FD& key = *f.message_type()->map_key();
  const FD& value = *f.message_type()->map_value();
  v["map"] = AccessorName(f, "Map");
  v["ktype"] = ValueType(key);
  if (IsMessage(value)) {
    const std::string type = GlobalName(value.message_type()->full_name());
    v["vtype"] = "!" + type;
    v["ctor"] = type;
  } else {
    v["vtype"] = ValueType(value);
    v["ctor"] = "null";
  }
  p.Print(
      "/**\n"
      " * $comment$\n"
      " * @param {boolean=} opt_noLazyCreate Do not create the map if\n"
      " * empty, instead returning `undefined`\n"
      " * @return {!jspb.Map<$ktype$,$vtype$>}\n"
      " */\n"
      "$cls$.prototype.get$map$ = function(opt_noLazyCreate) {\n"
      "  return /** @type {!jspb.Map<$ktype$,$vtype$>} */ (\n"
      "      jspb.Message.getMapField(this, $num$, opt_noLazyCreate,\n"
      "      $ctor$));\n"
      "};\n"
      "\n"
      "\n"
      "/**\n"
      " * Clears values from the map. The map will be non-null.\n"
      " * @return {!$cls$} returns this\n"
      " */\n"
      "$cls$.prototype.clear$map$ = function() {\n"
      "  this.get$map$().clear();\n"
      "  return this;};\n"
      "\n"
      "\n",
      v);
}

void PrintRepeatedMessage(Printer& p, Printer::Vars& v) {
  p.Print(
      "/**\n"
      " * $comment$\n"
      " * @return {!Array<!$type$>}\n"
      " */\n"
      "$cls$.prototype.get$list$ = function() {\n"
      "  return /** @type{!Array<!$type$>} */ (\n"
      "    jspb.Message.getRepeatedWrapperField(this, $ctor$, $num$));\n"
      "};\n"
      "\n"
      "\n"
      "/**\n"
      " * @param {!Array<!$type$>} value\n"
      " * @return {!$cls$} returns this\n"
      "*/\n"
      "$cls$.prototype.set$list$ = function(value) {\n"
      "  return jspb.Message.setRepeatedWrapperField(this, $num$, value);\n"
      "};\n"
      "\n"
      "\n"
      "/**\n"
      " * @param {!$type$=} opt_value\n"
      " * @param {number=} opt_index\n"
      " * @return {!$type$}\n"
      " */\n"
      "$cls$.prototype.add$name$ = function(opt_value, opt_index) {\n"
      "  return jspb.Message.addToRepeatedWrapperField(this, $num$, "
      "opt_value, $type$, opt_index);\n"
      "};\n"
      "\n"
      "\n",
      v);
  p.Print(kClearList, v);
}

void PrintRepeatedScalar(Printer& p, Printer::Vars& v, const FD& f) {
  const bool bytes = IsBytes(f);
  v["ltype"] = bytes ? "!(Array<!Uint8Array>|Array<string>)"
                     : "!Array<" + ValueType(f) + ">";
  v["etype"] = ValueType(f);
  v["flavor"] = std::string(GetterFlavor(f));
  p.Print(
      "/**\n"
      " * $comment$\n"
      " * @return {$ltype$}\n"
      " */\n"
      "$cls$.prototype.get$list$ = function() {\n"
      "  return /** @type {$ltype$} */ "
      "(jspb.Message.getRepeated$flavor$Field(this, $num$));\n"
      "};\n"
      "\n"
      "\n",
      v);
  if (bytes) {
    v["b64"] = "!Array<string>";
    v["u8"] = "!Array<!Uint8Array>";
    v["conv"] = "bytesList";
    v["b64name"] = AccessorName(f, "List_asB64");
    v["u8name"] = AccessorName(f, "List_asU8");
    Printer::Vars w = v;
    w["name"] = v["list"];
    p.Print(kAsB64, w);
  }
  p.Print(
      "/**\n"
      " * @param {$ltype$} value\n"
      " * @return {!$cls$} returns this\n"
      " */\n"
      "$cls$.prototype.set$list$ = function(value) {\n"
      "  return jspb.Message.setField(this, $num$, value || []);\n"
      "};\n"
      "\n"
      "\n"
      "/**\n"
      " * @param {$etype$} value\n"
      " * @param {number=} opt_index\n"
      " * @return {!$cls$} returns this\n"
      " */\n"
      "$cls$.prototype.add$name$ = function(value, opt_index) {\n"
      "  return jspb.Message.addToRepeatedField(this, $num$, value, "
      "opt_index);\n"
      "};\n"
      "\n"
      "\n",
      v);
  p.Print(kClearList, v);
}

void PrintMessageField(Printer& p, Printer::Vars& v, const FD& f) {
  const bool required = f.is_required();
  v["rtype"] = (required ? "!" : "?") + v["type"];
  v["ptype"] = required ? "!" + v["type"] : "?" + v["type"] + "|undefined";
  v["extra"] = required ? ", 1" : "";
  const pb::OneofDescriptor* oneof = RealOneof(f);
  v["set"] = oneof != nullptr
                 ? "setOneofWrapperField(this, " + v["num"] + ", " + v["cls"] +
                       ".oneofGroups_[" + std::to_string(oneof->index()) +
                       "], value)"
                 : "setWrapperField(this, " + v["num"] + ", value)";
  p.Print(
      "/**\n"
      " * $comment$\n"
      " * @return {$rtype$}\n"
      " */\n"
      "$cls$.prototype.get$name$ = function() {\n"
      "  return /** @type{$rtype$} */ (\n"
      "    jspb.Message.getWrapperField(this, $ctor$, $num$$extra$));\n"
      "};\n"
      "\n"
      "\n"
      "/**\n"
      " * @param {$ptype$} value\n"
      " * @return {!$cls$} returns this\n"
      "*/\n"
      "$cls$.prototype.set$name$ = function(value) {\n"
      "  return jspb.Message.$set$;\n"
      "};\n"
      "\n"
      "\n",
      v);
  if (required) {
    p.Print(
        "/**\n"
        " * Clears the field making it undefined.\n"
        " * @return {!$cls$} returns this\n"
        " */\n"
        "$cls$.prototype.clear$name$ = function() {\n"
        "  return jspb.Message.setField(this, $num$, undefined);\n"
        "};\n"
        "\n"
        "\n",
        v);
  } else {
    p.Print(
        "/**\n"
        " * Clears the message field making it undefined.\n"
        " * @return {!$cls$} returns this\n"
        " */\n"
        "$cls$.prototype.clear$name$ = function() {\n"
        "  return this.set$name$(undefined);\n"
        "};\n"
        "\n"
        "\n",
        v);
  }
  p.Print(kHas, v);
}

void PrintScalar(Printer& p, Printer::Vars& v, const FD& f) {
  v["type"] = ValueType(f);
  v["flavor"] = std::string(GetterFlavor(f));
  v["default"] = DefaultLiteral(f);
  p.Print(
      "/**\n"
      " * $comment$\n"
      " * @return {$type$}\n"
      " */\n"
      "$cls$.prototype.get$name$ = function() {\n"
      "  return /** @type {$type$} */ (jspb.Message.get$flavor$"
      "FieldWithDefault(this, $num$, $default$));\n"
      "};\n"
      "\n"
      "\n",
      v);
  if (IsBytes(f)) {
    v["b64"] = "string";
    v["u8"] = "!Uint8Array";
    v["conv"] = "bytes";
    v["b64name"] = AccessorName(f, "_asB64");
    v["u8name"] = AccessorName(f, "_asU8");
    p.Print(kAsB64, v);
  }
  const pb::OneofDescriptor* oneof = RealOneof(f);
  std::string groups;
  if (oneof != nullptr) {
    groups = v["cls"] + ".oneofGroups_[" + std::to_string(oneof->index()) + "]";
    v["set"] = "setOneofField(this, " + v["num"] + ", " + groups + ", value)";
    v["clear"] =
        "setOneofField(this, " + v["num"] + ", " + groups + ", undefined)";
  } else if (IsProto3Plain(f)) {
    v["set"] =
        "setProto3" + Proto3Kind(f) + "Field(this, " + v["num"] + ", value)";
  } else {
    v["set"] = "setField(this, " + v["num"] + ", value)";
    v["clear"] = "setField(this, " + v["num"] + ", undefined)";
  }
  p.Print(
      "/**\n"
      " * @param {$type$} value\n"
      " * @return {!$cls$} returns this\n"
      " */\n"
      "$cls$.prototype.set$name$ = function(value) {\n"
      "  return jspb.Message.$set$;\n"
      "};\n"
      "\n"
      "\n",
      v);
  if (IsProto3Plain(f)) return;
  p.Print(
      "/**\n"
      " * Clears the field making it undefined.\n"
      " * @return {!$cls$} returns this\n"
      " */\n"
      "$cls$.prototype.clear$name$ = function() {\n"
      "  return jspb.Message.$clear$;\n"
      "};\n"
      "\n"
      "\n",
      v);
  p.Print(kHas, v);
}

}  // namespace

std::string FieldComment(const FD& f) {
  const pb::Descriptor& scope = *f.containing_type();
  const std::string num = std::to_string(f.number());
  if (f.is_map()) {
    const pb::Descriptor& entry = *f.message_type();
    return "map<" + TypeInComment(*entry.map_key(), scope) + ", " +
           TypeInComment(*entry.map_value(), scope) + "> " + f.name() + " = " +
           num + ";";
  }
  const char* label = f.is_required()   ? "required"
                      : f.is_repeated() ? "repeated"
                                        : "optional";
  if (f.type() == FD::TYPE_GROUP) {
    return std::string(label) + " group " + f.message_type()->name() + " = " +
           num + ";";
  }
  return std::string(label) + " " + TypeInComment(f, scope) + " " + f.name() +
         " = " + num + ";";
}

void PrintAccessors(Printer& p, const pb::FileDescriptor& file, const FD& f) {
  Printer::Vars v = {{"cls", GlobalName(f.containing_type()->full_name())},
                     {"comment", FieldComment(f)},
                     {"num", std::to_string(JsIndex(f))},
                     {"name", AccessorName(f, "")},
                     {"list", AccessorName(f, "List")}};
  if (f.is_map()) {
    PrintMap(p, v, f);
  } else if (IsMessage(f)) {
    v["type"] = GlobalName(f.message_type()->full_name());
    v["ctor"] = TypeRef(file, *f.message_type());
    if (f.is_repeated()) {
      PrintRepeatedMessage(p, v);
    } else {
      PrintMessageField(p, v, f);
    }
  } else if (f.is_repeated()) {
    PrintRepeatedScalar(p, v, f);
  } else {
    PrintScalar(p, v, f);
  }
}

}  // namespace quaven::js
