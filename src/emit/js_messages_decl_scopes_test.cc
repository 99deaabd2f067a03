/*
 * Compares, byte for byte, the declarations EmitJsMessagesDecl returns with literal texts, for
 * schemas whose names come from several modules and scopes or clash with JavaScript words. A case
 * lists small schemas as source text; ExpectEmits builds a Schema from that list alone and hands
 * its descriptor to the emitter. The second test makes its proto3 source and expected text out of
 * a proto2 case, by replacing the syntax word and the file name, so the two outputs are held to
 * each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "emit/js_messages_decl.h"
#include "schema_test_util.h"

// Expected texts are what the toolchain writes for the same schemas.
namespace quaven {
namespace {

using quaven::testing::Schema;
using quaven::testing::SchemaFiles;

struct Case {
  // Path and source pairs, imported files before their importers and the schema under test last:
  // the expected header names the last entry, as "file: api/v1/svc.proto" does after four other
  // files. The paths matter, since import requests and module aliases are made from them.
  SchemaFiles files;
  // Views a string literal, which lives as long as the program; a view of a temporary std::string
  // would dangle. Whitespace counts: the text starts right after the opening delimiter and ends
  // with an empty line, and the header of the schema without a package keeps a space after
  // "package:", which an editor that strips trailing blanks would remove.
  std::string_view want;
};

// Returns void because ASSERT_NE leaves with a bare return, which would not compile in a function
// with a result. It leaves this helper only, so a loop over cases goes on to the next one.
void ExpectEmits(const Case& c) {
  const Schema schema(c.files);
  // Comes before the dereference below, which on a null pointer is undefined behaviour and could
  // take the other cases down too.
  ASSERT_NE(schema.fd(), nullptr);
  // The cases share this line, so the message adds the path of the last file, such as ext.proto,
  // to tell them apart. back() needs a list that is not empty.
  EXPECT_EQ(EmitJsMessagesDecl(*schema.fd()), c.want)
      << "schema " << c.files.back().first;
}

// A Timestamp without fields is enough, since an importer's declarations use the type's name and
// module but not its contents. The package must stay google.protobuf for the field "at" of Req to
// resolve.
constexpr char kTimestamp[] =
    "syntax = \"proto3\";\n"
    "package google.protobuf;\n"
    "message Timestamp {}\n";

// Follows how a type is spelled from where it is used. From api/v1/svc.proto the request climbs
// two directories, "../../api/v1/types_pb"; from the root it is "./api/v1/types_pb". Enums differ
// by use: the singular field "level" is typed by Shared.LevelMap, but the map value and the
// extension that use the imported enum Color name it without "Map", while the extension "mode",
// whose enum is in the same schema, has Host.Inner.ModeMap.
TEST(JsMessagesDeclScopesTest, ImportsScopesAndNames) {
  // An extension is typed by one element: the repeated "colors" gets no Array, and "big_id" stays
  // number although JS_STRING makes an ordinary field a string. A group extension is typed Object,
  // yet its message is still declared as class Tag. In the names case "a__b_" gives the key
  // "a_b_": the first '_' takes the second, 'b' follows and the last '_' stays. The repeated "var"
  // becomes "varList" without "pb_", and for the repeated "js_pb_message_id" the clear method
  // alone has '$'.
  const Case cases[] = {
      // Imports: every dependency in order, used or not, climbing from a
      // nested directory; well-known types from the runtime; a type reached
      // through a public import is named by its own module.
      {{{"common-lib/x.v2.proto",
         "syntax = \"proto3\";\n"
         "package common;\n"
         "message Shared { enum Level { LOW = 0; } }\n"},
        {"api/v1/types.proto",
         "syntax = \"proto3\";\n"
         "package api.v1;\n"
         "import public \"common-lib/x.v2.proto\";\n"
         "message Item {}\n"
         "enum Color { RED = 0; }\n"},
        {"api/v1/unused.proto",
         "syntax = \"proto3\";\n"
         "package api.v1;\n"},
        {"google/protobuf/timestamp.proto", kTimestamp},
        {"api/v1/svc.proto",
         "syntax = \"proto3\";\n"
         "package api.v1;\n"
         "import \"api/v1/types.proto\";\n"
         "import \"google/protobuf/timestamp.proto\";\n"
         "import \"api/v1/unused.proto\";\n"
         "message Req {\n"
         "  Item item = 1;\n"
         "  common.Shared.Level level = 2;\n"
         "  google.protobuf.Timestamp at = 3;\n"
         "  map<string, Color> colors = 4;\n"
         "}\n"}},
       R"ts(// package: api.v1
// file: api/v1/svc.proto

import * as jspb from "google-protobuf";
import * as api_v1_types_pb from "../../api/v1/types_pb";
import * as google_protobuf_timestamp_pb from "google-protobuf/google/protobuf/timestamp_pb";
import * as api_v1_unused_pb from "../../api/v1/unused_pb";

export class Req extends jspb.Message {
  hasItem(): boolean;
  clearItem(): void;
  getItem(): api_v1_types_pb.Item | undefined;
  setItem(value?: api_v1_types_pb.Item): void;

  getLevel(): common_lib_x_v2_pb.Shared.LevelMap[keyof common_lib_x_v2_pb.Shared.LevelMap];
  setLevel(value: common_lib_x_v2_pb.Shared.LevelMap[keyof common_lib_x_v2_pb.Shared.LevelMap]): void;

  hasAt(): boolean;
  clearAt(): void;
  getAt(): google_protobuf_timestamp_pb.Timestamp | undefined;
  setAt(value?: google_protobuf_timestamp_pb.Timestamp): void;

  getColorsMap(): jspb.Map<string, api_v1_types_pb.Color[keyof api_v1_types_pb.Color]>;
  clearColorsMap(): void;
  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Req.AsObject;
  static toObject(includeInstance: boolean, msg: Req): Req.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Req, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Req;
  static deserializeBinaryFromReader(message: Req, reader: jspb.BinaryReader): Req;
}

export namespace Req {
  export type AsObject = {
    item?: api_v1_types_pb.Item.AsObject,
    level: common_lib_x_v2_pb.Shared.LevelMap[keyof common_lib_x_v2_pb.Shared.LevelMap],
    at?: google_protobuf_timestamp_pb.Timestamp.AsObject,
    colorsMap: Array<[string, api_v1_types_pb.Color[keyof api_v1_types_pb.Color]]>,
  }
}

)ts"},
      // No package, a schema at the root.
      {{{"common-lib/x.v2.proto",
         "syntax = \"proto3\";\n"
         "package common;\n"
         "message Shared { enum Level { LOW = 0; } }\n"},
        {"api/v1/types.proto",
         "syntax = \"proto3\";\n"
         "package api.v1;\n"
         "import public \"common-lib/x.v2.proto\";\n"
         "message Item {}\n"
         "enum Color { RED = 0; }\n"},
        {"nopkg.proto",
         "syntax = \"proto3\";\n"
         "import \"api/v1/types.proto\";\n"
         "message Top { api.v1.Item item = 1; }\n"}},
       R"ts(// package: 
// file: nopkg.proto

import * as jspb from "google-protobuf";
import * as api_v1_types_pb from "./api/v1/types_pb";

export class Top extends jspb.Message {
  hasItem(): boolean;
  clearItem(): void;
  getItem(): api_v1_types_pb.Item | undefined;
  setItem(value?: api_v1_types_pb.Item): void;

  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Top.AsObject;
  static toObject(includeInstance: boolean, msg: Top): Top.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Top, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Top;
  static deserializeBinaryFromReader(message: Top, reader: jspb.BinaryReader): Top;
}

export namespace Top {
  export type AsObject = {
    item?: api_v1_types_pb.Item.AsObject,
  }
}

)ts"},
      // Extensions after nested messages, enums and oneof cases, two columns
      // deeper; top-level ones between messages and enums.
      {{{"common-lib/x.v2.proto",
         "syntax = \"proto3\";\n"
         "package common;\n"
         "message Shared { enum Level { LOW = 0; } }\n"},
        {"api/v1/types.proto",
         "syntax = \"proto3\";\n"
         "package api.v1;\n"
         "import public \"common-lib/x.v2.proto\";\n"
         "message Item {}\n"
         "enum Color { RED = 0; }\n"},
        {"ext.proto",
         "syntax = \"proto2\";\n"
         "package e;\n"
         "import \"api/v1/types.proto\";\n"
         "message Host {\n"
         "  extensions 100 to 199;\n"
         "  optional int32 id = 1;\n"
         "  oneof o { int32 v = 2; }\n"
         "  message Inner {\n"
         "    extend Host { optional Inner inner = 100; repeated api.v1.Color "
         "colors = 101; }\n"
         "    enum Mode { M = 0; }\n"
         "  }\n"
         "  enum State { S = 0; }\n"
         "  extend Host { optional bytes raw_bytes = 102; }\n"
         "}\n"
         "extend Host {\n"
         "  optional int64 big_id = 110 [jstype = JS_STRING];\n"
         "  optional Host.Inner.Mode mode = 111;\n"
         "  optional api.v1.Item item = 112;\n"
         "  optional group Tag = 113 { optional string label = 1; }\n"
         "  optional string Upper_Case = 114;\n"
         "}\n"
         "enum Last { L = 0; }\n"}},
       R"ts(// package: e
// file: ext.proto

import * as jspb from "google-protobuf";
import * as api_v1_types_pb from "./api/v1/types_pb";

export class Host extends jspb.Message {
  hasId(): boolean;
  clearId(): void;
  getId(): number | undefined;
  setId(value: number): void;

  hasV(): boolean;
  clearV(): void;
  getV(): number | undefined;
  setV(value: number): void;

  getOCase(): Host.OCase;
  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Host.AsObject;
  static toObject(includeInstance: boolean, msg: Host): Host.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Host, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Host;
  static deserializeBinaryFromReader(message: Host, reader: jspb.BinaryReader): Host;
}

export namespace Host {
  export type AsObject = {
    id?: number,
    v?: number,
  }

  export class Inner extends jspb.Message {
    serializeBinary(): Uint8Array;
    toObject(includeInstance?: boolean): Inner.AsObject;
    static toObject(includeInstance: boolean, msg: Inner): Inner.AsObject;
    static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
    static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
    static serializeBinaryToWriter(message: Inner, writer: jspb.BinaryWriter): void;
    static deserializeBinary(bytes: Uint8Array): Inner;
    static deserializeBinaryFromReader(message: Inner, reader: jspb.BinaryReader): Inner;
  }

  export namespace Inner {
    export type AsObject = {
    }

    export interface ModeMap {
      M: 0;
    }

    export const Mode: ModeMap;

      export const inner: jspb.ExtensionFieldInfo<Host.Inner>;

      export const colors: jspb.ExtensionFieldInfo<api_v1_types_pb.Color>;
  }

  export interface StateMap {
    S: 0;
  }

  export const State: StateMap;

  export enum OCase {
    O_NOT_SET = 0,
    V = 2,
  }

    export const rawBytes: jspb.ExtensionFieldInfo<Uint8Array>;
}

export class Tag extends jspb.Message {
  hasLabel(): boolean;
  clearLabel(): void;
  getLabel(): string | undefined;
  setLabel(value: string): void;

  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Tag.AsObject;
  static toObject(includeInstance: boolean, msg: Tag): Tag.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Tag, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Tag;
  static deserializeBinaryFromReader(message: Tag, reader: jspb.BinaryReader): Tag;
}

export namespace Tag {
  export type AsObject = {
    label?: string,
  }
}

  export const bigId: jspb.ExtensionFieldInfo<number>;

  export const mode: jspb.ExtensionFieldInfo<Host.Inner.ModeMap>;

  export const item: jspb.ExtensionFieldInfo<api_v1_types_pb.Item>;

  export const tag: jspb.ExtensionFieldInfo<Object>;

  export const UpperCase: jspb.ExtensionFieldInfo<string>;

export interface LastMap {
  L: 0;
}

export const Last: LastMap;

)ts"},
      // Reserved words as AsObject keys get "pb_"; accessors that would shadow
      // jspb.Message get "$"; upper-case and underscores folded; enum keys
      // upper-cased.
      {{{"names.proto",
         "syntax = \"proto2\";\n"
         "package n;\n"
         "message class {\n"
         "  optional string in = 1;\n"
         "  optional string Default = 2;\n"
         "  optional string extension = 3;\n"
         "  repeated bytes js_pb_message_id = 4;\n"
         "  map<string, string> extension_map = 5;\n"
         "  optional string __proto__ = 6;\n"
         "  optional string HTTPServer = 7;\n"
         "  optional string a__b_ = 8;\n"
         "  optional string true = 9;\n"
         "  repeated string var = 10;\n"
         "  enum function { lower = 0; Mixed_Case = 1; }\n"
         "}\n"}},
       R"ts(// package: n
// file: names.proto

import * as jspb from "google-protobuf";

export class class extends jspb.Message {
  hasIn(): boolean;
  clearIn(): void;
  getIn(): string | undefined;
  setIn(value: string): void;

  hasDefault(): boolean;
  clearDefault(): void;
  getDefault(): string | undefined;
  setDefault(value: string): void;

  hasExtension$(): boolean;
  clearExtension$(): void;
  getExtension$(): string | undefined;
  setExtension$(value: string): void;

  clearJsPbMessageId$List(): void;
  getJsPbMessageIdList(): Array<Uint8Array | string>;
  getJsPbMessageIdList_asU8(): Array<Uint8Array>;
  getJsPbMessageIdList_asB64(): Array<string>;
  setJsPbMessageIdList(value: Array<Uint8Array | string>): void;
  addJsPbMessageId(value: Uint8Array | string, index?: number): Uint8Array | string;

  getExtensionMapMap(): jspb.Map<string, string>;
  clearExtensionMapMap(): void;
  hasProto_(): boolean;
  clearProto_(): void;
  getProto_(): string | undefined;
  setProto_(value: string): void;

  hasHttpserver(): boolean;
  clearHttpserver(): void;
  getHttpserver(): string | undefined;
  setHttpserver(value: string): void;

  hasA_b_(): boolean;
  clearA_b_(): void;
  getA_b_(): string | undefined;
  setA_b_(value: string): void;

  hasTrue(): boolean;
  clearTrue(): void;
  getTrue(): string | undefined;
  setTrue(value: string): void;

  clearVarList(): void;
  getVarList(): Array<string>;
  setVarList(value: Array<string>): void;
  addVar(value: string, index?: number): string;

  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): class.AsObject;
  static toObject(includeInstance: boolean, msg: class): class.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: class, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): class;
  static deserializeBinaryFromReader(message: class, reader: jspb.BinaryReader): class;
}

export namespace class {
  export type AsObject = {
    pb_in?: string,
    pb_default?: string,
    extension?: string,
    jsPbMessageIdList: Array<Uint8Array | string>,
    extensionMapMap: Array<[string, string]>,
    Proto_?: string,
    httpserver?: string,
    a_b_?: string,
    true?: string,
    varList: Array<string>,
  }

  export interface functionMap {
    LOWER: 0;
    MIXED_CASE: 1;
  }

  export const function: functionMap;
}

)ts"}};
  // A mismatch in one case does not keep the others from running. Two of the imported schemas are
  // repeated in three cases because a list must be complete in itself, indirect imports included:
  // nopkg.proto imports types.proto, which in turn needs x.v2.proto.
  for (const Case& c : cases) ExpectEmits(c);
}

// The schema keeps to what both syntaxes accept: its enum starts at 0, as proto3 demands, and
// there are no groups, required fields, defaults or extension ranges. The five fields cover types
// whose declarations differ: bytes "b" has hasB, but its getter is never undefined and its key has
// no '?', and the message "m" has a setter whose argument may be left out.
TEST(JsMessagesDeclScopesTest, Proto3OptionalIsDeclaredAsInProto2) {
  // Both a case of its own and the pattern for the proto3 one. The package is plain "opt", without
  // a version, so just two places need replacing: the syntax line of the source and the file line
  // of the expected text.
  const Case proto2 = {{{"opt2.proto",
                         "syntax = \"proto2\";\n"
                         "package opt;\n"
                         "message Opt {\n"
                         "  optional int64 n = 1 [jstype = JS_STRING];\n"
                         "  optional bytes b = 2;\n"
                         "  optional Kind k = 3;\n"
                         "  optional Opt m = 4;\n"
                         "  optional string s = 5;\n"
                         "  enum Kind { K = 0; }\n"
                         "}\n"}},
                       R"ts(// package: opt
// file: opt2.proto

import * as jspb from "google-protobuf";

export class Opt extends jspb.Message {
  hasN(): boolean;
  clearN(): void;
  getN(): string | undefined;
  setN(value: string): void;

  hasB(): boolean;
  clearB(): void;
  getB(): Uint8Array | string;
  getB_asU8(): Uint8Array;
  getB_asB64(): string;
  setB(value: Uint8Array | string): void;

  hasK(): boolean;
  clearK(): void;
  getK(): Opt.KindMap[keyof Opt.KindMap] | undefined;
  setK(value: Opt.KindMap[keyof Opt.KindMap]): void;

  hasM(): boolean;
  clearM(): void;
  getM(): Opt | undefined;
  setM(value?: Opt): void;

  hasS(): boolean;
  clearS(): void;
  getS(): string | undefined;
  setS(value: string): void;

  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Opt.AsObject;
  static toObject(includeInstance: boolean, msg: Opt): Opt.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Opt, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Opt;
  static deserializeBinaryFromReader(message: Opt, reader: jspb.BinaryReader): Opt;
}

export namespace Opt {
  export type AsObject = {
    n?: string,
    b: Uint8Array | string,
    k?: Opt.KindMap[keyof Opt.KindMap],
    m?: Opt.AsObject,
    s?: string,
  }

  export interface KindMap {
    K: 0;
  }

  export const Kind: KindMap;
}

)ts"};
  // Checks the pattern before anything is derived from it. If this passes and the last comparison
  // fails, the difference lies in how proto3 presence is handled. A failure here does not end the
  // test, since the helper returns to it.
  ExpectEmits(proto2);
  // proto3 `optional`: has/clear, `T | undefined` but for bytes, an
  // optional key, and no case enum for the synthetic oneofs.
  std::string proto3_text(proto2.files.back().second);
  // find gives 10, the position after the opening quote of the syntax line, and both words have 6
  // characters. Without a match it would give npos, and replace would throw std::out_of_range
  // instead of letting the proto2 text be tested twice.
  proto3_text.replace(proto3_text.find("proto2"), 6, "proto3");
  const Schema proto3({{"opt3.proto", proto3_text}});
  // Standing in the test body, this assertion ends the test itself, not just a helper.
  ASSERT_NE(proto3.fd(), nullptr);
  std::string want(proto2.want);
  // The old name occurs once, in the second line of the text, and both names have 10 characters.
  // The classes and types below carry no file name, so they are compared unchanged.
  want.replace(want.find("opt2.proto"), 10, "opt3.proto");
  // Also catches synthetic oneofs in the output. protoc puts the optional field "n" into a oneof
  // named "_n"; treated like a declared one, it would add getNCase to the class and an enum NCase
  // with _N_NOT_SET to the namespace. The text taken from proto2 has neither.
  EXPECT_EQ(EmitJsMessagesDecl(*proto3.fd()), want);
}

}  // namespace
}  // namespace quaven
