// The object form, the binary reader and writer steps of one field, and
// extension registrations.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>

#include "emit/js_field_types.h"
#include "emit/js_message_parts.h"
#include "emit/js_names.h"

namespace quaven::js {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// The C++ type covers groups as well as messages, so both take the message paths here;
// PrintReaderCase looks at type() where the two differ on the wire.
bool IsMessage(const FD& f) { return f.cpp_type() == FD::CPPTYPE_MESSAGE; }
bool IsBytes(const FD& f) { return f.type() == FD::TYPE_BYTES; }

// Whether the object form and getters fall back to a default rather than
// report an unset field as undefined.
bool ObjectUsesDefault(const FD& f) {
  if (f.has_default_value()) return true;
  if (f.file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3) return false;
  const pb::OneofDescriptor* o = f.containing_oneof();
  // A proto3 `optional` field sits alone in a synthetic oneof and reports undefined when unset. A
  // plain field, or a member of a oneof written in the schema, gets the default.
  return o == nullptr || !o->is_synthetic();
}

std::string Suffix(const FD& f) {
  // A map field is also repeated, so it has to be tested first or it would be called a list.
  if (f.is_map()) return "Map";
  return f.is_repeated() ? "List" : "";
}

// Reader and writer casts: what one value read is.
std::string ReadType(const FD& f) {
  if (IsBytes(f)) return "!Uint8Array";
  return ValueType(f);
}

// The zero test of a proto3 field without presence.
std::string NonZero(const FD& f) {
  // Such a field holds its integer as text, and a string is never strictly equal to the number 0.
  // Parsing turns "0" into 0, so it is skipped. This must precede the switch, whose default would
  // compare the text itself.
  if (IsStringInt(f)) return "parseInt(f, 10) !== 0";
  switch (f.cpp_type()) {
    case FD::CPPTYPE_BOOL:
      return "f";
    case FD::CPPTYPE_STRING:
      return "f.length > 0";
    case FD::CPPTYPE_FLOAT:
    case FD::CPPTYPE_DOUBLE:
    case FD::CPPTYPE_ENUM:
      return "f !== 0.0";
    default:
      return "f !== 0";
  }
}

}  // namespace

std::string ExtensionInfoType(const FD& ext) {
  if (IsMessage(ext)) {
    const std::string type = "!" + GlobalName(ext.message_type()->full_name());
    return ext.is_repeated() ? "!Array<" + type + ">" : type;
  }
  // A repeated bytes extension is read as either array, never a mix.
  if (ext.is_repeated() && IsBytes(ext)) {
    return "!(Array<!Uint8Array>|Array<string>)";
  }
  return ext.is_repeated() ? "!Array<" + ValueType(ext) + ">" : ValueType(ext);
}

std::string ExtensionWriter(const FD& ext) {
  // For an extension, containing_type() is the extended message rather than the scope it is
  // declared in, so the option is read from the extendee.
  if (IsMessage(ext) && !ext.is_repeated() &&
      ext.containing_type()->options().message_set_wire_format()) {
    return "writeMessageSet";
  }
  return std::string(ext.is_packed()     ? "writePacked"
                     : ext.is_repeated() ? "writeRepeated"
                                         : "write") +
         WireName(ext);
}

// The entry is an expression inside a generated function that must have `msg`, `includeInstance`
// and a scratch variable `f` in scope; entries that need a value twice assign it to `f`. Maps are
// handled before messages because a map field is itself a repeated message field.
std::string ObjectEntry(const pb::FileDescriptor& file, const FD& f) {
  const std::string key = ObjectKey(f, Suffix(f));
  const std::string num = std::to_string(JsIndex(f));
  if (f.is_map()) {
    const FD& value = *f.message_type()->map_value();
    const std::string conv =
        IsMessage(value)
            ? GlobalName(value.message_type()->full_name()) + ".toObject"
            : "undefined";
    // A missing map becomes an empty array. Message values are converted by their own toObject;
    // with undefined, jspb.Map leaves the values as they are.
    return key + ": (f = msg.get" + AccessorName(f, "Map") +
           "()) ? f.toObject(includeInstance, " + conv + ") : []";
  }
  if (IsMessage(f)) {
    const std::string type = TypeRef(file, *f.message_type());
    if (f.is_repeated()) {
      return key + ": jspb.Message.toObjectList(msg.get" +
             AccessorName(f, "List") + "(),\n    " + type +
             ".toObject, includeInstance)";
    }
    // The && passes an unset message through as it is, so toObject is called only on a message
    // that exists.
    return key + ": (f = msg.get" + AccessorName(f, "") + "()) && " + type +
           ".toObject(includeInstance, f)";
  }
  if (IsBytes(f)) {
    return key + ": msg.get" + AccessorName(f, Suffix(f) + "_asB64") + "()";
  }
  const std::string flavor(GetterFlavor(f));
  if (f.is_repeated()) {
    return key + ": (f = jspb.Message.getRepeated" + flavor + "Field(msg, " +
           num + ")) == null ? undefined : f";
  }
  if (ObjectUsesDefault(f)) {
    return key + ": jspb.Message.get" + flavor + "FieldWithDefault(msg, " +
           num + ", " + DefaultLiteral(f) + ")";
  }
  // jspb names the nullable getter getOptionalFloatingPointField, but the repeated and defaulted
  // ones only say FloatingPoint, so the flavor is changed for this call alone.
  const std::string getter =
      flavor == "FloatingPoint" ? "OptionalFloatingPoint" : flavor;
  return key + ": (f = jspb.Message.get" + getter + "Field(msg, " + num +
         ")) == null ? undefined : f";
}

void PrintReaderCase(Printer& p, const pb::FileDescriptor& file, const FD& f) {
  Printer::Vars v = {{"num", std::to_string(f.number())},
                     {"wire", WireName(f)},
                     {"name", AccessorName(f, "")},
                     {"list", AccessorName(f, "List")}};
  p.Print("    case $num$:\n", v);
  if (f.is_map()) {
    const FD& key = *f.message_type()->map_key();
    const FD& value = *f.message_type()->map_value();
    v["map"] = AccessorName(f, "Map");
    v["key"] = WireName(key);
    v["value"] = WireName(value);
    // An encoded entry may leave out its key or value; these defaults stand in for the absent
    // part.
    v["keydefault"] = DefaultLiteral(key);
    if (IsMessage(value)) {
      const std::string type = GlobalName(value.message_type()->full_name());
      v["reader"] = type + ".deserializeBinaryFromReader";
      // This text lands inside the callback's body, so a new message is made for each entry read
      // and entries never share one.
      v["valuedefault"] = "new " + type + "()";
    } else {
      v["reader"] = "null";
      v["valuedefault"] = DefaultLiteral(value);
    }
    // The getter returns the map held by the message, which the callback fills in place, so no
    // setter call follows. Each entry on the wire is one length-delimited message, hence
    // readMessage.
    p.Print(
        "      var value = msg.get$map$();\n"
        "      reader.readMessage(value, function(message, reader) {\n"
        "        jspb.Map.deserializeBinary(message, reader, "
        "jspb.BinaryReader.prototype.read$key$, "
        "jspb.BinaryReader.prototype.read$value$, $reader$, $keydefault$, "
        "$valuedefault$);\n"
        "         });\n",
        v);
  } else if (IsMessage(f)) {
    v["type"] = TypeRef(file, *f.message_type());
    v["op"] = f.is_repeated() ? "add" : "set";
    p.Print("      var value = new $type$;\n", v);
    // A group ends with a tag that repeats its field number, so readGroup needs the number; a
    // message is length-delimited and does not.
    if (f.type() == FD::TYPE_GROUP) {
      p.Print(
          "      reader.readGroup($num$, "
          "value,$type$.deserializeBinaryFromReader);\n",
          v);
    } else {
      p.Print(
          "      reader.readMessage(value,$type$.deserializeBinaryFromReader);"
          "\n",
          v);
    }
    p.Print("      msg.$op$$name$(value);\n", v);
  } else if (f.is_packed()) {
    v["type"] = ReadType(f);
    p.Print(
        "      var value = /** @type {!Array<$type$>} */ "
        "(reader.readPacked$wire$());\n"
        "      msg.set$list$(value);\n",
        v);
  } else {
    v["type"] = ReadType(f);
    v["op"] = f.is_repeated() ? "add" : "set";
    p.Print(
        "      var value = /** @type {$type$} */ (reader.read$wire$());\n"
        "      msg.$op$$name$(value);\n",
        v);
  }
  p.Print("      break;\n");
}

// Apart from maps, each branch only fills in how to get the value, when to write it and which
// writer method to call; the shared template at the end prints the step.
void PrintWriterStep(Printer& p, const pb::FileDescriptor& file, const FD& f) {
  Printer::Vars v = {{"num", std::to_string(f.number())},
                     {"wire", WireName(f)}};
  if (f.is_map()) {
    const FD& key = *f.message_type()->map_key();
    const FD& value = *f.message_type()->map_value();
    v["map"] = AccessorName(f, "Map");
    v["key"] = WireName(key);
    v["value"] = WireName(value);
    v["writer"] = IsMessage(value)
                      ? ", " + GlobalName(value.message_type()->full_name()) +
                            ".serializeBinaryToWriter"
                      : "";
    // Passing true asks the getter not to create a missing map, so serializing leaves the message
    // as it was; `f &&` then covers the absent map.
    p.Print(
        "  f = message.get$map$(true);\n"
        "  if (f && f.getLength() > 0) {\n"
        "    f.serializeBinary($num$, writer, "
        "jspb.BinaryWriter.prototype.write$key$, "
        "jspb.BinaryWriter.prototype.write$value$$writer$);\n"
        "  }\n",
        v);
    return;
  }
  // Repeated messages come this way too, since this branch precedes the message test. An empty
  // list writes nothing.
  if (f.is_repeated()) {
    v["get"] = "message.get" +
               AccessorName(f, IsBytes(f) ? "List_asU8" : "List") + "()";
    v["cond"] = "f.length > 0";
    v["call"] = (f.is_packed() ? "writePacked" : "writeRepeated") + WireName(f);
  } else if (IsMessage(f)) {
    v["get"] = "message.get" + AccessorName(f, "") + "()";
    v["cond"] = "f != null";
    v["call"] = "write" + WireName(f);
  } else if (HasPresence(f)) {
    // The raw field is read because the accessor may substitute a default for an unset field. A
    // proto2 int32 set to 0 passes `0 != null` and is written, while an unset one gives null or
    // undefined and is skipped.
    v["get"] = "/** @type {" + ValueType(f) +
               "} */ (jspb.Message.getField(message, " +
               std::to_string(JsIndex(f)) + "))";
    v["cond"] = "f != null";
    v["call"] = "write" + WireName(f);
  } else {
    v["get"] =
        "message.get" + AccessorName(f, IsBytes(f) ? "_asU8" : "") + "()";
    v["cond"] = NonZero(f);
    v["call"] = "write" + WireName(f);
  }
  p.Print(
      "  f = $get$;\n"
      "  if ($cond$) {\n"
      "    writer.$call$(\n"
      "      $num$,\n",
      v);
  if (IsMessage(f)) {
    v["type"] = TypeRef(file, *f.message_type());
    p.Print(
        "      f,\n"
        "      $type$.serializeBinaryToWriter\n",
        v);
  } else {
    p.Print("      f\n");
  }
  p.Print("    );\n  }\n");
}

void PrintExtension(Printer& p, const pb::FileDescriptor& file, const FD& ext) {
  const std::string name = ExtensionName(ext);
  std::string scope;
  // An extension declared inside a message becomes a property of that message's class; one at file
  // level hangs off the package object, or off `proto` when there is no package.
  if (ext.extension_scope() != nullptr) {
    scope = GlobalName(ext.extension_scope()->full_name());
  } else {
    scope = ext.file()->package().empty() ? "proto"
                                          : GlobalName(ext.file()->package());
  }
  Printer::Vars v = {
      {"name", name},
      {"full", scope + "." + name},
      {"num", std::to_string(ext.number())},
      {"type", ExtensionInfoType(ext)},
      {"repeated", ext.is_repeated() ? "1" : "0"},
      {"packed", ext.is_packed() ? "true" : "false"},
      {"extendee", TypeRef(file, *ext.containing_type())},
      {"read",
       std::string(ext.is_packed() ? "readPacked" : "read") + WireName(ext)},
      {"write", ExtensionWriter(ext)}};
  if (IsMessage(ext)) {
    const std::string type = TypeRef(file, *ext.message_type());
    v["ctor"] = type;
    v["toobject"] = type + ".toObject";
    v["writer"] = type + ".serializeBinaryToWriter";
    v["reader"] = type + ".deserializeBinaryFromReader";
  } else {
    v["ctor"] = "null";
    v["toobject"] = "null";
    v["writer"] = "undefined";
    v["reader"] = "undefined";
  }
  // The info object must be assigned before the two registrations, which both refer to it by its
  // full name. extensionsBinary serves the binary reader and writer, extensions the object form.
  p.Print(
      "\n"
      "/**\n"
      " * A tuple of {field number, class constructor} for the extension\n"
      " * field named `$name$`.\n"
      " * @type {!jspb.ExtensionFieldInfo<$type$>}\n"
      " */\n"
      "$full$ = new jspb.ExtensionFieldInfo(\n"
      "    $num$,\n"
      "    {$name$: 0},\n"
      "    $ctor$,\n"
      "     /** @type {?function((boolean|undefined),!jspb.Message=): "
      "!Object} */ (\n"
      "         $toobject$),\n"
      "    $repeated$);\n"
      "\n"
      "$extendee$.extensionsBinary[$num$] = new "
      "jspb.ExtensionFieldBinaryInfo(\n"
      "    $full$,\n"
      "    jspb.BinaryReader.prototype.$read$,\n"
      "    jspb.BinaryWriter.prototype.$write$,\n"
      "    $writer$,\n"
      "    $reader$,\n"
      "    $packed$);\n"
      "// This registers the extension field with the extended class, so "
      "that\n"
      "// toObject() will function correctly.\n"
      "$extendee$.extensions[$num$] = $full$;\n"
      "\n",
      v);
}

}  // namespace quaven::js
