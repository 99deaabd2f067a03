#include "emit/js_messages.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_test_util.h"

namespace quaven {
namespace {

using testing::Schema;
using testing::SchemaFiles;

// Expected texts below are what the toolchain writes for the same schemas.

constexpr char kTimestamp[] = R"(syntax = "proto3";
package google.protobuf;
message Timestamp { int64 seconds = 1; int32 nanos = 2; }
)";

constexpr char kDep[] = R"(syntax = "proto3";
package lay;
message D {}
)";

constexpr char kImporter[] = R"(syntax = "proto3";
package a.b;
import "google/protobuf/timestamp.proto";
import "lay/dep-1.proto";
message Z { google.protobuf.Timestamp t = 1; lay.D d = 2; repeated lay.D ds = 3; map<string, lay.D> m = 4; oneof k { string s = 5; lay.D od = 6; } }
message A { message N { enum In { I = 0; } } }
)";

constexpr char kProto3[] = R"(syntax = "proto3";
package t;
message F {
  int64 s = 1 [jstype = JS_STRING];
  bytes by = 2;
  Kind k = 3;
  repeated bytes rb = 4;
  repeated float rf = 5;
  repeated sint64 rs = 6 [packed = false];
  double d = 7;
  bool flag = 8;
  string str = 9;
  enum Kind { KIND_ZERO = 0; }
}
)";

constexpr char kProto2[] = R"(syntax = "proto2";
package t2;
message G {
  optional double d = 1 [default = 1e300];
  optional float f = 2 [default = -0.5];
  optional uint64 u = 3 [default = 18446744073709551615];
  optional string s = 4 [default = "q\"<\u00e9\u20ac\n"];
  optional bytes b = 5 [default = "\xc3\xa9"];
  optional bool flag = 6;
  optional double dz = 7;
  optional E e = 8;
  required G m = 9;
  optional group Grp = 10 { optional int32 inner = 12; }
  extensions 100 to 200;
}
enum E { E_ONE = 1; }
extend G { repeated int32 packed_ext = 100 [packed = true]; optional G class = 101; }
)";

std::string Emit(const SchemaFiles& files) {
  Schema schema(files);
  return schema.fd() == nullptr ? "" : EmitJsMessages(*schema.fd());
}

std::string EmitImporter() {
  return Emit({{"google/protobuf/timestamp.proto", kTimestamp},
               {"lay/dep-1.proto", kDep},
               {"a/b/x.proto", kImporter}});
}

// Every expected block must occur in `out` as it stands.
void ExpectBlocks(const std::string& out,
                  const std::vector<std::string>& blocks) {
  for (const std::string& block : blocks) {
    EXPECT_NE(out.find(block), std::string::npos) << "missing:\n" << block;
  }
}

TEST(JsMessagesTest, EnumOnlySchemaIsTheWholeModule) {
  EXPECT_EQ(Emit({{"lay/one.proto",
                   "syntax = \"proto3\";\npackage lay;\n"
                   "enum E { A = 0; b_two = 2; }\n"}}),
            R"(// source: lay/one.proto
/**
 * @fileoverview
 * @enhanceable
 * @suppress {messageConventions} JS Compiler reports an error if a variable or
 *     field starts with 'MSG_' and isn't a translatable message.
 * @public
 */
// GENERATED CODE -- DO NOT EDIT!

var jspb = require('google-protobuf');
var goog = jspb;
var global = Function('return this')();

goog.exportSymbol('proto.lay.E', null, global);
/**
 * @enum {number}
 */
proto.lay.E = {
  A: 0,
  B_TWO: 2
};

goog.object.extend(exports, proto.lay);
)");
}

TEST(JsMessagesTest, NothingToExportEndsAfterThePrologue) {
  const std::string out =
      Emit({{"empty.proto", "syntax = \"proto3\";\npackage e;\n"}});
  EXPECT_TRUE(out.ends_with("var global = Function('return this')();\n\n"))
      << out;
}

TEST(JsMessagesTest, RequiresImportsAndExportsSortedSymbols) {
  ExpectBlocks(EmitImporter(), {R"(var global = Function('return this')();

var google_protobuf_timestamp_pb = require('google-protobuf/google/protobuf/timestamp_pb.js');
goog.object.extend(proto, google_protobuf_timestamp_pb);
var lay_dep$1_pb = require('../../lay/dep-1_pb.js');
goog.object.extend(proto, lay_dep$1_pb);
goog.exportSymbol('proto.a.b.A', null, global);
goog.exportSymbol('proto.a.b.A.N', null, global);
goog.exportSymbol('proto.a.b.A.N.In', null, global);
goog.exportSymbol('proto.a.b.Z', null, global);
goog.exportSymbol('proto.a.b.Z.KCase', null, global);
/**
)"});
}

TEST(JsMessagesTest, SectionsJoinWithTheToolchainsBlankLines) {
  ExpectBlocks(
      EmitImporter(),
      {// The last constructor, then the first message's field info.
       R"(  proto.a.b.A.N.displayName = 'proto.a.b.A.N';
}

/**
 * List of repeated fields within this message type.
 * @private {!Array<number>}
 * @const
 */
proto.a.b.Z.repeatedFields_ = [3];

/**
 * Oneof group definitions)",
       // A writer, a nested enum, the end of the module.
       R"(proto.a.b.A.N.serializeBinaryToWriter = function(message, writer) {
  var f = undefined;
};


/**
 * @enum {number}
 */
proto.a.b.A.N.In = {
  I: 0
};

goog.object.extend(exports, proto.a.b);
)"});
}

TEST(JsMessagesTest, ImportedTypesGoThroughTheirModuleExceptInMaps) {
  ExpectBlocks(EmitImporter(), {
                                   R"(  var f, obj = {
    t: (f = msg.getT()) && google_protobuf_timestamp_pb.Timestamp.toObject(includeInstance, f),
    d: (f = msg.getD()) && lay_dep$1_pb.D.toObject(includeInstance, f),
    dsList: jspb.Message.toObjectList(msg.getDsList(),
    lay_dep$1_pb.D.toObject, includeInstance),
    mMap: (f = msg.getMMap()) ? f.toObject(includeInstance, proto.lay.D.toObject) : [],
    s: jspb.Message.getFieldWithDefault(msg, 5, ""),
    od: (f = msg.getOd()) && lay_dep$1_pb.D.toObject(includeInstance, f)
  };
)",
                                   R"(/**
 * map<string, lay.D> m = 4;
 * @param {boolean=} opt_noLazyCreate Do not create the map if
 * empty, instead returning `undefined`
 * @return {!jspb.Map<string,!proto.lay.D>}
 */
proto.a.b.Z.prototype.getMMap = function(opt_noLazyCreate) {
  return /** @type {!jspb.Map<string,!proto.lay.D>} */ (
      jspb.Message.getMapField(this, 4, opt_noLazyCreate,
      proto.lay.D));
};
)",
                                   R"(/**
 * @param {?proto.lay.D|undefined} value
 * @return {!proto.a.b.Z} returns this
*/
proto.a.b.Z.prototype.setOd = function(value) {
  return jspb.Message.setOneofWrapperField(this, 6, proto.a.b.Z.oneofGroups_[0], value);
};
)"});
}

TEST(JsMessagesTest, Proto3AccessorsReaderAndWriter) {
  ExpectBlocks(Emit({{"p3.proto", kProto3}}),
               {
                   R"(/**
 * optional int64 s = 1;
 * @return {string}
 */
proto.t.F.prototype.getS = function() {
  return /** @type {string} */ (jspb.Message.getFieldWithDefault(this, 1, "0"));
};
)",
                   R"(/**
 * optional bytes by = 2;
 * Note that Uint8Array is not supported on all browsers.
 * @see http://caniuse.com/Uint8Array
 * This is a type-conversion wrapper around `getBy()`
 * @return {!Uint8Array}
 */
proto.t.F.prototype.getBy_asU8 = function() {
  return /** @type {!Uint8Array} */ (jspb.Message.bytesAsU8(
      this.getBy()));
};
)",
                   R"(/**
 * @param {!proto.t.F.Kind} value
 * @return {!proto.t.F} returns this
 */
proto.t.F.prototype.setK = function(value) {
  return jspb.Message.setProto3EnumField(this, 3, value);
};
)",
                   R"(/**
 * repeated bytes rb = 4;
 * @return {!(Array<!Uint8Array>|Array<string>)}
 */
proto.t.F.prototype.getRbList = function() {
  return /** @type {!(Array<!Uint8Array>|Array<string>)} */ (jspb.Message.getRepeatedField(this, 4));
};
)",
                   R"(/**
 * @param {number} value
 * @param {number=} opt_index
 * @return {!proto.t.F} returns this
 */
proto.t.F.prototype.addRs = function(value, opt_index) {
  return jspb.Message.addToRepeatedField(this, 6, value, opt_index);
};
)",
                   R"(    case 4:
      var value = /** @type {!Uint8Array} */ (reader.readBytes());
      msg.addRb(value);
      break;
    case 5:
      var value = /** @type {!Array<number>} */ (reader.readPackedFloat());
      msg.setRfList(value);
      break;
    case 6:
      var value = /** @type {number} */ (reader.readSint64());
      msg.addRs(value);
      break;
)",
                   R"(  var f = undefined;
  f = message.getS();
  if (parseInt(f, 10) !== 0) {
    writer.writeInt64String(
      1,
      f
    );
  }
  f = message.getBy_asU8();
  if (f.length > 0) {
    writer.writeBytes(
      2,
      f
    );
  }
)",
                   R"(  f = message.getRsList();
  if (f.length > 0) {
    writer.writeRepeatedSint64(
      6,
      f
    );
  }
)",
                   // A nested enum sits between the writer and the accessors.
                   R"(};


/**
 * @enum {number}
 */
proto.t.F.Kind = {
  KIND_ZERO: 0
};

/**
 * optional int64 s = 1;)"});
}

TEST(JsMessagesTest, Proto2DefaultsRequiredGroupsAndExtensions) {
  ExpectBlocks(
      Emit({{"p2.proto", kProto2}}),
      {
          R"(goog.exportSymbol('proto.t2.E', null, global);
goog.exportSymbol('proto.t2.G', null, global);
goog.exportSymbol('proto.t2.G.Grp', null, global);
goog.exportSymbol('proto.t2.packedExtList', null, global);
goog.exportSymbol('proto.t2.pb_class', null, global);
)",
          "  jspb.Message.initialize(this, opt_data, 0, 11, null, null);\n",
          R"(  var f, obj = {
    d: jspb.Message.getFloatingPointFieldWithDefault(msg, 1, 1.0E300),
    f: jspb.Message.getFloatingPointFieldWithDefault(msg, 2, -0.5),
    u: jspb.Message.getFieldWithDefault(msg, 3, -1),
    s: jspb.Message.getFieldWithDefault(msg, 4, "q\x22\x3c\xe9\u20ac\n"),
    b: msg.getB_asB64(),
    flag: (f = jspb.Message.getBooleanField(msg, 6)) == null ? undefined : f,
    dz: (f = jspb.Message.getOptionalFloatingPointField(msg, 7)) == null ? undefined : f,
    e: (f = jspb.Message.getField(msg, 8)) == null ? undefined : f,
    m: (f = msg.getM()) && proto.t2.G.toObject(includeInstance, f),
    grp: (f = msg.getGrp()) && proto.t2.G.Grp.toObject(includeInstance, f)
  };

  jspb.Message.toObjectExtension(/** @type {!jspb.Message} */ (msg), obj,
      proto.t2.G.extensions, proto.t2.G.prototype.getExtension,
      includeInstance);
)",
          // A group's fields are indexed from the group field's number.
          R"(/**
 * optional int32 inner = 12;
 * @return {number}
 */
proto.t2.G.Grp.prototype.getInner = function() {
  return /** @type {number} */ (jspb.Message.getFieldWithDefault(this, 2, 0));
};
)",
          R"(/**
 * required G m = 9;
 * @return {!proto.t2.G}
 */
proto.t2.G.prototype.getM = function() {
  return /** @type{!proto.t2.G} */ (
    jspb.Message.getWrapperField(this, proto.t2.G, 9, 1));
};
)",
          R"(/**
 * A tuple of {field number, class constructor} for the extension
 * field named `pb_class`.
 * @type {!jspb.ExtensionFieldInfo<!proto.t2.G>}
 */
proto.t2.pb_class = new jspb.ExtensionFieldInfo(
    101,
    {pb_class: 0},
    proto.t2.G,
     /** @type {?function((boolean|undefined),!jspb.Message=): !Object} */ (
         proto.t2.G.toObject),
    0);

proto.t2.G.extensionsBinary[101] = new jspb.ExtensionFieldBinaryInfo(
    proto.t2.pb_class,
    jspb.BinaryReader.prototype.readMessage,
    jspb.BinaryWriter.prototype.writeMessage,
    proto.t2.G.serializeBinaryToWriter,
    proto.t2.G.deserializeBinaryFromReader,
    false);
// This registers the extension field with the extended class, so that
// toObject() will function correctly.
proto.t2.G.extensions[101] = proto.t2.pb_class;
)"});
}

TEST(JsMessagesTest, BytesConversionsOfAShadowingNameKeepNoDollar) {
  ExpectBlocks(Emit({{"shadow.proto",
                      "syntax = \"proto3\";\npackage s;\n"
                      "message B { bytes extension = 1; }\n"}}),
               {"    extension: msg.getExtension_asB64()\n",
                "  f = message.getExtension_asU8();\n",
                R"(/**
 * optional bytes extension = 1;
 * This is a type-conversion wrapper around `getExtension$()`
 * @return {string}
 */
proto.s.B.prototype.getExtension_asB64 = function() {
  return /** @type {string} */ (jspb.Message.bytesAsB64(
      this.getExtension$()));
};
)"});
}

TEST(JsMessagesTest, ArrayPivotOfTheConstructor) {
  struct Case {
    const char* body;
    const char* pivot;
  };
  // The initialize arguments the toolchain writes for these messages.
  const Case cases[] = {
      {"optional int32 a = 499;", "-1"},
      {"optional int32 a = 500;", "500"},
      {"optional int32 a = 100000;", "500"},
      {"extensions 1 to max;", "1"},
      {"optional int32 a = 5; extensions 1000 to 2000; extensions 3 to 4;",
       "6"},
      {"optional int32 a = 400; extensions 500 to 599;", "401"},
      {"optional int32 a = 600; extensions 10 to 20;", "500"},
  };
  for (const Case& c : cases) {
    const std::string out =
        Emit({{"piv.proto", std::string("syntax = \"proto2\";\nmessage P { ") +
                                c.body + " }\n"}});
    EXPECT_NE(out.find("jspb.Message.initialize(this, opt_data, 0, " +
                       std::string(c.pivot) + ", null, null);"),
              std::string::npos)
        << c.body;
  }
}


// Enum objects keep the first of the values whose names differ in case
// only; the separators follow the values kept.
TEST(JsMessagesTest, EnumAliasesDifferingInCaseOnlyAreLeftOut) {
  struct Case {
    const char* values;
    const char* object;
  };
  const Case cases[] = {
      {"A = 0; B = 1; C = 1;", "  A: 0,\n  B: 1,\n  C: 1\n"},
      {"A = 0; B = 1; b = 1;", "  A: 0,\n  B: 1\n"},
      {"a = 0; A = 0;", "  A: 0\n"},
      {"X = 0; x = 0; Y = 1;", "  X: 0,\n  Y: 1\n"},
      {"FOO = 0; BAR = 2; QUX = 2; qux = 2; bAz = 2;",
       "  FOO: 0,\n  BAR: 2,\n  QUX: 2,\n  BAZ: 2\n"},
  };
  for (const Case& c : cases) {
    const std::string out = Emit(
        {{"alias.proto",
          std::string("syntax = \"proto2\";\npackage al;\nmessage W { enum E "
                      "{ option allow_alias = true; ") +
              c.values + " } }\n"}});
    EXPECT_NE(out.find("proto.al.W.E = {\n" + std::string(c.object) + "};\n"),
              std::string::npos)
        << c.values << "\n"
        << out;
  }
}

// The field-info type and the writer of each kind of extension; a message
// extending a message set is written as a message-set item.
TEST(JsMessagesTest, ExtensionTypesAndWriters) {
  struct Case {
    const char* name;
    const char* type;
    const char* writer;
  };
  const Case cases[] = {
      {"rbList", "!(Array<!Uint8Array>|Array<string>)", "writeRepeatedBytes"},
      {"ob", "!(string|Uint8Array)", "writeBytes"},
      {"rsList", "!Array<string>", "writeRepeatedString"},
      {"riList", "!Array<!proto.x.Item>", "writeRepeatedMessage"},
      {"rpList", "!Array<number>", "writePackedInt32"},
      {"inset", "!proto.x.Item", "writeMessageSet"},
      {"notset", "!proto.x.Item", "writeMessage"},
  };
  const std::string out = Emit({{"ext.proto", R"(syntax = "proto2";
package x;
message Set { option message_set_wire_format = true; extensions 4 to max; }
message M { extensions 10 to 20; }
message Item { optional int32 a = 1; }
extend M { repeated bytes rb = 10; optional bytes ob = 11; repeated string rs = 12;
  repeated Item ri = 13; repeated int32 rp = 14 [packed = true]; optional Item notset = 15; }
extend Set { optional Item inset = 5; }
)"}});
  for (const Case& c : cases) {
    const std::string full = std::string("proto.x.") + c.name;
    ExpectBlocks(out, {" * @type {!jspb.ExtensionFieldInfo<" +
                       std::string(c.type) + ">}\n */\n" + full +
                       " = new jspb.ExtensionFieldInfo(\n"});
    const size_t at = out.find("    " + full + ",\n");
    ASSERT_NE(at, std::string::npos) << c.name;
    const size_t line = out.find('\n', out.find('\n', at) + 1) + 1;
    EXPECT_EQ(out.substr(line, out.find('\n', line) - line),
              "    jspb.BinaryWriter.prototype." + std::string(c.writer) + ",")
        << c.name;
  }
}

// An extension declared in a message is printed after the message's
// nested types and again after its accessors, but only after them when it
// extends an options message of descriptor.proto.
TEST(JsMessagesTest, NestedExtensionsOfDescriptorOptionsArePrintedOnce) {
  namespace pb = google::protobuf;
  const std::string out = Emit(
      {{"google/protobuf/descriptor.proto",
        pb::FileDescriptorProto::descriptor()->file()->DebugString()},
       {"nest.proto", R"(syntax = "proto2";
package n;
import "google/protobuf/descriptor.proto";
message L { extensions 100 to 200; }
message Item {
  optional int32 a = 1;
  extend L { optional int32 local = 100; }
  extend google.protobuf.MessageOptions { optional int32 opt = 50001; }
  extend google.protobuf.FieldOptions { optional Item field_opt = 50002; }
}
)"}});
  const auto places = [&](const std::string& what) {
    std::vector<size_t> at;
    for (size_t i = out.find(what); i != std::string::npos;
         i = out.find(what, i + 1)) {
      at.push_back(i);
    }
    return at;
  };
  const std::vector<size_t> getter = places("proto.n.Item.prototype.getA = ");
  ASSERT_EQ(getter.size(), 1u);
  struct Case {
    const char* name;
    bool before;
  };
  const Case cases[] = {{"local", true}, {"opt", false}, {"fieldOpt", false}};
  for (const Case& c : cases) {
    const std::vector<size_t> at =
        places("proto.n.Item." + std::string(c.name) +
               " = new jspb.ExtensionFieldInfo(");
    ASSERT_EQ(at.size(), c.before ? 2u : 1u) << c.name;
    EXPECT_EQ(at.front() < getter[0], c.before) << c.name;
    EXPECT_GT(at.back(), getter[0]) << c.name;
  }
}

}  // namespace
}  // namespace quaven
