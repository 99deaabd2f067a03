/*
 * Pins the exact spelling of the output names, since index files, compiler modules and import
 * requests have to match to the letter. Each test compares plain strings and needs no files.
 */
#include "plan/output_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quaven::names {
namespace {

TEST(OutputNamesTest, SchemaStemAndModuleBaseKeepTheFileName) {
  struct Case {
    std::string name, stem, base;
  };
  // The third row keeps an extension in capitals in both results, and the fourth loses only the
  // last of two. The final row has neither directory nor extension and comes back unchanged.
  const Case cases[] = {
      {"/p/api/chat.proto", "chat", "/p/api/chat"},
      {"/p/api/Chat.proto", "Chat", "/p/api/Chat"},
      {"/p/Report.PROTO", "Report.PROTO", "/p/Report.PROTO"},
      {"/p/a.proto.proto", "a.proto", "/p/a.proto"},
      {"google/api/http.proto", "http", "google/api/http"},
      {"plain", "plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SchemaStem(c.name), c.stem) << c.name;
    EXPECT_EQ(ModuleBase(c.name), c.base) << c.name;
  }
}

TEST(OutputNamesTest, TreePaths) {
  EXPECT_EQ(LibRoot("/o"), "/o/lib");
  // A root of "/" must not lead to a double slash.
  EXPECT_EQ(LibRoot("/"), "/lib");
  // The library name is cleaned as it is joined: the "." element and the closing slash go.
  EXPECT_EQ(LibDir("/o/lib", "a/./b/"), "/o/lib/a/b");
  EXPECT_EQ(LibDir("/o/lib", "/abs"), "/o/lib/abs");
  EXPECT_EQ(IndexJs("/o/lib/a"), "/o/lib/a/index.js");
  EXPECT_EQ(IndexDts("/o/lib/a"), "/o/lib/a/index.d.ts");
  EXPECT_EQ(RegistryJs("/o/lib"), "/o/lib/zdialapp.js");
  EXPECT_EQ(RegistryDts("/o/lib"), "/o/lib/zdialapp.d.ts");
  EXPECT_EQ(PackageJson("/o/lib"), "/o/lib/package.json");
  EXPECT_EQ(SharedRoot("/o/lib"), "/o/lib/_shared");
  EXPECT_EQ(StateFile("/o/lib"), "/o/lib/.quavengen-state");
}

TEST(OutputNamesTest, CompilerModules) {
  // Arrays compare by position, so the order of the four modules is checked too.
  const std::array<std::string, kCompilerOutputCount> want = {
      "a/b/C_pb.js", "a/b/C_pb.d.ts", "a/b/C_pb_service.js",
      "a/b/C_pb_service.d.ts"};
  EXPECT_EQ(CompilerOutputs("a/b/C.proto"), want);
  EXPECT_EQ(OwnMessageModule("Chat"), "./Chat_pb.js");
  EXPECT_EQ(OwnServiceModule("Chat"), "./Chat_pb_service.js");
  EXPECT_EQ(ImportedMessageModule("common/user.proto"), "./common/user_pb.js");
  EXPECT_EQ(ImportedMessageModule("google/protobuf/empty.proto"),
            "google-protobuf/google/protobuf/empty_pb");
  // Well-known schemas in the nested compiler directory come from the package as well.
  EXPECT_EQ(ImportedMessageModule("google/protobuf/compiler/plugin.proto"),
            "google-protobuf/google/protobuf/compiler/plugin_pb");
}

}  // namespace
}  // namespace quaven::names
