/*
 * Checks how LibIndexOf turns a parsed schema into the description of one library's index module,
 * and what is then made of that description. Each test builds a Schema from in-memory files,
 * asserts that fd() is not null before dereferencing it, and asserts that the Result is ok before
 * reading its value. The description is compared field by field, sent through EncodeLibIndex and
 * DecodeLibIndex, or rendered with RenderLibIndex and loaded in node. Schemas whose method names
 * collide must give an error instead.
 */
#include "emit/lib_index.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "emit/index_writer.h"
#include "index_writer_test_util.h"
#include "schema_test_util.h"
#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::ExpectModuleParses;
using quaven::testing::Schema;

// "file:name from module".
std::string Ref(const MessageRef& r) {
  // Joining the three fields lets one comparison cover a whole reference, and a failure shows all
  // of them at once.
  return r.file + ":" + r.name + " from " + r.module;
}

TEST(LibIndexTest, ReadsTheSchema) {
  const Schema s(quaven::testing::SchemaFiles{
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
  rpc URLTalk(stream Resp) returns (stream Resp);
}
service _under {}
)"}});
  ASSERT_NE(s.fd(), nullptr);
  Result<LibIndex> got =
      LibIndexOf(*s.fd(), "chat", {"p1", "p2"}, "/o/lib/chat", "/o/lib");
  // The streamed error text is evaluated only when the assertion fails, so err() is not called on
  // a good result.
  ASSERT_TRUE(got.ok()) << got.err().text();
  const LibIndex& index = got.value();
  EXPECT_EQ(index.library, "chat");
  // The compiler's modules keep the schema's case.
  EXPECT_EQ(index.message_module, "./Chat_pb.js");
  // The schema is given by an absolute path, /p/api/Chat.proto, yet its modules are named by the
  // base name alone. Imported schemas keep their directories, as in ./common/user_pb.js below.
  EXPECT_EQ(index.service_module, "./Chat_pb_service.js");
  EXPECT_EQ(index.registry, "../zdialapp.js");
  EXPECT_EQ(index.permissions, (std::vector<std::string>{"p1", "p2"}));
  // Top-level messages only, in declaration order.
  ASSERT_EQ(index.messages.size(), 2u);
  // Inner is nested and Mode and Kind are enums, so none of them has an entry here. Inner can
  // still be a method's type, as Get's response shows.
  EXPECT_EQ(index.messages[0].name, "Outer");
  EXPECT_EQ(index.messages[1].name, "Resp");
  // Services in byte order of their names, bound.
  ASSERT_EQ(index.services.size(), 3u);
  // In ASCII 'Z' is 0x5A, '_' is 0x5F and 'b' is 0x62, so Zeta leads although beta is declared
  // first.
  EXPECT_EQ(index.services[0].name, "Zeta");
  EXPECT_EQ(index.services[1].name, "_under");
  EXPECT_EQ(index.services[2].name, "beta");
  EXPECT_EQ(index.services[2].object, "_beta");
  EXPECT_EQ(index.services[2].client, "_betaClient");
  EXPECT_EQ(index.services[2].local, "beta");
  // Methods, unlike services, stay in declaration order: Get, Put, URLTalk.
  const std::vector<LibMethod>& zeta = index.services[0].methods;
  ASSERT_EQ(zeta.size(), 3u);
  EXPECT_EQ(zeta[0].name, "Get");
  EXPECT_EQ(zeta[0].stub, "get");
  EXPECT_EQ(zeta[0].shape, MethodShape::kServerStream);
  EXPECT_EQ(Ref(zeta[0].request),
            "common/user.proto:User.Id from ./common/user_pb.js");
  EXPECT_EQ(Ref(zeta[0].response),
            "/p/api/Chat.proto:Outer.Inner from ./Chat_pb.js");
  EXPECT_EQ(zeta[1].shape, MethodShape::kClientStream);
  EXPECT_EQ(Ref(zeta[1].request), "/p/api/Chat.proto:Outer from ./Chat_pb.js");
  EXPECT_EQ(Ref(zeta[1].response),
            "common/user.proto:User from ./common/user_pb.js");
  EXPECT_EQ(zeta[2].name, "URLTalk");
  // Only the first letter is lowered, so a leading acronym keeps the rest of its capitals: URLTalk
  // gives uRLTalk, not urlTalk.
  EXPECT_EQ(zeta[2].stub, "uRLTalk");
  EXPECT_EQ(zeta[2].shape, MethodShape::kBidirectional);
  // at() throws on an empty list, so a lost method fails the test rather than reading out of
  // bounds.
  const LibMethod& ping = index.services[2].methods.at(0);
  EXPECT_EQ(ping.shape, MethodShape::kUnary);
  // This module path starts with a package name and has no .js ending, while the modules beside
  // the index start with ./ and end in .js.
  EXPECT_EQ(Ref(ping.request),
            "google/protobuf/empty.proto:Empty from "
            "google-protobuf/google/protobuf/empty_pb");
  // Only the well-known schemas come from google-protobuf.
  EXPECT_EQ(Ref(ping.response),
            "google/protobuf/mine.proto:Mine from "
            "./google/protobuf/mine_pb.js");
  // A service without methods still keeps its entry in the index.
  EXPECT_TRUE(index.services[1].methods.empty());

  // What a run that reuses the parse reads back is the same description;
  // text cut anywhere, or with a field more, is none.
  const std::string text = EncodeLibIndex(index);
  // DecodeLibIndex returns an optional, and an empty one never equals `index`, so this also checks
  // that decoding succeeded.
  EXPECT_EQ(DecodeLibIndex(text), index);
  // Starts at 0, so the empty text is refused as well, and stops one short of the full length, the
  // one prefix that must decode.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    ASSERT_EQ(DecodeLibIndex(text.substr(0, cut)), std::nullopt) << cut;
  }
  EXPECT_EQ(DecodeLibIndex(text + "0:"), std::nullopt);
}

TEST(LibIndexTest, WithoutPackageAndWithNestedLibraries) {
  // With no package statement, message names come out in the same form as in a packaged schema:
  // A.B, without a leading dot.
  const Schema s(quaven::testing::SchemaFiles{
      {"x.proto",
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
  // The path climbs from lib_dir to the nearest shared directory and goes down again: /o/x climbs
  // to /o, then enters lib. In the root itself the ./ has to stay, because an import without it
  // would be looked up as a package.
  for (const auto& [lib_dir, want] : cases) {
    Result<LibIndex> got = LibIndexOf(*s.fd(), "l", {}, lib_dir, "/o/lib");
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_EQ(got.value().registry, want) << lib_dir;
    const LibMethod& m = got.value().services.at(0).methods.at(0);
    EXPECT_EQ(Ref(m.request), "x.proto:A.B from ./x_pb.js");
    EXPECT_EQ(Ref(m.response), "x.proto:A from ./x_pb.js");
  }
}

// A schema x.proto with these services (two methods each) and messages.
Schema SchemaNaming(const std::vector<std::string>& services,
                    const std::vector<std::string>& messages) {
  // The request type lives in m.proto so that it adds nothing to the messages of x.proto, and a
  // message Req in package x does not clash with m.Req. A name must not be in both lists, since
  // protobuf keeps a package's services and messages in one scope.
  std::string text = "syntax = \"proto3\";\npackage x;\nimport \"m.proto\";\n";
  for (const std::string& m : messages) text += "message " + m + " {}\n";
  for (const std::string& s : services) {
    text += "service " + s +
            " { rpc Get(m.Req) returns (m.Req); "
            "rpc Up(stream m.Req) returns (stream m.Req); }\n";
  }
  return Schema(quaven::testing::SchemaFiles{
      {"m.proto", "syntax = \"proto3\";\npackage m;\nmessage Req {}\n"},
      {"x.proto", text}});
}

// Each binding as "name=local" (services: "name=local/object/client").
std::string Bindings(const LibIndex& index) {
  // Services come before messages and each entry ends in a space, so an expected string ends in
  // one too.
  std::string out;
  for (const LibService& s : index.services) {
    out += s.name + "=" + s.local + "/" + s.object + "/" + s.client + " ";
  }
  for (const LibMessage& m : index.messages)
    out += m.name + "=" + m.local + " ";
  return out;
}

// The service S takes S, _S and _SClient. The service _S has __S as its own object, which leaves
// ___S as its local name. For class the word itself is reserved and _class is its object, so the
// local is __class. The message yield has no object binding, so a single underscore is enough.
TEST(LibIndexTest, BindsNamesJavaScriptCantDeclareUnderAnAlias) {
  const Schema s =
      SchemaNaming({"S", "_S", "class", "ws"}, {"Req", "yield", "DialMyApp"});
  ASSERT_NE(s.fd(), nullptr);
  Result<LibIndex> got = LibIndexOf(*s.fd(), "x", {}, "/o/lib/x", "/o/lib");
  ASSERT_TRUE(got.ok()) << got.err().text();
  // The plain names where they are free; a later service's own name is
  // never taken by an earlier binding.
  EXPECT_EQ(Bindings(got.value()),
            "S=S/_S/_SClient _S=___S/__S/__SClient "
            "class=__class/_class/_classClient ws=__ws/_ws/_wsClient "
            "Req=Req yield=_yield DialMyApp=_DialMyApp ");
}

TEST(LibIndexTest, EveryNameTheSchemaLanguageAcceptsKeepsItsExport) {
  // GTEST_SKIP returns from the test, so without node none of the cases below is checked, not even
  // for parsing.
  if (!LookPath("node").ok()) GTEST_SKIP() << "node is not installed";
  struct Case {
    std::vector<std::string> services;
    std::vector<std::string> messages;
    std::string want;  // export names in code-point order
  };
  // A module namespace object lists its keys in code-point order, whatever the order of the
  // exports, so each `want` is sorted that way: _SClient comes before __S because 'S' (0x53) is
  // below '_' (0x5F).
  const Case cases[] = {
      {{"await", "class", "default", "enum", "eval"},
       {"arguments", "import", "let", "static", "yield"},
       "arguments await class default enum eval import let static yield"},
      {{"DialMyApp", "Promise", "defTransport", "grpc", "permissions", "ws"},
       {},
       "DialMyApp Promise defTransport grpc permissions ws"},
      {{},
       {"DialMyApp", "Promise", "grpc", "permissions", "ws"},
       "DialMyApp Promise grpc permissions ws"},
      // Messages named like the service's own import bindings.
      {{"S"}, {"_S", "_SClient", "__S"}, "S _S _SClient __S"},
      // The second service's object binding is the first one's client.
      {{"S", "SClient"}, {}, "S SClient"},
      {{"S", "SClient", "_S"},
       {"_SClient", "__S"},
       "S SClient _S _SClient __S"},
  };
  for (const Case& c : cases) {
    const Schema s = SchemaNaming(c.services, c.messages);
    ASSERT_NE(s.fd(), nullptr);
    Result<LibIndex> index =
        LibIndexOf(*s.fd(), "x", {"p"}, "/o/lib/x", "/o/lib");
    ASSERT_TRUE(index.ok()) << index.err().text();
    const std::string text = RenderLibIndex(index.value());
    ExpectModuleParses(text);
    quaven::testing::ModuleTree files =
        quaven::testing::StandIns(text, index.value());
    // The .mjs ending makes node read the probe as an ES module, which its import needs. It prints
    // with process.stdout.write, which adds no line break, so the output can equal `want`. An
    // alias that leaked out as an export name would show up in this list.
    files["probe.mjs"] =
        "import * as m from './lib/x/index.js';\n"
        "process.stdout.write(Object.keys(m).join(' '));\n";
    EXPECT_EQ(quaven::testing::RunNode(files), c.want) << text;
  }
}

// The plugin's client has one method per lower-camel name.
TEST(LibIndexTest, MethodsTheClientCallsByOneNameAreRefused) {
  struct Case {
    std::string methods;
    std::string want;  // "" when accepted
  };
  // Say and say both become "say", and Ask between them shows that the clash is found between
  // methods that are not neighbours. URL becomes uRL and meets the method of that name. In the
  // last case Say, SAY and _say become say, sAY and _say, three different names, so the schema is
  // accepted. Whether a method streams makes no difference.
  const Case cases[] = {
      {"rpc Say(R) returns (R); rpc Ask(R) returns (R); rpc say(R) returns "
       "(stream R);",
       "schema /p/api/chat.proto: service Talk has methods \"Say\" and "
       "\"say\", which the client both calls \"say\""},
      {"rpc URL(R) returns (R); rpc uRL(stream R) returns (R);",
       "schema /p/api/chat.proto: service Talk has methods \"URL\" and "
       "\"uRL\", which the client both calls \"uRL\""},
      {"rpc Say(R) returns (R); rpc SAY(R) returns (R); rpc _say(R) returns "
       "(R);",
       ""},
  };
  for (const Case& c : cases) {
    const Schema s(quaven::testing::SchemaFiles{
        {"/p/api/chat.proto",
         "syntax = \"proto3\";\nmessage R {}\nservice Talk { " + c.methods +
             " }\n"}});
    ASSERT_NE(s.fd(), nullptr);
    Result<LibIndex> got =
        LibIndexOf(*s.fd(), "chat", {}, "/o/lib/chat", "/o/lib");
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << got.err().text();
    } else {
      // Has to be an ASSERT, as the next line reads the error, which only a failed result has.
      ASSERT_FALSE(got.ok()) << c.methods;
      EXPECT_EQ(got.err().text(), c.want);
    }
  }
}

}  // namespace
}  // namespace quaven
