/*
 * Checks the index module generator from its small string helpers up to the file on disk. Schema
 * compiles proto text in memory, Render passes the resulting descriptor through MakeIndexInfo and
 * RenderLibIndex with a fixed registry import, and the tests compare the text with a full expected
 * module or search it for certain lines. The last two tests call Generator::GenLibIndex on a
 * temporary directory, to cover the relative registry path, overwriting and the error path.
 */
#include "index_tpl.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "generator.h"
#include "test_util.h"
#include "utils/file.h"

namespace quaven {
namespace {

namespace pb = google::protobuf;
using quaven::testing::ExpectModuleParses;
using quaven::testing::ReadFile;
using quaven::testing::TempDir;
using quaven::testing::WriteFile;

// Turns parser and tokenizer complaints into test failures, so that a typing mistake in a schema
// shows up with its position and not just as a missing descriptor.
class FailOnError : public pb::io::ErrorCollector {
 public:
  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    // Protobuf reports lines and columns counted from zero; adding one gives the numbers an editor
    // shows.
    ADD_FAILURE() << "schema " << line + 1 << ":" << column + 1 << ": "
                  << message;
  }
};

// Parses and links schema texts in a pool of their own, each after the ones
// it imports; the last one is the file under test.
using Files = std::vector<std::pair<std::string, std::string>>;

// The pool owns the descriptors it builds, so a pointer from fd() is valid only as long as its
// Schema. Passing a temporary Schema to Render works because the temporary lives until the full
// expression ends, and the returned string holds no pointer into the pool.
class Schema {
 public:
  Schema(const std::string& name, const std::string& text)
      : Schema({{name, text}}) {}
  explicit Schema(const Files& files) {
    // BuildFile looks up imports among the files already in the pool, which is why a dependency
    // has to come earlier in the list. Each round overwrites fd_, leaving the last file's
    // descriptor.
    for (const auto& [name, text] : files) {
      pb::io::ArrayInputStream in(text.data(), static_cast<int>(text.size()));
      FailOnError errors;
      pb::io::Tokenizer tokenizer(&in, &errors);
      pb::compiler::Parser parser;
      parser.RecordErrorsTo(&errors);
      pb::FileDescriptorProto proto;
      // The checks here are EXPECT, since the ASSERT macros return from the enclosing function and
      // can't be used in a constructor. Tests that dereference fd() therefore check it for null
      // first.
      EXPECT_TRUE(parser.Parse(&tokenizer, &proto));
      // The parser doesn't set a file name, so it is set by hand before building; OutputStem later
      // derives the import stem from it, and import statements refer to it.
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

std::string Render(const Schema& s,
                   const std::vector<std::string>& permissions) {
  // A schema that failed to build has already reported a failure; the empty string lets the test
  // carry on without dereferencing null.
  if (s.fd() == nullptr) return "";
  return RenderLibIndex(
      MakeIndexInfo(*s.fd(), "lib", permissions, "../zdialapp.js"));
}

// URLFetch becomes uRLFetch because only the first character changes, not the whole run of
// capitals. A leading underscore and the empty string pass through as they are.
TEST(IndexTplTest, ToLowerChangesOnlyALeadingCapital) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SayHello", "sayHello"}, {"sayHello", "sayHello"}, {"_Go", "_Go"},
      {"URLFetch", "uRLFetch"}, {"A", "a"},               {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ToLower(in), want);
}

// The extension is matched with its case, so Report.PROTO stays whole, and it is removed once, so
// a.proto.proto gives a.proto. A name without a directory or an extension comes back unchanged.
TEST(IndexTplTest, OutputStemKeepsTheSchemaFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/p/api/chat.proto", "chat"},
      {"/p/api/Chat.proto", "Chat"},
      {"/p/Report.PROTO", "Report.PROTO"},
      {"/p/a.proto.proto", "a.proto"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(OutputStem(in), want);
}

// Covers each combination of the two streaming flags in one service. The names upload and _last
// also show that a method without a leading capital gets a stub call of the same spelling.
TEST(IndexTplTest, AllFourMethodShapes) {
  // A bidirectional method followed by another one, nested types and a
  // top-level enum that must not be re-exported.
  const std::string got = Render(Schema("/p/api/chat.proto", R"(
syntax = "proto3";
package chat;
message Req { message Inner {} enum Mode { A = 0; } }
enum Kind { K = 0; }
message Resp {}
service Talk {
  rpc SayHello(Req) returns (Resp);
  rpc Watch(Req) returns (stream Resp);
  rpc upload(stream Req) returns (Resp);
  rpc Chat(stream Req) returns (stream Resp);
  rpc _last(Req) returns (Resp);
}
)"),
                                 {"read:contacts", "net"});
  // The text starts right after the opening parenthesis, so the module has no blank first line. A
  // raw literal ends at the first closing parenthesis followed by a double quote, so the expected
  // text must not contain that pair.
  const std::string want = R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
import { DialMyApp } from '../zdialapp.js'

let permissions = [
   "read:contacts",
   "net",
];

import { grpc } from "@improbable-eng/grpc-web";
const ws = grpc.WebsocketTransport()
const defTransport = grpc.CrossBrowserHttpTransport({ withCredentials: true });

import { Talk as _Talk, TalkClient as _TalkClient } from "./chat_pb_service.js";
export const Talk = {
  SayHello: async function(req) {
    let thisApp = await DialMyApp(_Talk.serviceName, _TalkClient, permissions);
    return new Promise(function(resolve, reject) {
      thisApp.sayHello(req, thisApp.options.metadata, (err, msg) => {
        if (err) { reject(err) } else { resolve(msg) }
      })
    })
  },

  Watch: async function(req, callback) {
    let thisApp = await DialMyApp(_Talk.serviceName, _TalkClient, permissions);
    return new Promise(function(resolve, reject) {
      thisApp.watch(req, thisApp.options.metadata)
        .on("data", (msg) => { callback(msg) })
        .on("end", (status) => {
          if (status.code != 0) {
            reject(status)
          } else {
            resolve(status)
          }
        })
    })
  },

  upload: async function() {
    let thisApp = await DialMyApp(_Talk.serviceName, _TalkClient, permissions);
    // TODO: support client stream
    return new Promise(function(resolve, reject) {
      thisApp.upload(thisApp.options.metadata)
        .on("end", (status) => {
          if (status.code != 0) {
            reject(status)
          } else {
            resolve(status)
          }
        })
    })
  },

  Chat: async function(callback) {
    let thisApp = await DialMyApp(_Talk.serviceName, _TalkClient, permissions);
    // TODO: support client stream
    thisApp.options.transport = ws;
    let ret = thisApp.chat(thisApp.options.metadata);
    thisApp.options.transport = defTransport;
    ret.on("data", (msg) => { callback(msg) })
    return ret
  },

  _last: async function(req) {
    let thisApp = await DialMyApp(_Talk.serviceName, _TalkClient, permissions);
    return new Promise(function(resolve, reject) {
      thisApp._last(req, thisApp.options.metadata, (err, msg) => {
        if (err) { reject(err) } else { resolve(msg) }
      })
    })
  },
}

// 导入所有的Message Type
import { Req, Resp } from "./chat_pb.js";
export { Req, Resp }
)";
  EXPECT_EQ(got, want);
  ExpectModuleParses(got);
}

// The services are declared as beta, _under, Zeta but printed as Zeta, _under, beta, because in
// ASCII Z is 0x5A, the underscore 0x5F and b 0x62. The test also fixes the output for empty lists:
// a service without methods gives an empty object, and the permission array and the message braces
// stay in place with nothing inside.
TEST(IndexTplTest, ServicesInByteOrderNoMessagesNoPermissions) {
  // The imported file's messages are not re-exported.
  const std::string got = Render(Schema(Files{{"dep.proto", R"(
syntax = "proto3";
package dep;
message Empty {}
)"},
                                         {"/p/Multi.proto", R"(
syntax = "proto3";
import "dep.proto";
service beta { rpc Ping(dep.Empty) returns (dep.Empty); }
service _under {}
service Zeta { rpc Go(dep.Empty) returns (dep.Empty); }
)"}}),
                                 {});
  const std::string want = R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
import { DialMyApp } from '../zdialapp.js'

let permissions = [
];

import { grpc } from "@improbable-eng/grpc-web";
const ws = grpc.WebsocketTransport()
const defTransport = grpc.CrossBrowserHttpTransport({ withCredentials: true });

import { Zeta as _Zeta, ZetaClient as _ZetaClient } from "./Multi_pb_service.js";
export const Zeta = {
  Go: async function(req) {
    let thisApp = await DialMyApp(_Zeta.serviceName, _ZetaClient, permissions);
    return new Promise(function(resolve, reject) {
      thisApp.go(req, thisApp.options.metadata, (err, msg) => {
        if (err) { reject(err) } else { resolve(msg) }
      })
    })
  },
}

import { _under as __under, _underClient as __underClient } from "./Multi_pb_service.js";
export const _under = {
}

import { beta as _beta, betaClient as _betaClient } from "./Multi_pb_service.js";
export const beta = {
  Ping: async function(req) {
    let thisApp = await DialMyApp(_beta.serviceName, _betaClient, permissions);
    return new Promise(function(resolve, reject) {
      thisApp.ping(req, thisApp.options.metadata, (err, msg) => {
        if (err) { reject(err) } else { resolve(msg) }
      })
    })
  },
}

// 导入所有的Message Type
import {  } from "./Multi_pb.js";
export {  }
)";
  EXPECT_EQ(got, want);
  ExpectModuleParses(got);
}

// Without services the message imports follow directly after the transport constants, which are
// printed even though nothing in this module uses them.
TEST(IndexTplTest, NoServices) {
  const std::string got = Render(Schema("/p/types.proto", R"(
syntax = "proto3";
package a.b;
message One {}
message Two {}
)"),
                                 {"x"});
  const std::string want = R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
import { DialMyApp } from '../zdialapp.js'

let permissions = [
   "x",
];

import { grpc } from "@improbable-eng/grpc-web";
const ws = grpc.WebsocketTransport()
const defTransport = grpc.CrossBrowserHttpTransport({ withCredentials: true });

// 导入所有的Message Type
import { One, Two } from "./types_pb.js";
export { One, Two }
)";
  EXPECT_EQ(got, want);
  ExpectModuleParses(got);
}

// The schema's base name is we"ird\.proto, so the stem ends in a backslash. Left unescaped, the
// quote would end the import string early. The permissions cover a quote, a backslash, a line
// break and U+2028, which JavaScript counts as a line terminator.
TEST(IndexTplTest, PermissionsAndStemAreEscaped) {
  const std::string got = Render(Schema("/p/we\"ird\\.proto", R"(
syntax = "proto3";
message M {}
)"),
                                 {"say \"hi\"", "C:\\x", "two\nlines",
                                  "sep\u2028x"});
  // The search text runs from the opening bracket to the closing one, so an extra, missing or
  // reordered entry fails too.
  EXPECT_NE(got.find("let permissions = [\n"
                     "   \"say \\\"hi\\\"\",\n"
                     "   \"C:\\\\x\",\n"
                     "   \"two\\nlines\",\n"
                     "   \"sep\\u2028x\",\n"
                     "];\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("import { M } from \"./we\\\"ird\\\\_pb.js\";\n"),
            std::string::npos)
      << got;
  ExpectModuleParses(got);
}

// Uses a schema file called Chat.proto and passes the lower-cased "chat" as the separate name
// argument, to show that the imports follow the descriptor's spelling.
TEST(IndexTplTest, GenLibIndexWritesTheModuleWithARegistryImportThatResolves) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  Generator gen(std::make_unique<QuavenIndex>(), nullptr, true);
  Schema s("/p/api/Chat.proto", R"(
syntax = "proto3";
message Msg {}
service Chat { rpc Send(Msg) returns (Msg); }
)");
  ASSERT_NE(s.fd(), nullptr);
  struct Case {
    std::string lib;  // library name under root/lib
    std::string want_import;
  };
  // The registry directory is root/lib. From root/lib/a/b it lies two levels up, giving
  // ../../zdialapp.js; the library ../x lands in root/x, so the path goes back down through lib.
  // For "." both directories are the same, and the import still needs its leading ./ to count as
  // relative.
  const Case cases[] = {
      {"chat", "import { DialMyApp } from '../zdialapp.js'\n"},
      {"a/b", "import { DialMyApp } from '../../zdialapp.js'\n"},
      {"../x", "import { DialMyApp } from '../lib/zdialapp.js'\n"},
      {".", "import { DialMyApp } from './zdialapp.js'\n"},
  };
  for (const Case& c : cases) {
    const std::string lib_dir = root + "/lib/" + c.lib;
    ASSERT_TRUE(gen.GenLibIndex(*s.fd(), c.lib, "chat", lib_dir, {"p"},
                                root + "/lib")
                    .ok());
    const std::string text = ReadFile(lib_dir + "/index.js");
    EXPECT_NE(text.find(c.want_import), std::string::npos) << c.lib;
    // The compiler's files carry the schema's own capital letter.
    EXPECT_NE(text.find("from \"./Chat_pb_service.js\";\n"), std::string::npos);
    EXPECT_NE(text.find("import { Msg } from \"./Chat_pb.js\";\n"),
              std::string::npos);
  }
  // A second run replaces the module whole.
  Schema other("/p/api/Chat.proto", "syntax = \"proto3\";\n");
  ASSERT_NE(other.fd(), nullptr);
  ASSERT_TRUE(gen.GenLibIndex(*other.fd(), "chat", "chat", root + "/lib/chat",
                              {}, root + "/lib")
                  .ok());
  EXPECT_EQ(ReadFile(root + "/lib/chat/index.js").find("Msg"),
            std::string::npos);
}

TEST(IndexTplTest, GenLibIndexHandsUpTheWriteError) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  // With a regular file standing at root/lib, the directory root/lib/x can't exist below it, so
  // saving index.js has to fail.
  ASSERT_TRUE(WriteFile(root + "/lib", "a file, not a directory"));
  Generator gen(std::make_unique<QuavenIndex>(), nullptr, true);
  Schema s("/p/x.proto", "syntax = \"proto3\";\n");
  ASSERT_NE(s.fd(), nullptr);
  Error err = gen.GenLibIndex(*s.fd(), "x", "x", root + "/lib/x", {},
                              root + "/lib");
  ASSERT_FALSE(err.ok());
  // The expected text comes from making the same failing save directly. That shows the error is
  // passed up unchanged without tying the test to the wording of one system; the content can be
  // empty because the write fails either way.
  EXPECT_EQ(err.text(), SaveToFile("", root + "/lib/x/index.js").text());
}

}  // namespace
}  // namespace quaven
