#include "index_writer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index_writer_test_util.h"
#include "test_util.h"
#include "utils/process.h"

namespace quaven {
namespace {

using quaven::testing::ExpectModuleParses;
using quaven::testing::TempDir;

// The request and response are one fixed pair, because the expected texts do not depend on them.
// In the chat test these refs say "./x_pb.js", while the expected message import is
// "./chat_pb.js", which comes from the index's stem.
LibMethod Method(const std::string& name, const std::string& stub,
                 bool client, bool server) {
  return LibMethod{name, stub, client, server,
                   {"x.proto", "Req", "./x_pb.js"},
                   {"x.proto", "Resp", "./x_pb.js"}};
}

using quaven::testing::Messages;
using quaven::testing::Service;

// The index is taken by value and moved into Bound, so binding changes a private copy and a test
// can pass a literal.
std::string Render(LibIndex index) {
  return RenderLibIndex(quaven::testing::Bound(std::move(index)));
}

// Covers the four combinations of the two stream flags. The declared name becomes the key and the
// stub name is what gets called, so SayHello calls thisApp.sayHello, while upload and _last are
// spelled alike in both places.
TEST(IndexWriterTest, AllFourMethodShapes) {
  // A bidirectional method followed by another one.
  const std::string got = Render(LibIndex{
      "chat", "chat", "../zdialapp.js", {"read:contacts", "net"},
      {Service("Talk", {Method("SayHello", "sayHello", false, false),
                        Method("Watch", "watch", false, true),
                        Method("upload", "upload", true, false),
                        Method("Chat", "chat", true, true),
                        Method("_last", "_last", false, false)})},
      Messages({"Req", "Resp"})});
  // The order of lines in the Chat entry matters: the ws transport is set before the stub call and
  // defTransport straight after it, before the data handler is attached. Chat is also the one
  // shape that returns the stream itself; the other three return a promise.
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
  // Equality alone would accept an expected literal that is not valid JavaScript, so the same text
  // also goes through the parse check.
  EXPECT_EQ(got, want);
  ExpectModuleParses(got);
}

// The services are listed in byte order: 'Z' is 0x5A, '_' is 0x5F and 'b' is 0x62. The library is
// "multi" but the stem is "Multi", so the import paths show which of the two is printed.
TEST(IndexWriterTest, ServicesInListOrderNoMessagesNoPermissions) {
  const std::string got = Render(LibIndex{
      "multi", "Multi", "../zdialapp.js", {},
      {Service("Zeta", {Method("Go", "go", false, false)}),
       Service("_under", {}),
       Service("beta", {Method("Ping", "ping", false, false)})},
      {}});
  // Empty lists keep their frame: no permissions leave the bare brackets, a service without
  // methods still gets its import and an empty object, and no messages leave empty braces, which
  // are valid in import and export clauses.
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

// Without services the module goes from the transport constants straight to the message import;
// the head of the file, with DialMyApp and grpc, does not depend on there being a service.
TEST(IndexWriterTest, NoServices) {
  const std::string got = Render(LibIndex{
      "types", "types", "../zdialapp.js", {"x"}, {}, Messages({"One", "Two"})});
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

TEST(IndexWriterTest, PermissionsStemAndRegistryAreEscaped) {
  const std::string got = Render(LibIndex{
      "w", "we\"ird\\", "../it's/zdialapp.js",
      {"say \"hi\"", "C:\\x", "two\nlines", "sep\u2028x"},
      {}, Messages({"M"})});
  // The registry path is printed between single quotes, so here the apostrophe is the character
  // that needs a backslash.
  EXPECT_NE(got.find("import { DialMyApp } from '../it\\'s/zdialapp.js'\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("let permissions = [\n"
                     "   \"say \\\"hi\\\"\",\n"
                     "   \"C:\\\\x\",\n"
                     "   \"two\\nlines\",\n"
                     "   \"sep\\u2028x\",\n"
                     "];\n"),
            std::string::npos)
      << got;
  // The stem ends in a backslash, which has to be doubled: left single, it would join the '_'
  // after it as an escape and vanish from the path.
  EXPECT_NE(got.find("import { M } from \"./we\\\"ird\\\\_pb.js\";\n"),
            std::string::npos)
      << got;
  ExpectModuleParses(got);
}

// The export names of `text` when node loads it as lib/x/index.js beside
// stand-ins of the modules it imports (which export every name asked for);
// "" after a failure.
std::string LoadedExports(const std::string& text, const LibIndex& index) {
  const TempDir dir;
  std::string service_exports, message_exports;
  int n = 0;
  std::set<std::string> seen;  // S's client and a service SClient are one
  // A module may export a name only once, so a repeated name is skipped. The constants are called
  // v0, v1 and so on and get their real name through "as", because a word like class can be
  // exported but not declared. For "S" the first call appends: const v0 = { serviceName: 'S' };
  // export { v0 as S };
  auto add = [&](std::string& list, const std::string& name) {
    if (!seen.insert(name).second) return;
    list += "const v" + std::to_string(n) + " = { serviceName: '" + name +
            "' }; export { v" + std::to_string(n) + " as " + name + " };\n";
    ++n;
  };
  for (const LibService& s : index.services) {
    add(service_exports, s.name);
    add(service_exports, s.name + "Client");
  }
  // Messages go to a separate module, where a name already used among the services must be
  // exported again. With services S, SClient and _S, the first module has _SClient as a client,
  // and a message _SClient still needs its own export in the second.
  seen.clear();
  for (const LibMessage& m : index.messages) add(message_exports, m.name);
  // The && chain stops at the first failed write. The "type": "module" entries make node read the
  // .js files as ES modules. The text lies in lib/x, so that "../zdialapp.js" and "./x_pb.js"
  // resolve inside this tree; the index passed in must therefore have the stem "x" and that
  // registry path.
  const bool ok =
      dir.Write("package.json", "{\"type\": \"module\"}\n") &&
      dir.Write("node_modules/@improbable-eng/grpc-web/package.json",
                "{\"type\": \"module\", \"main\": \"index.js\"}\n") &&
      dir.Write("node_modules/@improbable-eng/grpc-web/index.js",
                "export const grpc = { WebsocketTransport() {}, "
                "CrossBrowserHttpTransport() {} };\n") &&
      dir.Write("lib/zdialapp.js", "export async function DialMyApp() {}\n") &&
      dir.Write("lib/x/x_pb_service.js", service_exports) &&
      dir.Write("lib/x/x_pb.js", message_exports) &&
      dir.Write("lib/x/index.js", text) &&
      dir.Write("probe.mjs",
                "import * as m from './lib/x/index.js';\n"
                "process.stdout.write(Object.keys(m).join(' '));\n");
  if (!ok) {
    ADD_FAILURE() << "cannot write the module tree";
    return "";
  }
  Result<std::string> out = RunCommand("node", {dir.path() + "/probe.mjs"});
  // Both failure paths record a failure here and return "", which also differs from the non-empty
  // list that each case expects.
  if (!out.ok()) {
    ADD_FAILURE() << out.err().text() << "\n" << text;
    return "";
  }
  return out.value();
}

TEST(IndexWriterTest, EveryNameTheSchemaLanguageAcceptsKeepsItsExport) {
  // The check comes first because LoadedExports runs node; without it every case would report a
  // failure where node is missing.
  if (!LookPath("node").ok()) GTEST_SKIP() << "node is not installed";
  struct Case {
    std::vector<std::string> services;  // byte order, as the generator gives
    std::vector<std::string> messages;
    std::string want;  // export names in code-point order
  };
  // The names are chosen to collide: reserved words that a module cannot declare, identifiers that
  // the module itself declares or uses, and bindings made from other names in the same case. The
  // expected order is that of a module namespace's keys, which are sorted whatever the declaration
  // order: in "S _S _SClient __S", "_S" precedes "__S" because 'S' is 0x53 and '_' is 0x5F.
  const Case cases[] = {
      {{"await", "class", "default", "enum", "eval"},
       {"arguments", "import", "let", "static", "yield"},
       "arguments await class default enum eval import let static yield"},
      {{"DialMyApp", "Promise", "defTransport", "grpc", "permissions", "ws"},
       {},
       "DialMyApp Promise defTransport grpc permissions ws"},
      {{}, {"DialMyApp", "Promise", "grpc", "permissions", "ws"},
       "DialMyApp Promise grpc permissions ws"},
      // Messages named like the service's own import bindings.
      {{"S"}, {"_S", "_SClient", "__S"}, "S _S _SClient __S"},
      // The second service's object binding is the first one's client.
      {{"S", "SClient"}, {}, "S SClient"},
      {{"S", "SClient", "_S"}, {"_SClient", "__S"}, "S SClient _S _SClient __S"},
      // A message named like a service: the service keeps the export.
      {{"Chat", "class"}, {"Chat", "class", "Msg"}, "Chat Msg class"},
  };
  for (const Case& c : cases) {
    LibIndex index{"x", "x", "../zdialapp.js", {"p"}, {}, {}};
    for (const std::string& s : c.services) {
      // The two shapes make the bodies use the module's own names: Get needs Promise, Up needs ws
      // and defTransport, and both need DialMyApp and permissions. A service that took over one of
      // these bindings would change what the bodies refer to.
      index.services.push_back(Service(
          s, {Method("Get", "get", false, false), Method("Up", "up", true, true)}));
    }
    index.messages = Messages(c.messages);
    // BindNames also removes messages that share a service's name, so it has to work on this very
    // index: LoadedExports then sees the same message list as the renderer.
    BindNames(index);
    const std::string text = RenderLibIndex(index);
    ExpectModuleParses(text);
    EXPECT_EQ(LoadedExports(text, index), c.want) << text;
  }
}

TEST(IndexWriterTest, AliasedNamesAreDeclaredUnderLocalBindings) {
  // The message "class" shares the service's name and is dropped, so only yield and M are left for
  // the message import.
  const std::string got = Render(LibIndex{
      "x", "x", "../zdialapp.js", {}, {Service("class", {})},
      Messages({"class", "yield", "M"})});
  // The imported object already takes _class, so the exported object, which cannot be declared as
  // class, gets one more '_' and is exported through "as".
  EXPECT_NE(got.find("import { class as _class, classClient as _classClient } "
                     "from \"./x_pb_service.js\";\n"
                     "const __class = {\n"
                     "}\n"
                     "export { __class as class }\n"),
            std::string::npos)
      << got;
  // Only names that cannot be declared get an alias: yield becomes _yield inside the module and is
  // exported under its own name, while M is printed plain.
  EXPECT_NE(got.find("import { yield as _yield, M } from \"./x_pb.js\";\n"
                     "export { _yield as yield, M }\n"),
            std::string::npos)
      << got;
}

}  // namespace
}  // namespace quaven
