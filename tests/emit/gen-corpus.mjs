#!/usr/bin/env node
// Writes the harness's own schema corpus into DIR: one file (or a few) per
// construct the emitters must get right, all of them accepted by the
// toolchain's protoc, and their names in DIR/schemas.list.
// Usage: gen-corpus.mjs DIR
import fs from 'node:fs';
import path from 'node:path';

const out = process.argv[2];
if (!out || process.argv.length > 3) {
  console.error('usage: gen-corpus.mjs DIR');
  process.exit(2);
}

const files = new Map();
const put = (name, lines) => files.set(name, lines.flat(Infinity).join('\n') + '\n');

const SCALARS = ['double', 'float', 'int32', 'int64', 'uint32', 'uint64', 'sint32',
  'sint64', 'fixed32', 'fixed64', 'sfixed32', 'sfixed64', 'bool', 'string', 'bytes'];
const MAP_KEYS = ['int32', 'int64', 'uint32', 'uint64', 'sint32', 'sint64', 'fixed32',
  'fixed64', 'sfixed32', 'sfixed64', 'bool', 'string'];
const INT64S = ['int64', 'uint64', 'sint64', 'fixed64', 'sfixed64'];
const fieldsOf = (types, label = '', from = 1, suffix = '') =>
  types.map((t, i) => `  ${label}${t} ${t}_field${suffix} = ${from + i};`);

put('basic/scalars3.proto', [
  'syntax = "proto3";', 'package corpus.basic;', '',
  'message Scalars3 {', fieldsOf(SCALARS), fieldsOf(SCALARS, 'repeated ', 21, '_list'),
  '  Scalars3 self = 40;', '  repeated Scalars3 children = 41;', '}',
  'message Empty3 {}',
]);

put('basic/scalars2.proto', [
  'syntax = "proto2";', 'package corpus.basic;', '',
  'message Scalars2 {', fieldsOf(SCALARS, 'optional '), fieldsOf(SCALARS, 'repeated ', 21, '_list'),
  fieldsOf(SCALARS, 'required ', 41, '_req'),
  '  optional Scalars2 self = 60;', '  repeated Scalars2 children = 61;', '}',
]);

put('basic/no_package.proto', [
  'syntax = "proto3";', '',
  'message TopLevel { string name = 1; TopLevel next = 2; Kind kind = 3; }',
  'enum Kind { KIND_UNSPECIFIED = 0; KIND_A = 1; }',
  'service NoPackage { rpc Get(TopLevel) returns (TopLevel); }',
]);

put('basic/no_syntax.proto', [
  'package corpus.nosyntax;', '', 'message Old { optional int32 a = 1; required string b = 2; }',
]);

put('nested.proto', [
  'syntax = "proto3";', 'package corpus.nested;', '',
  'message L1 {',
  '  message L2 {',
  '    message L3 {',
  '      message L4 {',
  '        message L5 { int32 depth = 1; L1 root = 2; }',
  '        enum E4 { E4_ZERO = 0; E4_ONE = 1; }',
  '        L5 l5 = 1; E4 e4 = 2; repeated L5 l5s = 3;',
  '      }',
  '      L4 l4 = 1; L2 up = 2;',
  '    }',
  '    L3 l3 = 1; repeated L3.L4.L5 deep = 2;',
  '  }',
  '  enum Inner { INNER_ZERO = 0; INNER_ONE = 1; }',
  '  L2 l2 = 1; Inner inner = 2; L2.L3.L4.E4 far = 3;',
  '  message Empty {}',
  '  Empty empty = 4;',
  '}',
  'message Sibling { L1.L2.L3 borrowed = 1; L1.Inner inner = 2; }',
]);

put('enums.proto', [
  'syntax = "proto2";', 'package corpus.enums;', '',
  'enum Plain { PLAIN_A = 0; PLAIN_B = 1; PLAIN_C = 2; }',
  'enum Aliased { option allow_alias = true; AL_ZERO = 0; AL_ONE = 1; AL_UNO = 1; }',
  'enum Signed { NEG_MAX = -2147483648; NEG = -1; POS = 1; POS_MAX = 2147483647; }',
  'enum Sparse { SPARSE_FIRST = 5; SPARSE_LAST = 1000; reserved 6 to 9, 20; reserved "OLD"; }',
  'enum lower_case { lower_value = 0; MixedValue = 1; }',
  'message Holder {',
  '  optional Plain plain = 1 [default = PLAIN_C];',
  '  repeated Plain plains = 2;',
  '  optional Signed signed = 3 [default = NEG];',
  '  repeated Signed packed_signed = 4 [packed = true];',
  '  optional Sparse sparse = 5;',
  '  optional lower_case lower = 6;',
  '  enum InHolder { IN_A = 1; IN_B = 2; }',
  '  optional InHolder in_holder = 7;',
  '}',
]);

put('oneofs.proto', [
  'syntax = "proto3";', 'package corpus.oneofs;', '',
  'message Sub { string s = 1; }',
  'enum Color { RED = 0; GREEN = 1; }',
  'message Choice {',
  '  oneof kind {', fieldsOf(SCALARS, '', 1, '_of').map((l) => '  ' + l),
  '    Sub sub = 20;', '    Color color = 21;', '  }',
  '  oneof second { string name = 30; int64 id = 31 [jstype = JS_STRING]; }',
  '  string after = 40;',
  '  oneof single { bool only = 41; }',
  '}',
]);

put('oneofs2.proto', [
  'syntax = "proto2";', 'package corpus.oneofs2;', '',
  'message Choice2 {',
  '  oneof pick {',
  '    int32 number = 1 [default = 7];',
  '    string text = 2 [default = "seven"];',
  '    group Grouped = 3 { optional int32 g = 4; }',
  '    Choice2 again = 5;',
  '  }',
  '}',
]);

put('maps.proto', [
  'syntax = "proto3";', 'package corpus.maps;', '',
  'enum MapEnum { ME_ZERO = 0; ME_ONE = 1; }',
  'message MapValue { string v = 1; }',
  MAP_KEYS.map((k) => [
    `message MapsBy_${k} {`,
    [...SCALARS, 'MapEnum', 'MapValue'].map((v, i) =>
      `  map<${k}, ${v}> ${k}_to_${v.toLowerCase()} = ${i + 1};`),
    '}',
  ]),
  'message MapHolder {',
  '  map<string, MapHolder> recursive = 1;',
  '  map<string, corpus.maps.MapValue> qualified = 2;',
  '  map<int64, int64> jstyped = 3;',
  '}',
]);

put('maps2.proto', [
  'syntax = "proto2";', 'package corpus.maps2;', '',
  'message Maps2 {',
  '  map<string, string> labels = 1;',
  '  map<int32, Maps2> children = 2;',
  '  map<bool, bytes> flags = 3;',
  '}',
]);

put('packed.proto', [
  'syntax = "proto2";', 'package corpus.packed;', '',
  'enum PE { PE_A = 0; PE_B = 1; }',
  'message Packed2 {',
  [...SCALARS.filter((t) => t !== 'string' && t !== 'bytes'), 'PE'].map((t, i) => [
    `  repeated ${t} ${t.toLowerCase()}_packed = ${2 * i + 1} [packed = true];`,
    `  repeated ${t} ${t.toLowerCase()}_unpacked = ${2 * i + 2};`,
  ]),
  '}',
]);

put('packed3.proto', [
  'syntax = "proto3";', 'package corpus.packed3;', '',
  'message Packed3 {',
  SCALARS.filter((t) => t !== 'string' && t !== 'bytes').map((t, i) => [
    `  repeated ${t} ${t}_default = ${2 * i + 1};`,
    `  repeated ${t} ${t}_unpacked = ${2 * i + 2} [packed = false];`,
  ]),
  '}',
]);

put('extensions/base.proto', [
  'syntax = "proto2";', 'package corpus.ext;', '',
  'message Extendable {',
  '  optional int32 own = 1;',
  '  extensions 100 to 199;',
  '  extensions 1000 to max;',
  '}',
  'message Other { extensions 10 to 20; }',
  'extend Extendable {',
  '  optional int32 ext_int = 100;',
  '  optional string ext_string = 101 [default = "x"];',
  '  repeated int64 ext_longs = 102 [packed = true];',
  '  repeated string ext_strings = 103;',
  '  optional Other ext_message = 104;',
  '  optional group ExtGroup = 105 { optional int32 a = 106; }',
  '  optional bytes ext_bytes = 107;',
  '  optional double ext_double = 108 [default = -1.5];',
  '}',
  'message Scope {',
  '  extend Extendable {',
  '    optional Scope in_scope = 150;',
  '    repeated Scope many_in_scope = 151;',
  '  }',
  '  extend Other { optional bool flag = 10; }',
  '}',
]);

put('extensions/user.proto', [
  'syntax = "proto2";', 'package corpus.ext.user;', '',
  'import "extensions/base.proto";',
  'extend corpus.ext.Extendable {',
  '  optional UserInfo user = 1000;',
  '  optional corpus.ext.Scope scope_again = 1001;',
  '}',
  'message UserInfo {',
  '  optional string name = 1;',
  '  extend corpus.ext.Other { optional UserInfo info = 11; }',
  '}',
]);

put('extensions/groups.proto', [
  'syntax = "proto2";', 'package corpus.groups;', '',
  'message WithGroups {',
  '  optional group Single = 1 { optional int32 a = 2; optional string b = 3; }',
  '  repeated group Many = 4 { required int64 id = 5; repeated group Inner = 6 { optional bool c = 7; } }',
  '  optional Single copy = 8;',
  '}',
]);

put('extensions/options.proto', [
  'syntax = "proto2";', 'package corpus.opts;', '',
  'import "google/protobuf/descriptor.proto";',
  'extend google.protobuf.FieldOptions { optional string tag = 50000; }',
  'extend google.protobuf.MessageOptions { optional bool marked = 50001; }',
  'extend google.protobuf.MethodOptions { optional string route = 50002; }',
  'message Tagged {',
  '  option (marked) = true;',
  '  optional int32 a = 1 [(tag) = "hello"];',
  '  optional int32 old = 2 [deprecated = true];',
  '}',
  'service Routed { rpc Call(Tagged) returns (Tagged) { option (route) = "/call"; } }',
]);

// Defaults of every type, with every escape the text format knows.
put('defaults.proto', [
  'syntax = "proto2";', 'package corpus.defaults;', '',
  'enum DefEnum { DE_A = 1; DE_B = 2; }',
  'message Defaults {',
  '  optional double d_pos = 1 [default = 1.5];',
  '  optional double d_neg = 2 [default = -2.25e-10];',
  '  optional double d_big = 3 [default = 1e300];',
  '  optional double d_inf = 4 [default = inf];',
  '  optional double d_ninf = 5 [default = -inf];',
  '  optional double d_nan = 6 [default = nan];',
  '  optional float f_pos = 7 [default = 3.25];',
  '  optional float f_small = 8 [default = 1e-30];',
  '  optional float f_inf = 9 [default = -inf];',
  '  optional float f_nan = 10 [default = nan];',
  '  optional int32 i32_min = 11 [default = -2147483648];',
  '  optional int32 i32_max = 12 [default = 2147483647];',
  '  optional int64 i64_min = 13 [default = -9223372036854775808];',
  '  optional int64 i64_max = 14 [default = 9223372036854775807];',
  '  optional uint32 u32_max = 15 [default = 4294967295];',
  '  optional uint64 u64_max = 16 [default = 18446744073709551615];',
  '  optional sint32 s32 = 17 [default = -42];',
  '  optional sint64 s64 = 18 [default = -4200000000000];',
  '  optional fixed32 fx32 = 19 [default = 0xFFFFFFFF];',
  '  optional fixed64 fx64 = 20 [default = 012345];',
  '  optional sfixed32 sfx32 = 21 [default = -1];',
  '  optional sfixed64 sfx64 = 22 [default = -9007199254740993];',
  '  optional bool b_true = 23 [default = true];',
  '  optional bool b_false = 24 [default = false];',
  '  optional string s_plain = 25 [default = "hello world"];',
  '  optional string s_escapes = 26 [default = "q\\"s\\\'b\\\\n\\nt\\tr\\rv\\vf\\fa\\ab\\b?\\?"];',
  '  optional string s_octal_hex = 27 [default = "\\001\\177\\x41\\x7f"];',
  '  optional string s_utf8 = 28 [default = "caf\\303\\251 € é"];',
  '  optional string s_empty = 29 [default = ""];',
  '  optional string s_html = 30 [default = "</script><!-- & \' "];',
  '  optional bytes by_plain = 31 [default = "abc"];',
  '  optional bytes by_binary = 32 [default = "\\000\\001\\377\\x80\\t\\n"];',
  '  optional bytes by_empty = 33 [default = ""];',
  '  optional DefEnum en = 34 [default = DE_B];',
  '  optional int64 i64_str = 35 [default = -5, jstype = JS_STRING];',
  '  optional uint64 u64_num = 36 [default = 5, jstype = JS_NUMBER];',
  '  optional int32 i32_hex = 37 [default = -0x10];',
  '  optional double d_int = 38 [default = 7];',
  '  optional float f_exp = 39 [default = 2E5];',
  '  required string req_with_default = 40 [default = "r"];',
  '}',
]);

put('jstype.proto', [
  'syntax = "proto3";', 'package corpus.jstype;', '',
  'message JsTypes {',
  INT64S.map((t, i) => [
    `  ${t} ${t}_normal = ${4 * i + 1} [jstype = JS_NORMAL];`,
    `  ${t} ${t}_string = ${4 * i + 2} [jstype = JS_STRING];`,
    `  ${t} ${t}_number = ${4 * i + 3} [jstype = JS_NUMBER];`,
    `  repeated ${t} ${t}_strings = ${4 * i + 4} [jstype = JS_STRING];`,
  ]),
  '  oneof o { int64 o_string = 50 [jstype = JS_STRING]; }',
  '}',
]);

put('jstype2.proto', [
  'syntax = "proto2";', 'package corpus.jstype2;', '',
  'message JsTypes2 {',
  INT64S.map((t, i) => [
    `  optional ${t} ${t}_string = ${3 * i + 1} [jstype = JS_STRING, default = 1];`,
    `  repeated ${t} ${t}_packed = ${3 * i + 2} [jstype = JS_STRING, packed = true];`,
    `  required ${t} ${t}_number = ${3 * i + 3} [jstype = JS_NUMBER];`,
  ]),
  '}',
]);

// Names that clash with JavaScript: reserved words, the message class's
// own methods (which get a `$` accessor) and toObject keys (`pb_`).
const JS_WORDS = ['class', 'default', 'delete', 'function', 'var', 'new', 'this', 'in',
  'for', 'while', 'typeof', 'instanceof', 'void', 'enum', 'import', 'export', 'super',
  'yield', 'let', 'static', 'interface', 'package', 'private', 'protected', 'public',
  'return', 'switch', 'case', 'try', 'catch', 'finally', 'throw', 'with', 'do', 'if',
  'else', 'const', 'debugger', 'continue', 'break', 'null', 'true', 'false', 'await',
  'async', 'implements', 'abstract', 'boolean', 'byte', 'char', 'double', 'final',
  'float', 'goto', 'int', 'long', 'native', 'short', 'synchronized', 'throws',
  'transient', 'volatile', 'arguments', 'eval', 'undefined', 'NaN', 'Infinity'];
const METHOD_NAMES = ['extension', 'js_pb_message_id', 'to_object', 'serialize_binary',
  'serialize_binary_to_writer', 'deserialize_binary', 'clone', 'constructor',
  'prototype', 'to_string', 'value_of', 'has_own_property', 'message_id', 'array',
  'pivot', 'wrappers', 'extension_object', 'to_array', 'get_extension', 'set_extension',
  'name', 'length', 'caller', 'call', 'apply', 'bind', 'object', '__proto__'];
put('names/reserved.proto', [
  'syntax = "proto3";', 'package corpus.names;', '',
  'message JsWords {', JS_WORDS.map((w, i) => `  int32 ${w} = ${i + 1};`), '}',
  'message RepeatedJsWords {', JS_WORDS.map((w, i) => `  repeated string ${w} = ${i + 1};`), '}',
  'message MethodNames {', METHOD_NAMES.map((w, i) => `  string ${w} = ${i + 1};`), '}',
  'message MapWords {', JS_WORDS.slice(0, 10).map((w, i) => `  map<string, int32> ${w} = ${i + 1};`), '}',
  'message OneofWords { oneof default { int32 class = 1; string function = 2; } }',
]);

put('names/reserved2.proto', [
  'syntax = "proto2";', 'package corpus.names2;', '',
  'message Words2 {', JS_WORDS.slice(0, 20).map((w, i) => `  optional int32 ${w} = ${i + 1} [default = ${i}];`), '}',
  'message Methods2 {', METHOD_NAMES.map((w, i) => `  optional string ${w} = ${i + 1};`),
  '  extensions 100 to 200;', '}',
  'extend Methods2 { optional int32 class = 100; optional string extension = 101; }',
]);

put('names/cases.proto', [
  'syntax = "proto3";', 'package corpus.cases;', '',
  'message Cases {',
  '  int32 foo_bar = 1;', '  int32 FooBaz = 2;', '  int32 FOO_QUX = 3;', '  int32 foo1bar = 4;',
  '  int32 _leading = 5;', '  int32 double__under = 6;', '  int32 x_1 = 7;', '  int32 a = 8;',
  '  int32 trailing_ = 9;', '  int32 camelCase = 10;', '  int32 ALLCAPS = 11;', '  int32 x2y = 12;',
  '  repeated int32 foo_list = 13;', '  map<string, int32> bar_map = 14;', '  int32 foo_bar_list = 15;',
  '  int32 json_named = 16 [json_name = "customJson"];',
  '  int32 number_9 = 17;', '  int32 field_536870911 = 536870911;', '  int32 out_of_order = 18;',
  '}',
  'message lowercase_message { int32 v = 1; }',
  'message ALLCAPS_MESSAGE { lowercase_message m = 1; }',
  'message Message_With_Underscores { message nested_lower {} nested_lower n = 1; }',
]);

// Keywords of JavaScript as the names of messages, enums, services,
// methods and package parts.
put('names/keywords.proto', [
  'syntax = "proto3";', 'package corpus.class.default.function;', '',
  'message class { int32 value = 1; }',
  'message function { class c = 1; }',
  'enum default { default_ZERO = 0; delete = 1; }',
  'message Object { default d = 1; }',
  'message Array { repeated Object items = 1; }',
  'message Map { map<string, Array> m = 1; }',
  'service var {',
  // Each method is a name in the service's scope: the types go by their
  // full names.
  JS_WORDS.slice(0, 30).map((w) =>
    `  rpc ${w}(.corpus.class.default.function.class) returns (.corpus.class.default.function.function);`),
  '  rpc Delete(.corpus.class.default.function.Object) returns (.corpus.class.default.function.Array);',
  '}',
  'service new { rpc New(Map) returns (stream Map); }',
]);

put('wkt/all.proto', [
  'syntax = "proto3";', 'package corpus.wkt;', '',
  ['any', 'api', 'duration', 'empty', 'field_mask', 'source_context', 'struct',
    'timestamp', 'type', 'wrappers', 'descriptor'].map((f) => `import "google/protobuf/${f}.proto";`),
  '',
  'message AllWkt {',
  ['Any', 'Api', 'Duration', 'Empty', 'FieldMask', 'SourceContext', 'Struct', 'Value',
    'ListValue', 'NullValue', 'Timestamp', 'Type', 'Field', 'Enum', 'DoubleValue',
    'FloatValue', 'Int64Value', 'UInt64Value', 'Int32Value', 'UInt32Value', 'BoolValue',
    'StringValue', 'BytesValue', 'FileDescriptorProto'].map((t, i) =>
    [`  google.protobuf.${t} f_${t.toLowerCase()} = ${2 * i + 1};`,
      `  repeated google.protobuf.${t} r_${t.toLowerCase()} = ${2 * i + 2};`]),
  '  map<string, google.protobuf.Value> values = 100;',
  '  oneof w { google.protobuf.Timestamp at = 101; google.protobuf.Duration after = 102; }',
  '}',
  'service Wkt {',
  '  rpc Ping(google.protobuf.Empty) returns (google.protobuf.Empty);',
  '  rpc Stamp(google.protobuf.Timestamp) returns (stream google.protobuf.Duration);',
  '  rpc Collect(stream google.protobuf.Any) returns (google.protobuf.Struct);',
  '  rpc Chat(stream google.protobuf.StringValue) returns (stream google.protobuf.FileDescriptorProto);',
  '  rpc Local(AllWkt) returns (google.protobuf.Empty);',
  '}',
]);

put('imports/base.proto', [
  'syntax = "proto3";', 'package corpus.imports.base;', '',
  'message Base { string id = 1; message Part { int32 n = 1; } }',
  'enum BaseKind { BK_ZERO = 0; BK_ONE = 1; }',
]);
put('imports/other.proto', [
  'syntax = "proto3";', 'package corpus.imports.other;', '',
  'message OtherThing { int32 n = 1; }',
]);
put('imports/public.proto', [
  'syntax = "proto3";', 'package corpus.imports.pub;', '',
  'import public "imports/base.proto";',
  'import public "imports/other.proto";',
  'message PublicHolder { corpus.imports.base.Base base = 1; }',
]);
put('imports/weak_dep.proto', [
  'syntax = "proto2";', 'package corpus.imports.weak;', '',
  'message WeakThing { optional int32 n = 1; }',
]);
put('imports/weak.proto', [
  'syntax = "proto2";', 'package corpus.imports.weakuser;', '',
  'import weak "imports/weak_dep.proto";',
  'import "imports/base.proto";',
  'message UsesWeak { optional corpus.imports.base.Base base = 1; }',
  'service Weak {',
  '  rpc Get(corpus.imports.weak.WeakThing) returns (corpus.imports.base.Base);',
  '  rpc Put(corpus.imports.base.Base) returns (corpus.imports.weak.WeakThing);',
  '}',
]);
put('imports/user.proto', [
  'syntax = "proto3";', 'package corpus.imports.user;', '',
  'import "imports/public.proto";',
  'import "imports/other.proto";',
  'import "google/protobuf/timestamp.proto";', // unused: protoc warns
  'message User {',
  '  corpus.imports.base.Base base = 1;',
  '  corpus.imports.base.Base.Part part = 2;',
  '  corpus.imports.base.BaseKind kind = 3;',
  '  corpus.imports.pub.PublicHolder holder = 4;',
  '  corpus.imports.other.OtherThing other = 5;',
  '  map<string, corpus.imports.base.Base> bases = 6;',
  '}',
  'service Users {',
  '  rpc ByBase(corpus.imports.base.Base) returns (User);',
  '  rpc ByPart(corpus.imports.base.Base.Part) returns (stream corpus.imports.pub.PublicHolder);',
  '  rpc Others(stream corpus.imports.other.OtherThing) returns (User);',
  '}',
]);
put('imports/sibling/relative.proto', [
  'syntax = "proto3";', 'package corpus.imports.sibling;', '',
  'import "imports/user.proto";', 'import "basic/no_package.proto";',
  'import "names/with-dash.proto";',
  'message Wrapper { corpus.imports.user.User user = 1; TopLevel top = 2; }',
  'service Relative {',
  '  rpc Wrap(corpus.imports.user.User) returns (Wrapper);',
  '  rpc Top(TopLevel) returns (stream TopLevel);',
  '  rpc Dash(corpus.dash.Dashed) returns (Wrapper);',
  '}',
]);
// File names that are no identifiers.
for (const name of ['a+b', 'x@y~z', '$dollar', '1digit', 'UPPER', 'sp ace', 'ünï', 'a--b.c.d']) {
  put(`names/odd/${name}.proto`, [
    'syntax = "proto3";', `package corpus.odd.n${files.size};`, '',
    'message M { int32 v = 1; }', 'service S { rpc Go(M) returns (M); }',
  ]);
}
// Schema names without the ".proto" ending, or with more than one.
['a.proto.b.proto', 'plain.txt', 'noext', 'x.PROTO', 'a.protoproto', 'dev.protodevel',
  'd.proto.x/in'].forEach((name, i) => put(`names/ext/${name}`, [
  'syntax = "proto3";', `package corpus.ext${i};`, '',
  'message M { int32 v = 1; }', 'service S { rpc Go(M) returns (M); }',
]));
// The odd file names as imports: their modules' bindings.
put('names/odd_user.proto', [
  'syntax = "proto3";', 'package corpus.odd.user;', '',
  [...files.keys()].filter((f) => f.startsWith('names/odd/')).map((f) => `import "${f}";`),
  'message OddUser {',
  [...files].filter(([f]) => f.startsWith('names/odd/')).map(([, text], i) =>
    `  ${/package ([\w.]+);/.exec(text)[1]}.M m${i} = ${i + 1};`),
  '}',
]);
// Field names whose accessors fold case and underscores, or would shadow
// jspb.Message's own; proto2, so no JSON name may clash.
put('names/fields2.proto', [
  'syntax = "proto2";', 'package corpus.fields2;', '',
  'message Folded {',
  ['aBC', 'HTTPServer', 'a_b_C', 'a__b', 'a___b', '__a', '_', '__', 'x___', '_1', 'a_9',
    '__proto__', 'true', 'Class', 'IN', 'EXTENSION', 'js_pb_message_id', 'to_object']
    .map((n, i) => `  optional string ${n} = ${i + 1};`),
  '  repeated bytes extension = 30;', '  repeated int32 js_pb_message_id_list = 31;',
  '  optional bytes ext_bytes = 32;', '  required Folded req = 33;',
  '  required group ReqGroup = 34 { optional int32 x = 1; }',
  '  oneof _pick { int32 fooBar = 40; bytes Raw_Bytes = 41; }',
  '  oneof camelOneof { Folded sub = 42; }', '  oneof __double_lead { int32 dl = 43; }',
  '  extensions 100 to 199;',
  '}',
  'extend Folded {',
  '  optional int32 Upper_Case = 100;', '  optional Folded Extension2 = 101;',
  '  optional bytes raw__ext = 102;', '  repeated int64 big_ext = 103 [jstype = JS_STRING];',
  '  optional int32 _lead_ext = 104;', '  optional int32 __proto__ = 105;',
  '}',
]);
// A schema of ours under google/protobuf/ is no well-known one: its module
// is compiled beside the others.
put('google/protobuf/not_well_known.proto', [
  'syntax = "proto3";', 'package corpus.gpnwk;', '', 'message Local { int32 v = 1; }',
]);
put('wkt/beside.proto', [
  'syntax = "proto3";', 'package corpus.wkt.beside;', '',
  'import "google/protobuf/not_well_known.proto";', 'import "google/protobuf/timestamp.proto";',
  'message Beside { corpus.gpnwk.Local local = 1; google.protobuf.Timestamp at = 2; }',
]);
put('names/with-dash.proto', [
  'syntax = "proto3";', 'package corpus.dash;', '',
  'message Dashed { int32 v = 1; }',
  'service Dash { rpc Go(Dashed) returns (Dashed); }',
]);
put('names/v1.2/dotted.dir.proto', [
  'syntax = "proto3";', 'package corpus.dotted;', '',
  'import "names/with-dash.proto";',
  'message Dotted { corpus.dash.Dashed d = 1; }',
  'service Dots { rpc Go(corpus.dash.Dashed) returns (Dotted); }',
]);

put('services/kinds.proto', [
  'syntax = "proto3";', 'package corpus.services;', '',
  'message Req { string q = 1; }', 'message Res { string a = 1; message Part {} }',
  'service Kinds {',
  '  rpc Unary(Req) returns (Res);',
  '  rpc ServerStream(Req) returns (stream Res);',
  '  rpc ClientStream(stream Req) returns (Res);',
  '  rpc Bidi(stream Req) returns (stream Res);',
  '  rpc lowerUnary(Req) returns (Res.Part) {}',
  '  rpc snake_case_stream(stream Res.Part) returns (stream Req) {}',
  '  rpc URLFetch(Req) returns (Res) { option deprecated = true; }',
  '}',
  'service Empty {}',
  'service Second { rpc Unary(Res) returns (Req); }',
]);

put('services/only_services.proto', [
  'syntax = "proto3";', 'package corpus.services.only;', '',
  'import "services/kinds.proto";', 'import "google/protobuf/empty.proto";',
  'service Only {',
  '  rpc A(corpus.services.Req) returns (google.protobuf.Empty);',
  '  rpc B(google.protobuf.Empty) returns (stream corpus.services.Res.Part);',
  '}',
]);

put('services/proto2.proto', [
  'syntax = "proto2";', 'package corpus.services.two;', '',
  'message Req2 { optional string q = 1; extensions 10 to 20; }',
  'service Two {',
  '  rpc Call(Req2) returns (Req2);',
  '  rpc Watch(Req2) returns (stream Req2);',
  '}',
]);

put('deep/a/b/c/d/e/deep.proto', [
  'syntax = "proto3";', 'package a.b.c.d.e.f.g.h;', '',
  'import "nested.proto";',
  'message Deep { message Deeper { message Deepest { int32 x = 1; } } corpus.nested.L1.L2 l2 = 1; }',
  'service DeepService {',
  '  rpc Go(Deep.Deeper.Deepest) returns (corpus.nested.L1.L2.L3.L4.L5);',
  '  rpc Back(corpus.nested.Sibling) returns (stream Deep);',
  '}',
]);

// Fields of a group are indexed from the group field's number (below it
// too); bytes defaults whose high bytes spill into their neighbours.
put('extensions/group_numbers.proto', [
  'syntax = "proto2";', 'package corpus.groupnumbers;', '',
  'message Outer {',
  '  optional group G = 8 { optional int32 above = 20; optional int32 below = 5; repeated int32 many = 30;',
  '    optional group H = 40 { optional int32 z = 50; } oneof pick { int32 p = 41; string q = 42; } }',
  '  optional bytes spill = 1 [default = "\\x01\\x80\\xe2\\x82\\xac\\x80\\x80\\x80\\x80"];',
  '  extensions 100 to 110;',
  '  extend Outer { optional int32 package = 100; repeated Outer class = 101; }',
  '}',
  'extend Outer { optional int32 extension = 102; repeated group ExtGroup = 103 { optional int32 e = 1; } }',
]);

put('misc/empty_file.proto', ['syntax = "proto3";', 'package corpus.misc.empty;']);
put('misc/bare.proto', ['syntax = "proto3";']);
put('misc/reserved.proto', [
  'syntax = "proto2";', 'package corpus.misc;', '',
  'message Reserved { reserved 2, 15, 9 to 11; reserved "foo", "bar"; optional int32 kept = 1; }',
  'message Recursive { optional Recursive self = 1; repeated Recursive many = 2; map<string, Recursive> named = 3; }',
  'message Mutual1 { optional Mutual2 other = 1; }',
  'message Mutual2 { optional Mutual1 other = 1; }',
  'message Deprecated { option deprecated = true; optional int32 a = 1 [deprecated = true]; }',
  'message Bytes { optional bytes b = 1; repeated bytes bs = 2; required bytes req = 3; }',
  'message Big { optional int32 max_number = 536870911; optional int32 min_number = 1; }',
  'message Unsorted { optional int32 c = 30; optional int32 a = 10; optional int32 b = 20; }',
  'message Required { required int32 a = 1; required Required sub = 2; optional int32 b = 3; }',
]);

for (const [name, text] of files) {
  const file = path.join(out, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}
// Every name, those without ".proto" too, for diff.mjs --list.
fs.writeFileSync(path.join(out, 'schemas.list'), [...files.keys()].join('\n') + '\n');
