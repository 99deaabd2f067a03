#include "run/builtin_compiler.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace quaven {
namespace {

TEST(BuiltinCompilerTest, OutputsAreNamedAsTheToolchainNamesThem) {
  struct Case {
    std::string name, suffix, want;
  };
  const Case cases[] = {
      {"a/b.proto", "_pb.js", "a/b_pb.js"},
      {"a/b.proto", "_pb.d.ts", "a/b_pb.d.ts"},
      {"a/b.proto", "_pb_service.js", "a/b_pb_service.js"},
      {"a/b.proto", "_pb_service.d.ts", "a/b_pb_service.d.ts"},
      // protoc drops ".protodevel" too; the plugin only ".proto".
      {"x.protodevel", "_pb.js", "x_pb.js"},
      {"x.protodevel", "_pb.d.ts", "x.protodevel.d.ts"},
      {"x.txt", "_pb.js", "x.txt_pb.js"},
      {"x.txt", "_pb_service.js", "x.txt_service.js"},
      {"x.txt", "_pb_service.d.ts", "x.txt_service.d.ts"},
      {"a.proto.proto", "_pb.d.ts", "a.proto_pb.d.ts"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuiltinOutput(c.name, c.suffix), c.want)
        << c.name << " " << c.suffix;
  }
}

TEST(BuiltinCompilerTest, UnitsAreNamedAsProtocNamesThem) {
  CompileUnit entry;
  entry.schema = "/p/proto/Chat.proto";
  CompileUnit shared;
  shared.shared = true;
  shared.schema = "common/user.proto";
  EXPECT_EQ(BuiltinName(entry), "Chat.proto");
  EXPECT_EQ(BuiltinName(shared), "common/user.proto");
}

TEST(BuiltinCompilerTest, WarningLinesAreProtocs) {
  EXPECT_EQ(WarningLine("a.proto", 2, 2, "Import b.proto is unused."),
            "a.proto:3:3: warning: Import b.proto is unused.\n");
  EXPECT_EQ(WarningLine("a.proto", -1, -1, "x"), "a.proto: warning: x\n");
}

// An entry's parse as the store is handed it: `entry` importing "b.proto",
// which has one message named `message`; `b_path` says where b was read.
struct StoreEntry {
  google::protobuf::DescriptorPool pool;
  const google::protobuf::FileDescriptor* file = nullptr;
  PlanEntry plan;

  StoreEntry(const std::string& entry, const std::string& message,
             const std::string& b_path) {
    google::protobuf::FileDescriptorProto b, e;
    b.set_name("b.proto");
    b.add_message_type()->set_name(message);
    e.set_name(entry);
    e.add_dependency("b.proto");
    EXPECT_NE(pool.BuildFile(b), nullptr);
    file = pool.BuildFile(e);
    EXPECT_NE(file, nullptr);
    plan.files[entry] = PlanSchema{"/p/" + entry, 0, "e-md5", {}, {}, 0, false};
    plan.files["b.proto"] =
        PlanSchema{b_path, 1, "b-md5-" + message, {}, {}, 0, false};
  }
};

TEST(SchemaStoreTest, FilesReadAlikeAreSharedAndGoWithTheirLastEntry) {
  SchemaStore store;
  StoreEntry one("one.proto", "B", "/inc/b.proto");
  StoreEntry two("two.proto", "B", "/inc/b.proto");
  StoreEntry other("three.proto", "Other", "/elsewhere/b.proto");
  store.Add(0, *one.file, one.plan);
  store.Add(1, *two.file, two.plan);
  store.Add(2, *other.file, other.plan);
  ASSERT_EQ(store.FilesOf(0).size(), 2u);
  // The same file read alike is kept once; another file of that name
  // (read from elsewhere) is not taken for it.
  EXPECT_EQ(store.FilesOf(0).at("b.proto"), store.FilesOf(1).at("b.proto"));
  EXPECT_NE(store.FilesOf(0).at("b.proto"), store.FilesOf(2).at("b.proto"));
  EXPECT_EQ(store.FilesOf(2).at("b.proto")->message_type(0).name(), "Other");
  // Held by the two entries alone, not by the store besides.
  EXPECT_EQ(store.FilesOf(1).at("b.proto").use_count(), 2);

  store.Release(0);
  EXPECT_TRUE(store.FilesOf(0).empty());
  EXPECT_FALSE(store.Has(0));
  ASSERT_TRUE(store.Has(1));
  EXPECT_EQ(store.FilesOf(1).at("b.proto")->message_type(0).name(), "B");
  EXPECT_EQ(store.FilesOf(1).at("b.proto").use_count(), 1);

  // Once every entry holding it went, a later parse of it is copied anew.
  store.Release(1);
  StoreEntry again("four.proto", "B", "/inc/b.proto");
  store.Add(3, *again.file, again.plan);
  ASSERT_EQ(store.FilesOf(3).count("b.proto"), 1u);
  EXPECT_EQ(store.FilesOf(3).at("b.proto")->message_type(0).name(), "B");
  EXPECT_EQ(store.FilesOf(3).at("four.proto")->dependency(0), "b.proto");
}

}  // namespace
}  // namespace quaven
