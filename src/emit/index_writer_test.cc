/*
 * Checks the text of index.js, the module whose functions dial the app and then make the call.
 * Each test fills a LibIndex, renders it with RenderLibIndex and compares either the whole text,
 * where layout and order matter, or the few lines that a special name or character changes. Most
 * results also go through ExpectModuleParses, since a text can equal its literal and still not be
 * JavaScript. The last test goes further and calls a generated function under node.
 */
#include "emit/index_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index_writer_test_util.h"
#include "run/runner.h"
#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::ExpectModuleParses;
using quaven::testing::Library;
using quaven::testing::Messages;
using quaven::testing::Service;

// Name, stub and shape are all that index.js shows of a method. The message types never reach its
// text, so fixed ones fill the fields.
LibMethod Method(const std::string& name, const std::string& stub,
                 MethodShape shape) {
  return LibMethod{name,
                   stub,
                   shape,
                   {"x.proto", "Req", "./x_pb.js"},
                   {"x.proto", "Resp", "./x_pb.js"}};
}

constexpr MethodShape kUnary = MethodShape::kUnary;
constexpr MethodShape kServerStream = MethodShape::kServerStream;
constexpr MethodShape kClientStream = MethodShape::kClientStream;
constexpr MethodShape kBidirectional = MethodShape::kBidirectional;

// The property key is the schema's name and the call uses the stub's, so SayHello calls
// thisApp.sayHello. The client stream is the exception: it passes the descriptor _Talk.upload,
// found by the schema's name, to grpc.client.
TEST(IndexWriterTest, AllFourMethodShapes) {
  // A bidirectional method followed by another one.
  const std::string got = RenderLibIndex(
      Library("chat", "../zdialapp.js", {"read:contacts", "net"},
              {Service("Talk", {Method("SayHello", "sayHello", kUnary),
                                Method("Watch", "watch", kServerStream),
                                Method("upload", "upload", kClientStream),
                                Method("Chat", "chat", kBidirectional),
                                Method("_last", "_last", kUnary)})},
              Messages({"Req", "Resp"})));
  // The stub's service is imported as _Talk to leave the name Talk for the exported object. Chat
  // switches the client's transport to ws and back with no await in between, so no other call can
  // run while it is switched, and a later one such as _last finds the default again. In upload the
  // handler lists are read when the call ends, so a handler added by on() after the start is still
  // reached, "status" ones first. A blank line separates methods but doesn't follow the last.
  const std::string want =
      R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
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

  upload: async function(callback) {
    let thisApp = await DialMyApp(_Talk.serviceName, _TalkClient, permissions);
    let call = grpc.client(_Talk.upload, { host: thisApp.serviceHost, transport: ws });
    let listeners = { end: [], status: [] };
    call.onMessage((msg) => { callback(msg) })
    call.onEnd((code, details, metadata) => {
      let status = { code: code, details: details, metadata: metadata };
      listeners.status.forEach((handler) => { handler(status) })
      listeners.end.forEach((handler) => { handler(status) })
    })
    call.start(thisApp.options.metadata)
    return {
      write: function(req) { call.send(req); return this },
      end: function() { call.finishSend() },
      cancel: function() { call.close() },
      on: function(type, handler) { listeners[type].push(handler); return this },
    }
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
  // The comparison only shows that the text equals the literal; this looks at whether it holds up
  // as a module.
  ExpectModuleParses(got);
}

// Services are printed as listed, so Zeta stays ahead of beta, where a sort that ignores case
// would swap them. A leading underscore is no special case: _under is imported as __under, one
// underscore more, like any other service.
TEST(IndexWriterTest, ServicesInListOrderNoMessagesNoPermissions) {
  const std::string got = RenderLibIndex(Library(
      "Multi", "../zdialapp.js", {},
      {Service("Zeta", {Method("Go", "go", kUnary)}), Service("_under", {}),
       Service("beta", {Method("Ping", "ping", kUnary)})},
      {}));
  // Empty lists keep their frame. The permissions array has no entries, and the message import has
  // two spaces between its braces, because the space on each side is printed outside the list. An
  // import with empty braces is valid and still loads the module. Each service has its own import
  // statement, though all three name the same stub file.
  const std::string want =
      R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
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

// The permissions, the grpc import and both transports are printed whether or not a service
// follows. Here the message block comes straight after them.
TEST(IndexWriterTest, NoServices) {
  const std::string got = RenderLibIndex(
      Library("types", "../zdialapp.js", {"x"}, {}, Messages({"One", "Two"})));
  const std::string want =
      R"(// THIS FILE IS AUTO GENERATED, DON"T EDIT IT DIRECTLY.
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
  // Text from outside lands in three places, each escaped for the quotes around it: the registry
  // in single quotes, the permissions and the stem in double quotes. The length 9 counts "nul",
  // the NUL, the escape byte, "[0m" and the tab; without it the string would end at the NUL.
  const std::string got =
      RenderLibIndex(Library("we\"ird\\", "../it's/zdialapp.js",
                             {"say \"hi\"", "C:\\x", "two\nlines", "sep\u2028x",
                              std::string("nul\0\x1B[0m\t", 9)},
                             {}, Messages({"M"})));
  // The apostrophe would otherwise close the single-quoted path after "it".
  EXPECT_NE(got.find("import { DialMyApp } from '../it\\'s/zdialapp.js'\n"),
            std::string::npos)
      << got;
  // A newline gets its short escape, while the other control bytes here become \x and two
  // lower-case hex digits, the tab too, as \x09. U+2028 is escaped because older JavaScript
  // engines take it for a line end inside a string.
  EXPECT_NE(got.find("let permissions = [\n"
                     "   \"say \\\"hi\\\"\",\n"
                     "   \"C:\\\\x\",\n"
                     "   \"two\\nlines\",\n"
                     "   \"sep\\u2028x\",\n"
                     "   \"nul\\x00\\x1b[0m\\x09\",\n"
                     "];\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("import { M } from \"./we\\\"ird\\\\_pb.js\";\n"),
            std::string::npos)
      << got;
  // The searches above look at single fragments; this covers the whole text around them.
  ExpectModuleParses(got);
}

// The services here are written out field by field, because the binding has to differ from the
// name: the name comes first, then the binding, the stub object and the client class.
TEST(IndexWriterTest, AliasedNamesAreDeclaredUnderLocalBindings) {
  // As LibIndexOf binds them: the message "class" is left out.
  const std::string got = RenderLibIndex(
      Library("x", "../zdialapp.js", {},
              {LibService{"class", "__class", "_class", "_classClient", {}}},
              {{"yield", "_yield"}, {"M", "M"}}));
  // A reserved word may stand as an import or export name but not as a binding. The import already
  // takes _class for the stub object, so the exported object is declared as __class and gets its
  // real name back in the last line.
  EXPECT_NE(got.find("import { class as _class, classClient as _classClient } "
                     "from \"./x_pb_service.js\";\n"
                     "const __class = {\n"
                     "}\n"
                     "export { __class as class }\n"),
            std::string::npos)
      << got;
  // The alias turns round between the two lines: "yield as _yield" coming in, "_yield as yield"
  // going out. M is bound under its own name and needs no alias in either.
  EXPECT_NE(got.find("import { yield as _yield, M } from \"./x_pb.js\";\n"
                     "export { _yield as yield, M }\n"),
            std::string::npos)
      << got;
}

// Only "__proto__" as a plain key would set the prototype; every method is
// an own property of its service object, and callable.
TEST(IndexWriterTest, MethodsNamedLikeObjectPropertiesAreOwnProperties) {
  // Every ordinary object inherits constructor and toString, so a plain lookup would find
  // something even if the index had lost them. That is why the probe below asks for own
  // properties.
  const LibIndex index = Library(
      "x", "../zdialapp.js", {},
      {Service("S", {Method("__proto__", "__proto__", kUnary),
                     Method("constructor", "constructor", kServerStream),
                     Method("toString", "toString", kUnary)})},
      {});
  const std::string text = RenderLibIndex(index);
  // The brackets make this a computed key, which JavaScript treats as an ordinary property.
  EXPECT_NE(text.find("export const S = {\n"
                      "  [\"__proto__\"]: async function(req) {\n"),
            std::string::npos)
      << text;
  // The line break and two spaces in front tie the match to a key at the start of its line. This
  // name and toString stay plain keys, without brackets.
  EXPECT_NE(text.find("\n  constructor: async function(req, callback) {\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  toString: async function(req) {\n"),
            std::string::npos)
      << text;
  // The text checks come first, so they still count where node is missing; the skip ends the test
  // here.
  if (!LookPath("node").ok()) GTEST_SKIP() << "node is not installed";
  // The probe is added to this tree and imports the rendered index as ./lib/x/index.js. Its
  // imports are evaluated before its own lines, so globalThis.client is set only after the index
  // has loaded. It uses defineProperty because a __proto__ key in a plain literal would set the
  // client's prototype.
  quaven::testing::ModuleTree files = quaven::testing::StandIns(text, index);
  // The client's own method named __proto__ is what the function calls.
  files["probe.mjs"] =
      "import { S } from './lib/x/index.js';\n"
      "globalThis.client = Object.defineProperty(\n"
      "    { options: { metadata: 'md' } }, '__proto__',\n"
      "    { value: (req, md, cb) => cb(null, `reply to ${req} with ${md}`) "
      "});\n"
      "const own = Object.getOwnPropertyNames(S).join(' ');\n"
      "const proto = Object.getPrototypeOf(S) === Object.prototype;\n"
      "const reply = await S.__proto__('hi');\n"
      "process.stdout.write(`${own}|${proto}|${reply}`);\n";
  // Three parts joined by '|': the own names in the order they were declared, true for an
  // untouched prototype, and the reply. The request 'hi' and the metadata 'md' both reach the
  // client's method, and its null error makes the promise resolve.
  EXPECT_EQ(quaven::testing::RunNode(files),
            "__proto__ constructor toString|true|reply to hi with md");
}

}  // namespace
}  // namespace quaven
