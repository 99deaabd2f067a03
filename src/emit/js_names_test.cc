/*
 * Pins the naming rules of the message-class module with tables of inputs and expected names. Only
 * the first test builds a schema, because accessor and key names need field descriptors; the
 * others pass plain strings. The table tests attach the input to each check, so a failure names
 * its row.
 */
#include "emit/js_names.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "schema_test_util.h"

namespace quaven::js {
namespace {

// The words decide the capitals. HTTPServer has no '_' and is the single word "httpserver", hence
// Httpserver, while the group RG is split at its capitals into "r" and "g", hence RG and rG. The
// '$' depends on the suffix too: Extension would shadow getExtension, ExtensionList would not.
TEST(JsNamesTest, AccessorAndObjectKeyOfFieldNames) {
  // Names and results as the toolchain writes them.
  testing::Schema schema(testing::SchemaFiles{{"n.proto", R"(syntax = "proto2";
package n;
message M {
  optional int32 fooBar = 1;
  optional int32 FOO_BARX = 2;
  optional int32 foo__bar = 3;
  optional int32 _foo = 4;
  optional int32 x_1_2 = 5;
  optional int32 HTTPServer = 6;
  optional int32 default = 7;
  optional int32 true = 8;
  optional int32 extension = 9;
  optional int32 js_pb_message_id = 10;
  optional int32 __proto__ = 11;
  repeated int32 Extension = 12;
  optional group RG = 13 { optional int32 q = 14; }
  optional int32 synchronized = 15;
}
)"}});
  // An assertion rather than an expectation, since the next line dereferences the pointer.
  ASSERT_NE(schema.fd(), nullptr);
  const google::protobuf::Descriptor& m = *schema.fd()->message_type(0);
  struct Case {
    const char* field;
    const char* accessor;  // with "" as suffix
    const char* list;      // with "List"
    const char* key;       // object key, no suffix
  };
  const Case cases[] = {
      {"foobar", "Foobar", "FoobarList", "foobar"},
      {"FOO_BARX", "FooBarx", "FooBarxList", "fooBarx"},
      {"foo__bar", "FooBar", "FooBarList", "fooBar"},
      {"_foo", "Foo", "FooList", "foo"},
      {"x_1_2", "X12", "X12List", "x12"},
      {"HTTPServer", "Httpserver", "HttpserverList", "httpserver"},
      {"default", "Default", "DefaultList", "pb_default"},
      {"true", "True", "TrueList", "true"},
      {"extension", "Extension$", "ExtensionList", "extension"},
      {"js_pb_message_id", "JsPbMessageId$", "JsPbMessageIdList",
       "jsPbMessageId"},
      {"__proto__", "Proto", "ProtoList", "proto"},
      {"rg", "RG", "RGList", "rG"},
      {"synchronized", "Synchronized", "SynchronizedList", "pb_synchronized"},
  };
  for (const Case& c : cases) {
    const google::protobuf::FieldDescriptor* f = m.FindFieldByName(c.field);
    // The row "foobar" needs this second lookup: the field is declared fooBar, so the exact search
    // finds nothing. The exact search has to come first because extension and Extension share one
    // lower-cased name.
    if (f == nullptr) f = m.FindFieldByLowercaseName(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(AccessorName(*f, ""), c.accessor) << c.field;
    // The suffix comes from the caller, not from the field's label, so "List" can be tried on
    // these singular fields.
    EXPECT_EQ(AccessorName(*f, "List"), c.list) << c.field;
    EXPECT_EQ(ObjectKey(*f, ""), c.key) << c.field;
  }
}

// Leading, doubled and trailing '_' must leave no empty words.
TEST(JsNamesTest, Words) {
  EXPECT_EQ(LowerUnderscoreWords("__a_Bc__d_"),
            (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(UpperCamelWords("ExtGX"),
            (std::vector<std::string>{"ext", "g", "x"}));
  EXPECT_EQ(UpperCamel({"ext", "g"}), "ExtG");
  EXPECT_EQ(LowerCamel({"ext", "g"}), "extG");
  // No words give an empty name; there is no first word to lower-case.
  EXPECT_EQ(LowerCamel({}), "");
}

TEST(JsNamesTest, ModulesAndRequests) {
  struct Case {
    const char* from;
    const char* dep;
    const char* alias;
    const char* request;
  };
  // A request climbs to the root and then spells out the whole path, even when both files share a
  // directory: from a/p3.proto it is ../a/b/dep_pb.js, not ./b/dep_pb.js. Two directories, as in
  // x/y/z.proto, give two climbs.
  const Case cases[] = {
      {"a/p3.proto", "a/b/dep.proto", "a_b_dep_pb", "../a/b/dep_pb.js"},
      {"top.proto", "a/b.proto", "a_b_pb", "./a/b_pb.js"},
      {"x/y/z.proto", "d/v1.2/x.y-z.proto", "d_v1_2_x_y$z_pb",
       "../../d/v1.2/x.y-z_pb.js"},
      // Every schema under google/protobuf/ comes from the runtime package.
      {"x/y.proto", "google/protobuf/timestamp.proto",
       "google_protobuf_timestamp_pb",
       "google-protobuf/google/protobuf/timestamp_pb.js"},
      {"y.proto", "google/protobuf/cpp_features.proto",
       "google_protobuf_cpp_features_pb",
       "google-protobuf/google/protobuf/cpp_features_pb.js"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModuleAlias(c.dep), c.alias) << c.dep;
    EXPECT_EQ(RequirePath(c.from, c.dep), c.request) << c.from << " " << c.dep;
  }
}

TEST(JsNamesTest, CommentTypeNames) {
  struct Case {
    const char* scope;
    const char* package;
    const char* type;
    const char* want;
  };
  // Scopes are tried from the inside out. Seen from X.Y, the type X.Z.W is not within X.Y but is
  // within X, which leaves Z.W. A type seen from itself is named relative to its parent, so the
  // result is B and not empty.
  const Case cases[] = {
      {"t.p3.q.A.B", "t.p3.q", "t.p3.q.A", "A"},
      {"t.p3.q.A.B", "t.p3.q", "t.p3.q.A.B", "B"},
      {"t.p3.q.A", "t.p3.q", "t.p3.q.A.B", "B"},
      {"t.p3.q.X.Y", "t.p3.q", "t.p3.q.X.Z.W", "Z.W"},
      {"t.p3.q.X", "t.p3.q", "t.p3.q.r.R", "r.R"},
      // Outside the package: the full name, though an outer package holds it.
      {"t.p3.q.A", "t.p3.q", "t.p3.Scalars", "t.p3.Scalars"},
      {"t.p3.Outer", "t.p3", "google.protobuf.Timestamp",
       "google.protobuf.Timestamp"},
      {"M", "", "M.N", "N"},
      {"M", "", "Other", "Other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommentTypeName(c.scope, c.package, c.type), c.want)
        << c.scope << " " << c.type;
  }
}

}  // namespace
}  // namespace quaven::js
