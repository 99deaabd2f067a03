/*
 * Checks the text of index.d.ts by comparing it whole with expected literals, which also pins the
 * order of imports and the blank lines. Each test fills a LibIndex directly and passes it to
 * RenderLibIndexDecl, so no schema is read. The cases run from all method shapes together, through
 * an index with almost nothing in it, to names that index.js has to alias.
 */
#include "emit/index_decl_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index_writer_test_util.h"

namespace quaven {
namespace {

// A message of the schema under test. Its module is the one the "Chat" library re-exports its
// messages from, yet method types still reach it through a $pb binding, since a re-export binds no
// local name.
MessageRef Own(const std::string& name) {
  return {"api/Chat.proto", name, "./Chat_pb.js"};
}
// Messages from other modules. The module text is printed as given, so a relative path keeps its
// ".js" and a package path has none.
const MessageRef kUser = {"common/user.proto", "User", "./common/user_pb.js"};
const MessageRef kEmpty = {"google/protobuf/empty.proto", "Empty",
                           "google-protobuf/google/protobuf/empty_pb"};

using quaven::testing::Library;
using quaven::testing::Messages;
using quaven::testing::Service;

constexpr MethodShape kUnary = MethodShape::kUnary;
constexpr MethodShape kServerStream = MethodShape::kServerStream;
constexpr MethodShape kClientStream = MethodShape::kClientStream;
constexpr MethodShape kBidirectional = MethodShape::kBidirectional;

// Bindings are numbered by first use, request before response: Ping takes $pb0 for both sides, Say
// takes $pb1 and $pb2, and Listen adds $pb3 and reuses $pb1. URLConverse has no request type in
// its line, because its stream type is looked up on the client class by the stub's name,
// "uRLConverse". The permission and the registry path leave no trace here.
TEST(IndexDeclWriterTest, EveryShapeSeveralServicesAndMessageOrigins) {
  const std::string got = RenderLibIndexDecl(Library(
      "Chat", "../zdialapp.js", {"net"},
      {Service("Admin", {{"Ping", "ping", kUnary, kEmpty, kEmpty}}),
       Service(
           "ChatService",
           {{"Say", "say", kUnary, Own("SayRequest"), kUser},
            {"Listen",
             "listen",
             kServerStream,
             {"google/protobuf/wrappers.proto", "StringValue",
              "google-protobuf/google/protobuf/wrappers_pb"},
             Own("Event.Part")},
            {"Upload", "upload", kClientStream, Own("Chunk"), Own("Summary")},
            {"URLConverse", "uRLConverse", kBidirectional, Own("SayRequest"),
             kUser}})},
      Messages({"SayRequest", "Event", "Chunk", "Summary"})));
  // The stub module's import leads, then the message modules in number order. The stream interface
  // is printed because Upload is client-streaming, and it stands before the services.
  EXPECT_EQ(got, R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
import type * as $service from "./Chat_pb_service.js";
import type * as $pb0 from "google-protobuf/google/protobuf/empty_pb";
import type * as $pb1 from "./Chat_pb.js";
import type * as $pb2 from "./common/user_pb.js";
import type * as $pb3 from "google-protobuf/google/protobuf/wrappers_pb";

/** The request stream of a client-streaming call: write() sends a request, end() finishes sending, cancel() stops the call (no handler fires after it). */
interface $RequestStream<Req> {
  write(req: Req): $RequestStream<Req>;
  end(): void;
  cancel(): void;
  on(type: "status" | "end", handler: (status: $service.Status) => void): $RequestStream<Req>;
}
export {};

export declare const Admin: {
  /** Resolves with the response; rejects with the stub's ServiceError. */
  readonly Ping: (req: $pb0.Empty) => Promise<$pb0.Empty>;
};

export declare const ChatService: {
  /** Resolves with the response; rejects with the stub's ServiceError. */
  readonly Say: (req: $pb1.SayRequest) => Promise<$pb2.User>;
  /** Hands each response to `callback`; resolves with the final Status, or rejects with it when its code is not 0. */
  readonly Listen: (req: $pb3.StringValue, callback: (msg: $pb1.Event.Part) => void) => Promise<$service.Status>;
  /** Starts the call over the WebSocket transport and resolves to its request stream; hands the response to `callback`. The stream reports the final Status on "status" and "end". */
  readonly Upload: (callback: (msg: $pb1.Summary) => void) => Promise<$RequestStream<$pb1.Chunk>>;
  /** Starts the call over the WebSocket transport and resolves to its stream; hands each response to `callback`. The stream reports the final Status on "end". */
  readonly URLConverse: (callback: (msg: $pb2.User) => void) => Promise<ReturnType<$service.ChatServiceClient["uRLConverse"]>>;
};

export { SayRequest, Event, Chunk, Summary } from "./Chat_pb.js";
)");
}

TEST(IndexDeclWriterTest, OnlyWhatTheModuleHas) {
  // One index is changed step by step below. The quote in its stem has to come out escaped in
  // every module path built from it.
  LibIndex index = Library("a\"b", "../zdialapp.js", {}, {}, {});
  // TypeScript takes a file without imports or exports for a global script, so an empty index
  // still prints "export {}".
  EXPECT_EQ(RenderLibIndexDecl(index),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "\nexport {};\n");
  // The re-export makes the file a module by itself, so "export {}" goes. The stub file is not
  // imported, as there are no services.
  index.messages = Messages({"M"});
  EXPECT_EQ(RenderLibIndexDecl(index),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "\nexport { M } from \"./a\\\"b_pb.js\";\n");
  // A service without methods: no message module, but the stub file.
  index.messages.clear();
  index.services = {Service("Idle", {})};
  // With no method to name a type, no $pb import is printed, and the service's braces stay empty.
  EXPECT_EQ(RenderLibIndexDecl(index),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "import type * as $service from \"./a\\\"b_pb_service.js\";\n"
            "\nexport declare const Idle: {\n};\n");
}

// The exports of index.js for these names, as its writer's tests pin them:
// services JavaScript can't declare under their names are declared under
// index.js's binding and exported under their name; messages are
// re-exported by name; a message named like a service is not exported.
TEST(IndexDeclWriterTest, AliasedNamesAsIndexJsExportsThem) {
  // One method serves three of the services, so they differ in their names alone and share the
  // single binding $pb0.
  const LibMethod get{"Get", "get", kUnary, Own("Req"), Own("Req")};
  // As LibIndexOf binds them.
  const std::string got = RenderLibIndexDecl(Library(
      "Chat", "../zdialapp.js", {},
      {Service("S", {get}), LibService{"_S", "___S", "__S", "__SClient", {get}},
       LibService{"class", "__class", "_class", "_classClient", {get}},
       LibService{"ws", "__ws", "_ws", "_wsClient", {}}},
      {{"Req", "Req"}, {"yield", "_yield"}, {"DialMyApp", "_DialMyApp"}}));
  // The names avoid clashes inside index.js: it imports the stub object of S as _S, so the service
  // _S is declared as ___S, and it binds ws and DialMyApp itself. "class" and "yield" are reserved
  // words. Messages show no local name such as _yield, because "export ... from" declares nothing.
  EXPECT_EQ(got, R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
import type * as $service from "./Chat_pb_service.js";
import type * as $pb0 from "./Chat_pb.js";

export declare const S: {
  /** Resolves with the response; rejects with the stub's ServiceError. */
  readonly Get: (req: $pb0.Req) => Promise<$pb0.Req>;
};

declare const ___S: {
  /** Resolves with the response; rejects with the stub's ServiceError. */
  readonly Get: (req: $pb0.Req) => Promise<$pb0.Req>;
};
export { ___S as _S };

declare const __class: {
  /** Resolves with the response; rejects with the stub's ServiceError. */
  readonly Get: (req: $pb0.Req) => Promise<$pb0.Req>;
};
export { __class as class };

declare const __ws: {
};
export { __ws as ws };

export { Req, yield, DialMyApp } from "./Chat_pb.js";
)");
}

}  // namespace
}  // namespace quaven
