/*
 * Tests the declaration writer at its three entry points: rendering of hand-made records, the
 * choice of a message's module, and the record drawn from a schema. Rendered output is compared as
 * a whole, so spacing, order and numbering all count. For the last part, schema text is parsed
 * into a descriptor pool, where an imported file must be built before the file that imports it.
 */
#include "index_decl_writer.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <string>

namespace quaven {
namespace {

namespace pb = google::protobuf;

DeclMessage Own(const std::string& name) { return {"Chat.proto", name, true}; }

// Covers the four call shapes and messages from the own schema, another schema and the
// google-protobuf package. Numbers follow first use: Empty takes $pb0 in Ping, SayRequest $pb1 and
// User $pb2 in Say, StringValue $pb3 in Listen. Event.Part then reuses $pb1, as it comes from the
// own schema too.
TEST(IndexDeclWriter, EveryShapeSeveralServicesAndMessageOrigins) {
  LibIndexDecl decl;
  decl.stem = "Chat";
  // A message given only a file and a name keeps the default `own` of false and so counts as
  // imported.
  decl.services = {
      {"Admin",
       {{"Ping", "ping", false, false, {"google/protobuf/empty.proto", "Empty"},
         {"google/protobuf/empty.proto", "Empty"}}}},
      {"ChatService",
       {{"Say", "say", false, false, Own("SayRequest"),
         {"common/user.proto", "User"}},
        {"Listen", "listen", false, true,
         {"google/protobuf/wrappers.proto", "StringValue"}, Own("Event.Part")},
        {"Upload", "upload", true, false, Own("Chunk"), Own("Summary")},
        {"converse", "converse", true, true, Own("SayRequest"),
         {"common/user.proto", "User"}}}},
  };
  decl.messages = {"SayRequest", "Event", "Chunk", "Summary"};
  EXPECT_EQ(
      RenderLibIndexDecl(decl),
      "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
      "import type * as $service from \"./Chat_pb_service.js\";\n"
      "import type * as $pb0 from \"google-protobuf/google/protobuf/empty_pb\";\n"
      "import type * as $pb1 from \"./Chat_pb.js\";\n"
      "import type * as $pb2 from \"./common/user_pb.js\";\n"
      "import type * as $pb3 from "
      "\"google-protobuf/google/protobuf/wrappers_pb\";\n"
      "\n"
      "export declare const Admin: {\n"
      "  /** Resolves with the response; rejects with the stub's "
      "ServiceError. */\n"
      "  readonly Ping: (req: $pb0.Empty) => Promise<$pb0.Empty>;\n"
      "};\n"
      "\n"
      "export declare const ChatService: {\n"
      "  /** Resolves with the response; rejects with the stub's "
      "ServiceError. */\n"
      "  readonly Say: (req: $pb1.SayRequest) => Promise<$pb2.User>;\n"
      "  /** Hands each response to `callback`; resolves with the final "
      "Status, or rejects with it when its code is not 0. */\n"
      "  readonly Listen: (req: $pb3.StringValue, callback: (msg: "
      "$pb1.Event.Part) => void) => Promise<$service.Status>;\n"
      "  /** Sends no request; resolves with the final Status, or rejects "
      "with it when its code is not 0. */\n"
      "  readonly Upload: () => Promise<$service.Status>;\n"
      "  /** Starts the call over the WebSocket transport and resolves to its "
      "stream; hands each response to `callback`. The stream reports the "
      "final Status on \"end\". */\n"
      "  readonly converse: (callback: (msg: $pb2.User) => void) => "
      "Promise<ReturnType<$service.ChatServiceClient[\"converse\"]>>;\n"
      "};\n"
      "\n"
      "export { SayRequest, Event, Chunk, Summary } from \"./Chat_pb.js\";\n");
}

TEST(IndexDeclWriter, OnlyWhatTheModuleHas) {
  LibIndexDecl decl;
  // The quote in the stem shows that it is escaped in both kinds of path built from it, the
  // message module and the stub file.
  decl.stem = "a\"b";
  EXPECT_EQ(RenderLibIndexDecl(decl),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "\nexport {};\n");
  // Messages alone give a re-export and no $service import, since that import depends on the
  // services.
  decl.messages = {"M"};
  EXPECT_EQ(RenderLibIndexDecl(decl),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "\nexport { M } from \"./a\\\"b_pb.js\";\n");
  // A service without methods: no message module, but the stub file.
  decl.messages.clear();
  decl.services = {{"Idle", {}}};
  EXPECT_EQ(RenderLibIndexDecl(decl),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "import type * as $service from \"./a\\\"b_pb_service.js\";\n"
            "\nexport declare const Idle: {\n};\n");
}

// The first row has a directory that must vanish, because an own message is placed by the stem;
// the second must keep its directory. The google/api row shows that a path starting with google/
// is not enough to select the package.
TEST(IndexDeclWriter, MessageModules) {
  struct Case {
    DeclMessage m;
    const char* want;
  } cases[] = {
      {{"api/Chat.proto", "X", true}, "./Chat_pb.js"},
      {{"common/user.proto", "User", false}, "./common/user_pb.js"},
      {{"google/api/http.proto", "Http", false}, "./google/api/http_pb.js"},
      {{"google/protobuf/timestamp.proto", "Timestamp", false},
       "google-protobuf/google/protobuf/timestamp_pb"},
      {{"google/protobuf/compiler/plugin.proto", "CodeGeneratorRequest",
        false},
       "google-protobuf/google/protobuf/compiler/plugin_pb"},
      // Only the known set comes from the package.
      {{"google/protobuf/mine.proto", "Mine", false},
       "./google/protobuf/mine_pb.js"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageModule(c.m, "Chat"), c.want) << c.m.file;
  }
}

class FailOnError : public pb::io::ErrorCollector {
 public:
  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    ADD_FAILURE() << "schema " << line + 1 << ":" << column + 1 << ": "
                  << message;
  }
};

// Parses the text and adds the result to the pool, which owns the returned descriptor and must
// outlive it. The result is null when the pool rejects the file, for instance because an import
// hasn't been built yet, so callers check it before use.
const pb::FileDescriptor* Build(pb::DescriptorPool& pool,
                                const std::string& name,
                                const std::string& text) {
  pb::io::ArrayInputStream in(text.data(), static_cast<int>(text.size()));
  FailOnError errors;
  pb::io::Tokenizer tokenizer(&in, &errors);
  pb::compiler::Parser parser;
  parser.RecordErrorsTo(&errors);
  pb::FileDescriptorProto proto;
  EXPECT_TRUE(parser.Parse(&tokenizer, &proto));
  // The parser sees only text, so the name is set by hand. Imports in later schemas find the file
  // by this name.
  proto.set_name(name);
  return pool.BuildFile(proto);
}

TEST(IndexDeclWriter, RecordFromTheSchema) {
  pb::DescriptorPool pool;
  pb::FileDescriptorProto empty;
  // A fresh pool doesn't hold the well-known schemas, so empty.proto is copied in from the
  // descriptor linked into the program; Chat.proto could not be built without it.
  pb::Empty::descriptor()->file()->CopyTo(&empty);
  ASSERT_NE(pool.BuildFile(empty), nullptr);
  ASSERT_NE(Build(pool, "common/user.proto",
                  "syntax = \"proto3\"; package c.d; message User {}"),
            nullptr);
  // The schema declares b_svc before Z, the reverse of the order expected in the record. The
  // nested Inner and the enum E are there to be left out of the message list.
  const pb::FileDescriptor* fd = Build(
      pool, "Chat.proto",
      "syntax = \"proto3\"; package a.b;\n"
      "import \"google/protobuf/empty.proto\"; import \"common/user.proto\";\n"
      "message Outer { message Inner {} } enum E { E_ZERO = 0; } message Last {}\n"
      "service b_svc { rpc Go(stream Outer.Inner) returns (c.d.User); }\n"
      "service Z { rpc Get(google.protobuf.Empty) returns (stream Last); }\n");
  ASSERT_NE(fd, nullptr);
  const LibIndexDecl decl = MakeLibIndexDecl(*fd);
  EXPECT_EQ(decl.stem, "Chat");
  EXPECT_EQ(decl.messages, (std::vector<std::string>{"Outer", "Last"}));
  // Fatal on a mismatch, because the lines below index into the list.
  ASSERT_EQ(decl.services.size(), 2u);
  const DeclService& z = decl.services[0];
  ASSERT_EQ(z.name, "Z");  // in byte order: capitals first
  ASSERT_EQ(z.methods.size(), 1u);
  const DeclMethod& get = z.methods[0];
  EXPECT_EQ(get.name, "Get");
  // The stub name is lower-cased while the exported name keeps its capital.
  EXPECT_EQ(get.stub, "get");
  EXPECT_FALSE(get.client_stream);
  EXPECT_TRUE(get.server_stream);
  EXPECT_EQ(get.request.file, "google/protobuf/empty.proto");
  EXPECT_EQ(get.request.name, "Empty");
  EXPECT_FALSE(get.request.own);
  EXPECT_TRUE(get.response.own);
  const DeclMethod& go = decl.services[1].methods.at(0);
  EXPECT_EQ(decl.services[1].name, "b_svc");
  EXPECT_TRUE(go.client_stream);
  EXPECT_FALSE(go.server_stream);
  // Only the package a.b is cut off; the outer message stays part of the name.
  EXPECT_EQ(go.request.name, "Outer.Inner");
  EXPECT_TRUE(go.request.own);
  EXPECT_EQ(go.response.file, "common/user.proto");
  // User sits in package c.d and the importing schema in a.b, so this holds only if the prefix
  // comes from the message's own file.
  EXPECT_EQ(go.response.name, "User");
  EXPECT_FALSE(go.response.own);
}

}  // namespace
}  // namespace quaven
