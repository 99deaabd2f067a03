#include "generator.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"
#include "utils/file.h"

namespace quaven {
namespace {

namespace pb = google::protobuf;
using quaven::testing::TempDir;
using quaven::testing::WriteFile;

class FailOnError : public pb::io::ErrorCollector {
 public:
  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    ADD_FAILURE() << "schema " << line + 1 << ":" << column + 1 << ": "
                  << message;
  }
};

// Parses and links schema texts in a pool of their own, each after the ones
// it imports; the last one is the file under test.
using Files = std::vector<std::pair<std::string, std::string>>;

class Schema {
 public:
  explicit Schema(const Files& files) {
    for (const auto& [name, text] : files) {
      pb::io::ArrayInputStream in(text.data(), static_cast<int>(text.size()));
      FailOnError errors;
      pb::io::Tokenizer tokenizer(&in, &errors);
      pb::compiler::Parser parser;
      parser.RecordErrorsTo(&errors);
      pb::FileDescriptorProto proto;
      EXPECT_TRUE(parser.Parse(&tokenizer, &proto));
      proto.set_name(name);
      fd_ = pool_.BuildFile(proto);
      EXPECT_NE(fd_, nullptr);
    }
  }
  const pb::FileDescriptor* fd() const { return fd_; }

 private:
  pb::DescriptorPool pool_;
  const pb::FileDescriptor* fd_ = nullptr;
};

// "file:name from module".
std::string Ref(const MessageRef& r) {
  return r.file + ":" + r.name + " from " + r.module;
}

TEST(GeneratorTest, LibIndexOfReadsTheSchema) {
  const Schema s(Files{
      {"google/protobuf/empty.proto",
       "syntax = \"proto3\";\npackage google.protobuf;\nmessage Empty {}\n"},
      {"google/protobuf/mine.proto",
       "syntax = \"proto3\";\npackage google.protobuf;\nmessage Mine {}\n"},
      {"common/user.proto",
       "syntax = \"proto3\";\npackage app.common;\n"
       "message User { message Id {} }\n"},
      {"/p/api/Chat.proto", R"(
syntax = "proto3";
package app.chat;
import "common/user.proto";
import "google/protobuf/empty.proto";
import "google/protobuf/mine.proto";
message Outer { message Inner {} enum Mode { A = 0; } }
enum Kind { K = 0; }
message Resp {}
service beta { rpc Ping(google.protobuf.Empty) returns (google.protobuf.Mine); }
service Zeta {
  rpc Get(app.common.User.Id) returns (stream Outer.Inner);
  rpc Put(stream Outer) returns (app.common.User);
}
service _under {}
)"}});
  ASSERT_NE(s.fd(), nullptr);
  Result<LibIndex> got =
      LibIndexOf(*s.fd(), "chat", {"p1", "p2"}, "/o/lib/chat", "/o/lib");
  ASSERT_TRUE(got.ok()) << got.err().text();
  const LibIndex& index = got.value();
  EXPECT_EQ(index.library, "chat");
  EXPECT_EQ(index.stem, "Chat");
  EXPECT_EQ(index.registry, "../zdialapp.js");
  EXPECT_EQ(index.permissions, (std::vector<std::string>{"p1", "p2"}));
  // Top-level messages only, in declaration order.
  ASSERT_EQ(index.messages.size(), 2u);
  EXPECT_EQ(index.messages[0].name, "Outer");
  EXPECT_EQ(index.messages[1].name, "Resp");
  // Services in byte order of their names, bound.
  ASSERT_EQ(index.services.size(), 3u);
  EXPECT_EQ(index.services[0].name, "Zeta");
  EXPECT_EQ(index.services[1].name, "_under");
  EXPECT_EQ(index.services[2].name, "beta");
  EXPECT_EQ(index.services[2].object, "_beta");
  EXPECT_EQ(index.services[2].client, "_betaClient");
  EXPECT_EQ(index.services[2].local, "beta");
  const std::vector<LibMethod>& zeta = index.services[0].methods;
  ASSERT_EQ(zeta.size(), 2u);
  EXPECT_EQ(zeta[0].name, "Get");
  EXPECT_EQ(zeta[0].stub, "get");
  EXPECT_FALSE(zeta[0].client_stream);
  EXPECT_TRUE(zeta[0].server_stream);
  EXPECT_EQ(Ref(zeta[0].request),
            "common/user.proto:User.Id from ./common/user_pb.js");
  EXPECT_EQ(Ref(zeta[0].response),
            "/p/api/Chat.proto:Outer.Inner from ./Chat_pb.js");
  EXPECT_TRUE(zeta[1].client_stream);
  EXPECT_FALSE(zeta[1].server_stream);
  EXPECT_EQ(Ref(zeta[1].request), "/p/api/Chat.proto:Outer from ./Chat_pb.js");
  EXPECT_EQ(Ref(zeta[1].response),
            "common/user.proto:User from ./common/user_pb.js");
  const LibMethod& ping = index.services[2].methods.at(0);
  EXPECT_EQ(Ref(ping.request),
            "google/protobuf/empty.proto:Empty from "
            "google-protobuf/google/protobuf/empty_pb");
  // Only the well-known schemas come from google-protobuf.
  EXPECT_EQ(Ref(ping.response),
            "google/protobuf/mine.proto:Mine from "
            "./google/protobuf/mine_pb.js");
  EXPECT_TRUE(index.services[1].methods.empty());
}

TEST(GeneratorTest, LibIndexOfWithoutPackageAndWithNestedLibraries) {
  const Schema s(Files{{"x.proto",
                        "syntax = \"proto3\";\nmessage A { message B {} }\n"
                        "service S { rpc Do(A.B) returns (A); }\n"}});
  ASSERT_NE(s.fd(), nullptr);
  // The registry import resolves from wherever the library lies.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/o/lib/chat", "../zdialapp.js"},
      {"/o/lib/a/b", "../../zdialapp.js"},
      {"/o/x", "../lib/zdialapp.js"},
      {"/o/lib", "./zdialapp.js"},
  };
  for (const auto& [lib_dir, want] : cases) {
    Result<LibIndex> got = LibIndexOf(*s.fd(), "l", {}, lib_dir, "/o/lib");
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_EQ(got.value().registry, want) << lib_dir;
    const LibMethod& m = got.value().services.at(0).methods.at(0);
    EXPECT_EQ(Ref(m.request), "x.proto:A.B from ./x_pb.js");
    EXPECT_EQ(Ref(m.response), "x.proto:A from ./x_pb.js");
  }
}

TEST(GeneratorTest, RegistryOfHashesEveryProgramInByteOrder) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  const std::string out = root + "/gen/lib";
  ASSERT_TRUE(WriteFile(root + "/apps/zeta.bin", "hello\n"));
  ASSERT_TRUE(WriteFile(root + "/apps/ab", "abc"));
  ASSERT_TRUE(WriteFile(out + "/bin/calc", ""));
  const std::map<std::string, std::string> apps = {
      {"alpha", out + "/bin/calc"},
      {"a_b", root + "/apps/ab"},
      {"Zeta", root + "/apps/zeta.bin"},
      {"a/b", root + "/apps/ab"}};
  auto rows = [](const Registry& r) {
    std::vector<std::string> lines;
    for (const RegistryApp& a : r.apps) {
      lines.push_back(a.key + " " + a.id + " " + a.request + " " + a.md5);
    }
    return lines;
  };
  Result<Registry> rel = RegistryOf(apps, out, true);
  ASSERT_TRUE(rel.ok()) << rel.err().text();
  // One program used by two apps: same request and hash, distinct
  // bindings.
  EXPECT_EQ(rows(rel.value()),
            (std::vector<std::string>{
                "Zeta Zeta ../../apps/zeta.bin b1946ac92492d2347c6235b4d2611184",
                "a/b a_b ../../apps/ab 900150983cd24fb0d6963f7d28e17f72",
                "a_b a_b_2 ../../apps/ab 900150983cd24fb0d6963f7d28e17f72",
                "alpha alpha ./bin/calc d41d8cd98f00b204e9800998ecf8427e"}));
  Result<Registry> abs = RegistryOf(apps, out, false);
  ASSERT_TRUE(abs.ok()) << abs.err().text();
  EXPECT_EQ(abs.value().apps.at(0).request, root + "/apps/zeta.bin");
  EXPECT_EQ(abs.value().apps.at(3).request, out + "/bin/calc");
}

TEST(GeneratorTest, RegistryOfStopsAtTheFirstUnreadableProgram) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  ASSERT_TRUE(WriteFile(root + "/apps/a", "abc"));
  Result<Registry> got = RegistryOf(
      {{"a", root + "/apps/a"}, {"zz", root + "/apps/missing"}}, root, true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().text(),
            "open " + root + "/apps/missing: no such file or directory");
}

}  // namespace
}  // namespace quaven
