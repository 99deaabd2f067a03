#include "run/builtin_compiler.h"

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

}  // namespace
}  // namespace quaven
