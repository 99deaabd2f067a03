/*
 * Prints the TypeScript declarations of one schema straight from its descriptor into a single
 * Printer. Each message comes out as a class with its accessors plus a namespace of the same name,
 * which holds the AsObject type and whatever is nested in the message, so PrintMessage calls
 * itself for nested messages. The field printers decide which accessors exist, and the type
 * helpers spell the value types. One Types object is passed down to the printers that name types
 * and qualifies those from other files with the alias their import was given.
 */
#include "emit/js_messages_decl.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <string_view>

#include "emit/js_messages_decl_names.h"
#include "emit/printer.h"

namespace quaven {

namespace {

namespace pb = google::protobuf;
using dts::AccessorStem;
using dts::CamelName;
using dts::ExtensionName;
using dts::ModuleAlias;
using dts::ObjectKey;
using dts::UpperAscii;
using dts::UpperFirst;

// A type's name inside its file's module: the full name without the
// package.
template <typename D>
std::string LocalName(const D& d) {
  const std::string& pkg = d.file()->package();
  const std::string& full = d.full_name();
  // The extra 1 drops the dot: package `a.b` and full name `a.b.Outer.Inner` give substr(4),
  // `Outer.Inner`, which matches the nesting of the printed namespaces.
  return pkg.empty() ? full : full.substr(pkg.size() + 1);
}

// Names another file's type through its module's binding.
class Types {
 public:
  explicit Types(const pb::FileDescriptor& file) : file_(file) {}

  template <typename D>
  std::string Name(const D& d) const {
    // Files are told apart by descriptor address, so all descriptors have to come from one pool. A
    // type `Id` of `common/id.proto` becomes `common_id_pb.Id`.
    if (d.file() == &file_) return LocalName(d);
    return ModuleAlias(d.file()->name()) + "." + LocalName(d);
  }

  // An enum as a field's value: one of the values of its map object.
  std::string EnumValue(const pb::EnumDescriptor& e) const {
    const std::string map = Name(e) + "Map";
    // Indexing the map interface by its own keys gives the union of its member types: for `RED: 0;
    // BLUE: 2;` that is 0 | 2. The `Map` suffix must match the interface PrintEnum declares.
    return map + "[keyof " + map + "]";
  }

  // An enum as a map's value: the declarations index the enum's own
  // binding when it lives in another file.
  std::string MapEnumValue(const pb::EnumDescriptor& e) const {
    if (e.file() == &file_) return EnumValue(e);
    const std::string name = Name(e);
    return name + "[keyof " + name + "]";
  }

  // An enum as an extension's value: its map object's type in this file,
  // its binding in another.
  std::string ExtensionEnum(const pb::EnumDescriptor& e) const {
    return e.file() == &file_ ? LocalName(e) + "Map" : Name(e);
  }

 private:
  // Held by reference, so the file descriptor has to outlive this object.
  const pb::FileDescriptor& file_;
};

bool Is64Bit(pb::FieldDescriptor::CppType t) {
  return t == pb::FieldDescriptor::CPPTYPE_INT64 ||
         t == pb::FieldDescriptor::CPPTYPE_UINT64;
}

// The TypeScript type of a scalar's value; `jstype` applies to 64-bit
// numbers.
std::string ScalarType(const pb::FieldDescriptor& f, bool use_jstype) {
  // Enum and message fields would fall to the default and be called a number, so callers deal with
  // them first. Only ValueType passes use_jstype as true; a 64-bit map key, map value or extension
  // stays a number even with JS_STRING.
  switch (f.cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return "boolean";
    case pb::FieldDescriptor::CPPTYPE_STRING:
      return f.type() == pb::FieldDescriptor::TYPE_BYTES ? "Uint8Array | string"
                                                         : "string";
    default:
      if (use_jstype && Is64Bit(f.cpp_type()) &&
          f.options().jstype() == pb::FieldOptions::JS_STRING) {
        return "string";
      }
      return "number";
  }
}

bool IsBytes(const pb::FieldDescriptor& f) {
  return f.type() == pb::FieldDescriptor::TYPE_BYTES;
}

// Groups are excluded, so they go through the non-message branches of the printers below with
// `Object` as their type.
bool IsMessage(const pb::FieldDescriptor& f) {
  return f.type() == pb::FieldDescriptor::TYPE_MESSAGE;
}

// True for proto2 fields and for proto3 `optional` ones, which are declared
// as the same field of a proto2 schema is.
bool Proto2Like(const pb::FieldDescriptor& f) {
  return f.file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2 ||
         f.has_optional_keyword();
}

// The value type of a singular or repeated field's accessors. Groups are
// plain objects in the declarations.
std::string ValueType(const Types& types, const pb::FieldDescriptor& f) {
  switch (f.type()) {
    case pb::FieldDescriptor::TYPE_MESSAGE:
      return types.Name(*f.message_type());
    case pb::FieldDescriptor::TYPE_GROUP:
      return "Object";
    case pb::FieldDescriptor::TYPE_ENUM:
      return types.EnumValue(*f.enum_type());
    default:
      return ScalarType(f, true);
  }
}

// The same value in the AsObject type.
std::string ObjectValueType(const Types& types, const pb::FieldDescriptor& f) {
  if (IsMessage(f)) return types.Name(*f.message_type()) + ".AsObject";
  return ValueType(types, f);
}

std::string MapValueType(const Types& types, const pb::FieldDescriptor& v,
                         bool as_object) {
  // A value message is named as the class for the jspb.Map accessor and as its AsObject for the
  // object form. Groups need no case because a map value cannot be one.
  switch (v.type()) {
    case pb::FieldDescriptor::TYPE_MESSAGE:
      return types.Name(*v.message_type()) + (as_object ? ".AsObject" : "");
    case pb::FieldDescriptor::TYPE_ENUM:
      return types.MapEnumValue(*v.enum_type());
    default:
      return ScalarType(v, false);
  }
}

void PrintMapField(Printer& p, const Types& types,
                   const pb::FieldDescriptor& f) {
  // A map field's message type is its synthetic entry type. No setter is declared, since changes
  // go through the returned jspb.Map.
  const pb::Descriptor& entry = *f.message_type();
  p.Print(
      "get$stem$Map(): jspb.Map<$key$, $value$>;\n"
      "clear$stem$Map(): void;\n",
      {{"stem", UpperFirst(CamelName(f.name()))},
       {"key", ScalarType(*entry.map_key(), false)},
       {"value", MapValueType(types, *entry.map_value(), false)}});
}

void PrintRepeatedField(Printer& p, const Types& types,
                        const pb::FieldDescriptor& f) {
  const std::string type = ValueType(types, f);
  // AccessorStem adds a `$` to clashing names, and here only the clear method uses it: a repeated
  // field `extension` gives clearExtension$List but getExtensionList.
  Printer::Vars vars = {{"stem", UpperFirst(CamelName(f.name()))},
                        {"clear_stem", AccessorStem(f.name())},
                        {"type", type}};
  p.Print("clear$clear_stem$List(): void;\n", vars);
  p.Print("get$stem$List(): Array<$type$>;\n", vars);
  if (IsBytes(f)) {
    p.Print(
        "get$stem$List_asU8(): Array<Uint8Array>;\n"
        "get$stem$List_asB64(): Array<string>;\n",
        vars);
  }
  p.Print("set$stem$List(value: Array<$type$>): void;\n", vars);
  if (IsMessage(f)) {
    p.Print("add$stem$(value?: $type$, index?: number): $type$;\n", vars);
  } else {
    p.Print("add$stem$(value: $type$, index?: number): $type$;\n", vars);
  }
  p.Print("\n");
}

void PrintSingularField(Printer& p, const Types& types,
                        const pb::FieldDescriptor& f) {
  const bool message = IsMessage(f);
  // real_containing_oneof() ignores the synthetic oneof of a proto3 `optional` field, which
  // Proto2Like already covers. A plain proto3 scalar outside a oneof gets neither has nor clear.
  const bool presence =
      message || Proto2Like(f) || f.real_containing_oneof() != nullptr;
  const std::string type = ValueType(types, f);
  Printer::Vars vars = {{"stem", AccessorStem(f.name())},
                        {"plain_stem", UpperFirst(CamelName(f.name()))},
                        {"type", type}};
  if (presence) p.Print("has$stem$(): boolean;\nclear$stem$(): void;\n", vars);
  if (IsBytes(f)) {
    p.Print(
        "get$stem$(): $type$;\n"
        "get$plain_stem$_asU8(): Uint8Array;\n"
        "get$plain_stem$_asB64(): string;\n"
        "set$stem$(value: $type$): void;\n",
        vars);
  } else if (message) {
    // A required message is declared as always there.
    p.Print(f.is_required() ? "get$stem$(): $type$;\n"
                            : "get$stem$(): $type$ | undefined;\n",
            vars);
    p.Print("set$stem$(value?: $type$): void;\n", vars);
  } else {
    // A proto3 scalar in a oneof has a has method, yet its getter still returns the bare type,
    // because this test is narrower than `presence`.
    p.Print(Proto2Like(f) ? "get$stem$(): $type$ | undefined;\n"
                          : "get$stem$(): $type$;\n",
            vars);
    p.Print("set$stem$(value: $type$): void;\n", vars);
  }
  p.Print("\n");
}

void PrintObjectEntry(Printer& p, const Types& types,
                      const pb::FieldDescriptor& f) {
  // Maps are also repeated and so come first. The `Map` and `List` keys are built from CamelName
  // alone; only the bare key of a singular field passes through ObjectKey and its reserved-word
  // prefix.
  if (f.is_map()) {
    const pb::Descriptor& entry = *f.message_type();
    p.Print("$name$Map: Array<[$key$, $value$]>,\n",
            {{"name", CamelName(f.name())},
             {"key", ScalarType(*entry.map_key(), false)},
             {"value", MapValueType(types, *entry.map_value(), true)}});
  } else if (f.is_repeated()) {
    p.Print(
        "$name$List: Array<$type$>,\n",
        {{"name", CamelName(f.name())}, {"type", ObjectValueType(types, f)}});
  } else {
    // A message key is optional unless the field is required. A scalar key follows Proto2Like, not
    // the required label: proto2 `required int32 id` gives `id?: number`, proto3 `int32 id` gives
    // `id: number`. A bytes key is never optional.
    const bool optional =
        IsMessage(f) ? !f.is_required() : Proto2Like(f) && !IsBytes(f);
    p.Print(
        optional ? "$name$?: $type$,\n" : "$name$: $type$,\n",
        {{"name", ObjectKey(f.name())}, {"type", ObjectValueType(types, f)}});
  }
}

void PrintEnum(Printer& p, const pb::EnumDescriptor& e) {
  // The numbers are literal types of the interface, and the constant of the same base name is
  // declared to have that interface's type. EnumValue and ExtensionEnum rely on the `Map` suffix
  // used here.
  p.Print("export interface $name$Map {\n", {{"name", e.name()}});
  {
    auto indent = p.WithIndent();
    for (int i = 0; i < e.value_count(); ++i) {
      const pb::EnumValueDescriptor& v = *e.value(i);
      p.Print("$name$: $number$;\n", {{"name", UpperAscii(v.name())},
                                      {"number", std::to_string(v.number())}});
    }
  }
  p.Print("}\n\nexport const $name$: $name$Map;\n", {{"name", e.name()}});
}

// Extensions are declared two columns deeper than their scope.
void PrintExtension(Printer& p, const Types& types,
                    const pb::FieldDescriptor& f) {
  std::string type;
  switch (f.type()) {
    case pb::FieldDescriptor::TYPE_MESSAGE:
      type = types.Name(*f.message_type());
      break;
    case pb::FieldDescriptor::TYPE_GROUP:
      type = "Object";
      break;
    case pb::FieldDescriptor::TYPE_ENUM:
      type = types.ExtensionEnum(*f.enum_type());
      break;
    case pb::FieldDescriptor::TYPE_BYTES:
      type = "Uint8Array";
      break;
    default:
      type = ScalarType(f, false);
  }
  p.Print("  export const $name$: jspb.ExtensionFieldInfo<$type$>;\n",
          {{"name", ExtensionName(f.name())}, {"type", type}});
}

void PrintOneofCase(Printer& p, const pb::OneofDescriptor& o) {
  p.Print("export enum $name$Case {\n", {{"name", dts::OneofStem(o.name())}});
  {
    auto indent = p.WithIndent();
    // Zero is free for this member because field numbers start at 1. A oneof `result` with field
    // `ok = 3` gives `RESULT_NOT_SET = 0` and `OK = 3` in ResultCase.
    p.Print("$name$_NOT_SET = 0,\n", {{"name", UpperAscii(o.name())}});
    for (int i = 0; i < o.field_count(); ++i) {
      const pb::FieldDescriptor& f = *o.field(i);
      p.Print("$name$ = $number$,\n", {{"name", UpperAscii(f.name())},
                                       {"number", std::to_string(f.number())}});
    }
  }
  p.Print("}\n");
}

constexpr char kMessageStatics[] =
    "serializeBinary(): Uint8Array;\n"
    "toObject(includeInstance?: boolean): $name$.AsObject;\n"
    "static toObject(includeInstance: boolean, msg: $name$): "
    "$name$.AsObject;\n"
    "static extensions: {[key: number]: "
    "jspb.ExtensionFieldInfo<jspb.Message>};\n"
    "static extensionsBinary: {[key: number]: "
    "jspb.ExtensionFieldBinaryInfo<jspb.Message>};\n"
    "static serializeBinaryToWriter(message: $name$, writer: "
    "jspb.BinaryWriter): void;\n"
    "static deserializeBinary(bytes: Uint8Array): $name$;\n"
    "static deserializeBinaryFromReader(message: $name$, reader: "
    "jspb.BinaryReader): $name$;\n";

void PrintMessage(Printer& p, const Types& types, const pb::Descriptor& m) {
  const Printer::Vars name = {{"name", m.name()}};
  p.Print("export class $name$ extends jspb.Message {\n", name);
  {
    auto indent = p.WithIndent();
    for (int i = 0; i < m.field_count(); ++i) {
      const pb::FieldDescriptor& f = *m.field(i);
      if (f.is_map()) {
        PrintMapField(p, types, f);
      } else if (f.is_repeated()) {
        PrintRepeatedField(p, types, f);
      } else {
        PrintSingularField(p, types, f);
      }
    }
    // Descriptors list synthetic oneofs after the real ones, so indexes below
    // real_oneof_decl_count() reach just the oneofs written in the schema. The loop that prints
    // the Case enums uses the same bound, so each getter's return type exists.
    for (int i = 0; i < m.real_oneof_decl_count(); ++i) {
      const std::string stem = dts::OneofStem(m.oneof_decl(i)->name());
      p.Print("get$stem$Case(): $name$.$stem$Case;\n",
              {{"stem", stem}, {"name", m.name()}});
    }
    p.Print(kMessageStatics, name);
  }
  // TypeScript merges a class and a namespace of the same name, so nested types are reached as
  // `Outer.Inner`, the form LocalName gives.
  p.Print("}\n\nexport namespace $name$ {\n", name);
  {
    auto indent = p.WithIndent();
    p.Print("export type AsObject = {\n");
    {
      auto entries = p.WithIndent();
      for (int i = 0; i < m.field_count(); ++i) {
        PrintObjectEntry(p, types, *m.field(i));
      }
    }
    p.Print("}\n");
    for (int i = 0; i < m.nested_type_count(); ++i) {
      const pb::Descriptor& nested = *m.nested_type(i);
      // Map entry types are synthetic and already appear as jspb.Map, so they get no class and no
      // empty line.
      if (nested.options().map_entry()) continue;
      p.Print("\n");
      PrintMessage(p, types, nested);
    }
    for (int i = 0; i < m.enum_type_count(); ++i) {
      p.Print("\n");
      PrintEnum(p, *m.enum_type(i));
    }
    for (int i = 0; i < m.real_oneof_decl_count(); ++i) {
      p.Print("\n");
      PrintOneofCase(p, *m.oneof_decl(i));
    }
    for (int i = 0; i < m.extension_count(); ++i) {
      p.Print("\n");
      PrintExtension(p, types, *m.extension(i));
    }
  }
  p.Print("}\n");
}

}  // namespace

std::string EmitJsMessagesDecl(const pb::FileDescriptor& file) {
  Printer p;
  p.Print(
      "// package: $package$\n"
      "// file: $file$\n"
      "\n"
      "import * as jspb from \"google-protobuf\";\n",
      {{"package", file.package()}, {"file", file.name()}});
  // Every direct dependency is bound, whether or not a type of it is used. The alias has to come
  // from the same ModuleAlias that Types calls, or qualified names would not resolve.
  for (int i = 0; i < file.dependency_count(); ++i) {
    const std::string& dep = file.dependency(i)->name();
    p.Print("import * as $alias$ from \"$request$\";\n",
            {{"alias", ModuleAlias(dep)},
             {"request", dts::ImportRequest(file.name(), dep)}});
  }
  p.Print("\n");
  const Types types(file);
  for (int i = 0; i < file.message_type_count(); ++i) {
    PrintMessage(p, types, *file.message_type(i));
    p.Print("\n");
  }
  for (int i = 0; i < file.extension_count(); ++i) {
    PrintExtension(p, types, *file.extension(i));
    p.Print("\n");
  }
  for (int i = 0; i < file.enum_type_count(); ++i) {
    PrintEnum(p, *file.enum_type(i));
    p.Print("\n");
  }
  return p.str();
}

}  // namespace quaven
