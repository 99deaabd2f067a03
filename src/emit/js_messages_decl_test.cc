/*
 * Compares the declarations for field types, labels and oneofs with literal texts, in one case for
 * proto3 fields, one for proto2 fields and one for oneofs. ExpectEmits builds a schema from source
 * text in memory, passes its descriptor to EmitJsMessagesDecl and compares the returned text as a
 * whole, so a change in spelling, order or spacing fails here. The schemas import nothing, which
 * is why their type names appear without a module prefix.
 */
#include "emit/js_messages_decl.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "schema_test_util.h"

// Expected texts are what the toolchain writes for the same schemas.
namespace quaven {
namespace {

using quaven::testing::Schema;
using quaven::testing::SchemaFiles;

// Pairs a schema with the text it must give. Both members are set by position, so the file list
// comes first in the braces, with its own inner braces even for a single file, and the literal
// second.
struct Case {
  // Each list here has one entry, a path and its source. The path "p3.proto" shows up in the file
  // line of the result and the package in the line above it, so renaming either means changing the
  // expected text. The order of fields counts as well, since accessors and AsObject keys follow
  // the source and not the numbers: in the proto2 case "first = 12" comes before "f = 9".
  SchemaFiles files;
  // Holds no copy, so it must point at text that outlives the case, as a string literal does. The
  // literals are raw, so quotes and line breaks stand as emitted. Empty lines are part of what is
  // checked: one follows the accessors of a singular or repeated field, none follows those of a
  // map field or the getter of a oneof's case.
  std::string_view want;
};

// Takes one case from source text to comparison. A text mismatch is recorded by EXPECT_EQ and a
// missing descriptor makes ASSERT_NE return at once, but neither stops the caller's loop, so a
// single run can report several failing cases. A result could not be returned from here, because
// ASSERT_NE needs a void function.
void ExpectEmits(const Case& c) {
  // Built anew for each case and kept in scope until its descriptor has been read.
  const Schema schema(c.files);
  // The next line dereferences the pointer, so a null one has to stop the helper here, before
  // there is any text to compare.
  ASSERT_NE(schema.fd(), nullptr);
  // The emitter hands its text back to the caller, so the test needs no output file. The
  // comparison covers the length too: a line break missing at the end is a mismatch. The path is
  // added to the message because the line reported for a failure is the same whichever case caused
  // it.
  EXPECT_EQ(EmitJsMessagesDecl(*schema.fd()), c.want)
      << "schema " << c.files.back().first;
}

// In proto3 a plain number, bool or string has one getter and a setter, while the message field
// "self" also has hasSelf and clearSelf and may be undefined. 64-bit numbers follow jstype: "i64"
// without it gives number, "u64_str" with JS_STRING gives string, and so do the elements of "ids".
// An enum is typed by indexing KindMap with its own keys, which gives the union of its values,
// here 0 or 1. Map fields have a getter and a clear method but no setter; a message value is Maps
// in the accessor and Maps.AsObject in the plain object.
TEST(JsMessagesDeclTest, FieldsOfEveryKind) {
  // In the proto2 case "required" does not take presence away: "name" still has hasName and a
  // getter that may return undefined. For a message it does change the types: getFirst returns
  // plain Fields and the key "first" has no '?', unlike getNext and "next", though both setters
  // may be called without an argument. The default 7 of "count" appears nowhere. A group field is
  // typed Object and its setter needs a value, yet Part and Row are declared as classes too. Kind
  // starts at 1 and includes -1, which proto2 allows, so negative values are covered.
  const Case cases[] = {
      // proto3: no presence but for messages; jstype on 64-bit numbers; bytes
      // with three getters; repeated and map fields of every value kind.
      {{{"p3.proto",
         "syntax = \"proto3\";\n"
         "package p3;\n"
         "message Scalars {\n"
         "  int32 i32 = 1;\n"
         "  int64 i64 = 2;\n"
         "  uint64 u64_str = 3 [jstype = JS_STRING];\n"
         "  sfixed64 s64_num = 4 [jstype = JS_NUMBER];\n"
         "  bool flag = 5;\n"
         "  string text = 6;\n"
         "  bytes blob = 7;\n"
         "  double ratio = 8;\n"
         "  Kind kind = 9;\n"
         "  Scalars self = 10;\n"
         "  enum Kind { KIND_UNSPECIFIED = 0; KIND_big = 1; }\n"
         "}\n"
         "message Lists {\n"
         "  repeated fixed32 nums = 1 [packed = false];\n"
         "  repeated int64 ids = 2 [jstype = JS_STRING];\n"
         "  repeated bytes chunks = 3;\n"
         "  repeated Lists children = 4;\n"
         "  repeated Scalars.Kind kinds = 5;\n"
         "}\n"
         "message Maps {\n"
         "  map<string, bytes> blobs = 1;\n"
         "  map<bool, Maps> nested = 2;\n"
         "  map<sint64, Scalars.Kind> kinds = 3;\n"
         "  map<uint32, double> ratios = 4;\n"
         "}\n"}},
       R"ts(// package: p3
// file: p3.proto

import * as jspb from "google-protobuf";

export class Scalars extends jspb.Message {
  getI32(): number;
  setI32(value: number): void;

  getI64(): number;
  setI64(value: number): void;

  getU64Str(): string;
  setU64Str(value: string): void;

  getS64Num(): number;
  setS64Num(value: number): void;

  getFlag(): boolean;
  setFlag(value: boolean): void;

  getText(): string;
  setText(value: string): void;

  getBlob(): Uint8Array | string;
  getBlob_asU8(): Uint8Array;
  getBlob_asB64(): string;
  setBlob(value: Uint8Array | string): void;

  getRatio(): number;
  setRatio(value: number): void;

  getKind(): Scalars.KindMap[keyof Scalars.KindMap];
  setKind(value: Scalars.KindMap[keyof Scalars.KindMap]): void;

  hasSelf(): boolean;
  clearSelf(): void;
  getSelf(): Scalars | undefined;
  setSelf(value?: Scalars): void;

  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Scalars.AsObject;
  static toObject(includeInstance: boolean, msg: Scalars): Scalars.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Scalars, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Scalars;
  static deserializeBinaryFromReader(message: Scalars, reader: jspb.BinaryReader): Scalars;
}

export namespace Scalars {
  export type AsObject = {
    i32: number,
    i64: number,
    u64Str: string,
    s64Num: number,
    flag: boolean,
    text: string,
    blob: Uint8Array | string,
    ratio: number,
    kind: Scalars.KindMap[keyof Scalars.KindMap],
    self?: Scalars.AsObject,
  }

  export interface KindMap {
    KIND_UNSPECIFIED: 0;
    KIND_BIG: 1;
  }

  export const Kind: KindMap;
}

export class Lists extends jspb.Message {
  clearNumsList(): void;
  getNumsList(): Array<number>;
  setNumsList(value: Array<number>): void;
  addNums(value: number, index?: number): number;

  clearIdsList(): void;
  getIdsList(): Array<string>;
  setIdsList(value: Array<string>): void;
  addIds(value: string, index?: number): string;

  clearChunksList(): void;
  getChunksList(): Array<Uint8Array | string>;
  getChunksList_asU8(): Array<Uint8Array>;
  getChunksList_asB64(): Array<string>;
  setChunksList(value: Array<Uint8Array | string>): void;
  addChunks(value: Uint8Array | string, index?: number): Uint8Array | string;

  clearChildrenList(): void;
  getChildrenList(): Array<Lists>;
  setChildrenList(value: Array<Lists>): void;
  addChildren(value?: Lists, index?: number): Lists;

  clearKindsList(): void;
  getKindsList(): Array<Scalars.KindMap[keyof Scalars.KindMap]>;
  setKindsList(value: Array<Scalars.KindMap[keyof Scalars.KindMap]>): void;
  addKinds(value: Scalars.KindMap[keyof Scalars.KindMap], index?: number): Scalars.KindMap[keyof Scalars.KindMap];

  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Lists.AsObject;
  static toObject(includeInstance: boolean, msg: Lists): Lists.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Lists, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Lists;
  static deserializeBinaryFromReader(message: Lists, reader: jspb.BinaryReader): Lists;
}

export namespace Lists {
  export type AsObject = {
    numsList: Array<number>,
    idsList: Array<string>,
    chunksList: Array<Uint8Array | string>,
    childrenList: Array<Lists.AsObject>,
    kindsList: Array<Scalars.KindMap[keyof Scalars.KindMap]>,
  }
}

export class Maps extends jspb.Message {
  getBlobsMap(): jspb.Map<string, Uint8Array | string>;
  clearBlobsMap(): void;
  getNestedMap(): jspb.Map<boolean, Maps>;
  clearNestedMap(): void;
  getKindsMap(): jspb.Map<number, Scalars.KindMap[keyof Scalars.KindMap]>;
  clearKindsMap(): void;
  getRatiosMap(): jspb.Map<number, number>;
  clearRatiosMap(): void;
  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Maps.AsObject;
  static toObject(includeInstance: boolean, msg: Maps): Maps.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Maps, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Maps;
  static deserializeBinaryFromReader(message: Maps, reader: jspb.BinaryReader): Maps;
}

export namespace Maps {
  export type AsObject = {
    blobsMap: Array<[string, Uint8Array | string]>,
    nestedMap: Array<[boolean, Maps.AsObject]>,
    kindsMap: Array<[number, Scalars.KindMap[keyof Scalars.KindMap]]>,
    ratiosMap: Array<[number, number]>,
  }
}

)ts"},
      // proto2: has/clear and `| undefined` for every singular field but bytes
      // and a required message; groups are plain objects; a proto2 oneof.
      {{{"p2.proto",
         "syntax = \"proto2\";\n"
         "package p2;\n"
         "message Fields {\n"
         "  optional int32 count = 1 [default = 7];\n"
         "  required string name = 2;\n"
         "  optional bytes data = 3;\n"
         "  optional Kind kind = 4;\n"
         "  optional Fields next = 5;\n"
         "  optional group Part = 6 { optional int64 id = 1 [jstype = "
         "JS_STRING]; }\n"
         "  repeated group Row = 7 { repeated int32 cell = 1; }\n"
         "  repeated Kind kinds = 8;\n"
         "  required Fields first = 12;\n"
         "  oneof value { float f = 9; bytes b = 10; Fields m = 11; }\n"
         "  enum Kind { A = 1; B = -1; }\n"
         "}\n"}},
       R"ts(// package: p2
// file: p2.proto

import * as jspb from "google-protobuf";

export class Fields extends jspb.Message {
  hasCount(): boolean;
  clearCount(): void;
  getCount(): number | undefined;
  setCount(value: number): void;

  hasName(): boolean;
  clearName(): void;
  getName(): string | undefined;
  setName(value: string): void;

  hasData(): boolean;
  clearData(): void;
  getData(): Uint8Array | string;
  getData_asU8(): Uint8Array;
  getData_asB64(): string;
  setData(value: Uint8Array | string): void;

  hasKind(): boolean;
  clearKind(): void;
  getKind(): Fields.KindMap[keyof Fields.KindMap] | undefined;
  setKind(value: Fields.KindMap[keyof Fields.KindMap]): void;

  hasNext(): boolean;
  clearNext(): void;
  getNext(): Fields | undefined;
  setNext(value?: Fields): void;

  hasPart(): boolean;
  clearPart(): void;
  getPart(): Object | undefined;
  setPart(value: Object): void;

  clearRowList(): void;
  getRowList(): Array<Object>;
  setRowList(value: Array<Object>): void;
  addRow(value: Object, index?: number): Object;

  clearKindsList(): void;
  getKindsList(): Array<Fields.KindMap[keyof Fields.KindMap]>;
  setKindsList(value: Array<Fields.KindMap[keyof Fields.KindMap]>): void;
  addKinds(value: Fields.KindMap[keyof Fields.KindMap], index?: number): Fields.KindMap[keyof Fields.KindMap];

  hasFirst(): boolean;
  clearFirst(): void;
  getFirst(): Fields;
  setFirst(value?: Fields): void;

  hasF(): boolean;
  clearF(): void;
  getF(): number | undefined;
  setF(value: number): void;

  hasB(): boolean;
  clearB(): void;
  getB(): Uint8Array | string;
  getB_asU8(): Uint8Array;
  getB_asB64(): string;
  setB(value: Uint8Array | string): void;

  hasM(): boolean;
  clearM(): void;
  getM(): Fields | undefined;
  setM(value?: Fields): void;

  getValueCase(): Fields.ValueCase;
  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Fields.AsObject;
  static toObject(includeInstance: boolean, msg: Fields): Fields.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Fields, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Fields;
  static deserializeBinaryFromReader(message: Fields, reader: jspb.BinaryReader): Fields;
}

export namespace Fields {
  export type AsObject = {
    count?: number,
    name?: string,
    data: Uint8Array | string,
    kind?: Fields.KindMap[keyof Fields.KindMap],
    next?: Fields.AsObject,
    part?: Object,
    rowList: Array<Object>,
    kindsList: Array<Fields.KindMap[keyof Fields.KindMap]>,
    first: Fields.AsObject,
    f?: number,
    b: Uint8Array | string,
    m?: Fields.AsObject,
  }

  export class Part extends jspb.Message {
    hasId(): boolean;
    clearId(): void;
    getId(): string | undefined;
    setId(value: string): void;

    serializeBinary(): Uint8Array;
    toObject(includeInstance?: boolean): Part.AsObject;
    static toObject(includeInstance: boolean, msg: Part): Part.AsObject;
    static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
    static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
    static serializeBinaryToWriter(message: Part, writer: jspb.BinaryWriter): void;
    static deserializeBinary(bytes: Uint8Array): Part;
    static deserializeBinaryFromReader(message: Part, reader: jspb.BinaryReader): Part;
  }

  export namespace Part {
    export type AsObject = {
      id?: string,
    }
  }

  export class Row extends jspb.Message {
    clearCellList(): void;
    getCellList(): Array<number>;
    setCellList(value: Array<number>): void;
    addCell(value: number, index?: number): number;

    serializeBinary(): Uint8Array;
    toObject(includeInstance?: boolean): Row.AsObject;
    static toObject(includeInstance: boolean, msg: Row): Row.AsObject;
    static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
    static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
    static serializeBinaryToWriter(message: Row, writer: jspb.BinaryWriter): void;
    static deserializeBinary(bytes: Uint8Array): Row;
    static deserializeBinaryFromReader(message: Row, reader: jspb.BinaryReader): Row;
  }

  export namespace Row {
    export type AsObject = {
      cellList: Array<number>,
    }
  }

  export interface KindMap {
    A: 1;
    B: -1;
  }

  export const Kind: KindMap;

  export enum ValueCase {
    VALUE_NOT_SET = 0,
    F = 9,
    B = 10,
    M = 11,
  }
}

)ts"},
      // Oneofs: the case enum and its getter; members of every kind keep
      // proto3 getters; names lower-cased, one leading underscore dropped.
      {{{"oneofs.proto",
         "syntax = \"proto3\";\n"
         "package o;\n"
         "message Choice {\n"
         "  oneof fooBar { int32 camelCase = 1; bytes raw = 2; Choice sub = 3; "
         "}\n"
         "  oneof _inner_pick { string snake_name = 4; }\n"
         "  message In { oneof x { bool y = 1; } }\n"
         "}\n"}},
       R"ts(// package: o
// file: oneofs.proto

import * as jspb from "google-protobuf";

export class Choice extends jspb.Message {
  hasCamelcase(): boolean;
  clearCamelcase(): void;
  getCamelcase(): number;
  setCamelcase(value: number): void;

  hasRaw(): boolean;
  clearRaw(): void;
  getRaw(): Uint8Array | string;
  getRaw_asU8(): Uint8Array;
  getRaw_asB64(): string;
  setRaw(value: Uint8Array | string): void;

  hasSub(): boolean;
  clearSub(): void;
  getSub(): Choice | undefined;
  setSub(value?: Choice): void;

  hasSnakeName(): boolean;
  clearSnakeName(): void;
  getSnakeName(): string;
  setSnakeName(value: string): void;

  getFoobarCase(): Choice.FoobarCase;
  getInnerPickCase(): Choice.InnerPickCase;
  serializeBinary(): Uint8Array;
  toObject(includeInstance?: boolean): Choice.AsObject;
  static toObject(includeInstance: boolean, msg: Choice): Choice.AsObject;
  static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
  static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
  static serializeBinaryToWriter(message: Choice, writer: jspb.BinaryWriter): void;
  static deserializeBinary(bytes: Uint8Array): Choice;
  static deserializeBinaryFromReader(message: Choice, reader: jspb.BinaryReader): Choice;
}

export namespace Choice {
  export type AsObject = {
    camelcase: number,
    raw: Uint8Array | string,
    sub?: Choice.AsObject,
    snakeName: string,
  }

  export class In extends jspb.Message {
    hasY(): boolean;
    clearY(): void;
    getY(): boolean;
    setY(value: boolean): void;

    getXCase(): In.XCase;
    serializeBinary(): Uint8Array;
    toObject(includeInstance?: boolean): In.AsObject;
    static toObject(includeInstance: boolean, msg: In): In.AsObject;
    static extensions: {[key: number]: jspb.ExtensionFieldInfo<jspb.Message>};
    static extensionsBinary: {[key: number]: jspb.ExtensionFieldBinaryInfo<jspb.Message>};
    static serializeBinaryToWriter(message: In, writer: jspb.BinaryWriter): void;
    static deserializeBinary(bytes: Uint8Array): In;
    static deserializeBinaryFromReader(message: In, reader: jspb.BinaryReader): In;
  }

  export namespace In {
    export type AsObject = {
      y: boolean,
    }

    export enum XCase {
      X_NOT_SET = 0,
      Y = 1,
    }
  }

  export enum FoobarCase {
    FOOBAR_NOT_SET = 0,
    CAMELCASE = 1,
    RAW = 2,
    SUB = 3,
  }

  export enum InnerPickCase {
    _INNER_PICK_NOT_SET = 0,
    SNAKE_NAME = 4,
  }
}

)ts"}};
  // The oneof case, last in the list, ties several spellings together. "fooBar" is lower-cased
  // first and gives getFoobarCase; "_inner_pick" gives InnerPickCase, but its zero member, the
  // whole name in upper case, keeps the underscore: _INNER_PICK_NOT_SET. The other members carry
  // field numbers, not a running count, so "snake_name = 4" gives SNAKE_NAME = 4, and 0 is free
  // for the unset state because field numbers start at 1. A proto3 number in a oneof has
  // hasCamelcase, yet its getter returns plain number, while "f" in the proto2 oneof may be
  // undefined.
  for (const Case& c : cases) ExpectEmits(c);
}

}  // namespace
}  // namespace quaven
