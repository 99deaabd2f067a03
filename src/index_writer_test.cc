#include "index_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::ExpectModuleParses;

LibMethod Method(const std::string& name, const std::string& stub,
                 bool client, bool server) {
  return LibMethod{name, stub, client, server, {"x.proto", "Req"},
                   {"x.proto", "Resp"}};
}

LibService Service(const std::string& name, std::vector<LibMethod> methods) {
  return LibService{name, "", "", "", std::move(methods)};
}

std::vector<LibMessage> Messages(const std::vector<std::string>& names) {
  std::vector<LibMessage> out;
  for (const std::string& n : names) out.push_back(LibMessage{n, ""});
  return out;
}

std::string Render(LibIndex index) {
  BindNames(index);
  return RenderLibIndex(index);
}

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

TEST(IndexWriterTest, ServicesInListOrderNoMessagesNoPermissions) {
  const std::string got = Render(LibIndex{
      "multi", "Multi", "../zdialapp.js", {},
      {Service("Zeta", {Method("Go", "go", false, false)}),
       Service("_under", {}),
       Service("beta", {Method("Ping", "ping", false, false)})},
      {}});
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
  EXPECT_NE(got.find("import { M } from \"./we\\\"ird\\\\_pb.js\";\n"),
            std::string::npos)
      << got;
  ExpectModuleParses(got);
}

}  // namespace
}  // namespace quaven
