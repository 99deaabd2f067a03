#include "emit/js_messages_decl_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Expected names are those the toolchain's declarations use.
namespace quaven::dts {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(JsMessagesDeclNamesTest, CamelName) {
  const Pairs cases = {
      {"snake_case_name", "snakeCaseName"},
      // Case folded first, so capitals inside a name are lost.
      {"aBC", "abc"},
      {"HTTPServer", "httpserver"},
      {"a_b_C", "aBC"},
      {"x_Y_z", "xYZ"},
      // Digits after '_' stay as they are.
      {"foo_9_bar", "foo9Bar"},
      {"a_1", "a1"},
      // '_' followed by '_' keeps one '_'; a last '_' stays.
      {"a__b", "a_b"},
      {"a___b", "a_B"},
      {"a__", "a_"},
      {"y____z", "y__z"},
      // One leading '_' goes before the rest is read.
      {"_a", "a"},
      {"__a", "A"},
      {"_1", "1"},
      {"_", ""},
      {"__", "_"},
      {"__proto__", "Proto_"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CamelName(in), want) << in;
}

TEST(JsMessagesDeclNamesTest, OneofStemKeepsALeadingUnderscore) {
  const Pairs cases = {
      {"foo_bar", "FooBar"},
      {"fooBar", "Foobar"},
      {"FOO_BAR", "FooBar"},
      {"_lead", "Lead"},
      {"_a_b_c", "ABC"},
      {"a__b", "A_b"},
      {"a___b", "A_B"},
      {"x___", "X__"},
      {"a_9b", "A9b"},
      // Unlike a field's, no leading '_' goes first.
      {"__a", "_a"},
      {"__9bY9", "_9by9"},
      {"_9by9", "9by9"},
      {"_", "_"},
      {"__", "_"},
      {"__proto__", "_proto_"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(OneofStem(in), want) << in;
}

TEST(JsMessagesDeclNamesTest, ObjectKeyAndAccessorStem) {
  struct Case {
    std::string field;
    std::string key;
    std::string stem;
  };
  const Case cases[] = {
      {"name", "name", "Name"},
      {"in", "pb_in", "In"},
      {"Class", "pb_class", "Class"},
      {"IN", "pb_in", "In"},
      {"synchronized", "pb_synchronized", "Synchronized"},
      // Left bare by the toolchain, though reserved.
      {"true", "true", "True"},
      {"let", "let", "Let"},
      {"in_", "in_", "In_"},
      // Shadowing jspb.Message's accessors, in any case.
      {"extension", "extension", "Extension$"},
      {"EXTENSION", "extension", "Extension$"},
      {"js_pb_message_id", "jsPbMessageId", "JsPbMessageId$"},
      {"js_pb_message_id_", "jsPbMessageId_", "JsPbMessageId_"},
      {"ex_tension", "exTension", "ExTension"},
      {"to_object", "toObject", "ToObject"},
      {"_", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectKey(c.field), c.key) << c.field;
    EXPECT_EQ(AccessorStem(c.field), c.stem) << c.field;
  }
}

TEST(JsMessagesDeclNamesTest, ExtensionNameKeepsCase) {
  const Pairs cases = {
      {"top_ext", "topExt"},
      {"Upper_Case", "UpperCase"},
      {"Extension2", "Extension2"},
      {"class", "class"},
      {"in_", "in_"},
      {"a__b", "a_b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExtensionName(in), want);
}

TEST(JsMessagesDeclNamesTest, ModuleAlias) {
  const Pairs cases = {
      {"a.proto", "a_pb"},
      {"google/protobuf/timestamp.proto", "google_protobuf_timestamp_pb"},
      {"my-dir.v1/dep-file.name.proto", "my_dir_v1_dep_file_name_pb"},
      {"google/cloud/run/v2/k8s.min.proto", "google_cloud_run_v2_k8s_min_pb"},
      {"Upper/Case_1.proto", "Upper_Case_1_pb"},
      // Other bytes stay, as in the toolchain's (broken) declarations.
      {"odd/a+b.proto", "odd_a+b_pb"},
      {"odd/sp ace.proto", "odd_sp ace_pb"},
      {"odd/$dollar.proto", "odd_$dollar_pb"},
      {"odd/\xC3\xBCn.proto", "odd_\xC3\xBCn_pb"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ModuleAlias(in), want);
}

TEST(JsMessagesDeclNamesTest, ImportRequest) {
  struct Case {
    std::string from;
    std::string dep;
    std::string want;
  };
  const Case cases[] = {
      {"a.proto", "b.proto", "./b_pb"},
      {"a.proto", "x/y/b.proto", "./x/y/b_pb"},
      // Up to the root, then down again, also into the same directory.
      {"z/main.proto", "z/unused.proto", "../z/unused_pb"},
      {"google/api/annotations.proto", "google/api/http.proto",
       "../../google/api/http_pb"},
      {"top-level.x.proto", "my-dir.v1/dep-file.name.proto",
       "./my-dir.v1/dep-file.name_pb"},
      // The runtime package carries the well-known types, from anywhere.
      {"a/b/c.proto", "google/protobuf/timestamp.proto",
       "google-protobuf/google/protobuf/timestamp_pb"},
      {"google/protobuf/api.proto", "google/protobuf/source_context.proto",
       "google-protobuf/google/protobuf/source_context_pb"},
      {"w.proto", "google/protobuf/compiler/plugin.proto",
       "google-protobuf/google/protobuf/compiler/plugin_pb"},
      // Other schemas under google/protobuf/ are compiled beside ours.
      {"w.proto", "google/protobuf/cpp_features.proto",
       "./google/protobuf/cpp_features_pb"},
      {"u/v.proto", "google/protobuf/util/json_format.proto",
       "../google/protobuf/util/json_format_pb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImportRequest(c.from, c.dep), c.want) << c.from << " " << c.dep;
  }
}

}  // namespace
}  // namespace quaven::dts
