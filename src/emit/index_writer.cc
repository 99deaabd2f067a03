#include "emit/index_writer.h"

#include "emit/js_text.h"
#include "emit/printer.h"

namespace quaven {

namespace {

// One property of the service object per method, by shape. Every function
// first dials the app; $object$ and $client$ are the stub file's service
// object and client class, $stub$ the client's method, $method$ the
// method descriptor on the service object.

constexpr char kUnary[] =
    "$key$: async function(req) {\n"
    "  let thisApp = await DialMyApp($object$.serviceName, $client$, "
    "permissions);\n"
    "  return new Promise(function(resolve, reject) {\n"
    "    thisApp.$stub$(req, thisApp.options.metadata, (err, msg) => {\n"
    "      if (err) { reject(err) } else { resolve(msg) }\n"
    "    })\n"
    "  })\n"
    "},\n";

// Settles on the final status.
constexpr char kServerStream[] =
    "$key$: async function(req, callback) {\n"
    "  let thisApp = await DialMyApp($object$.serviceName, $client$, "
    "permissions);\n"
    "  return new Promise(function(resolve, reject) {\n"
    "    thisApp.$stub$(req, thisApp.options.metadata)\n"
    "      .on(\"data\", (msg) => { callback(msg) })\n"
    "      .on(\"end\", (status) => {\n"
    "        if (status.code != 0) {\n"
    "          reject(status)\n"
    "        } else {\n"
    "          resolve(status)\n"
    "        }\n"
    "      })\n"
    "  })\n"
    "},\n";

// The stub's client stream has no reply listener, so the call is made here
// with the grpc-web client over the WebSocket transport (a browser can't
// stream a request body over HTTP). The client's own transport is left
// alone. The request stream behaves as the stub's streams do: write()
// chains, the status goes to the "status" and then the "end" handlers, and
// after cancel() nothing more arrives.
constexpr char kClientStream[] =
    "$key$: async function(callback) {\n"
    "  let thisApp = await DialMyApp($object$.serviceName, $client$, "
    "permissions);\n"
    "  let call = grpc.client($object$.$method$, { host: "
    "thisApp.serviceHost, transport: ws });\n"
    "  let listeners = { end: [], status: [] };\n"
    "  call.onMessage((msg) => { callback(msg) })\n"
    "  call.onEnd((code, details, metadata) => {\n"
    "    let status = { code: code, details: details, metadata: metadata };\n"
    "    listeners.status.forEach((handler) => { handler(status) })\n"
    "    listeners.end.forEach((handler) => { handler(status) })\n"
    "  })\n"
    "  call.start(thisApp.options.metadata)\n"
    "  return {\n"
    "    write: function(req) { call.send(req); return this },\n"
    "    end: function() { call.finishSend() },\n"
    "    cancel: function() { call.close() },\n"
    "    on: function(type, handler) { listeners[type].push(handler); "
    "return this },\n"
    "  }\n"
    "},\n";

// The stub's stream, started over the WebSocket transport; the client goes
// back to the default transport for later calls.
constexpr char kBidirectional[] =
    "$key$: async function(callback) {\n"
    "  let thisApp = await DialMyApp($object$.serviceName, $client$, "
    "permissions);\n"
    "  // TODO: support client stream\n"
    "  thisApp.options.transport = ws;\n"
    "  let ret = thisApp.$stub$(thisApp.options.metadata);\n"
    "  thisApp.options.transport = defTransport;\n"
    "  ret.on(\"data\", (msg) => { callback(msg) })\n"
    "  return ret\n"
    "},\n";

const char* MethodLiteral(MethodShape shape) {
  switch (shape) {
    case MethodShape::kUnary:
      return kUnary;
    case MethodShape::kServerStream:
      return kServerStream;
    case MethodShape::kClientStream:
      return kClientStream;
    case MethodShape::kBidirectional:
      return kBidirectional;
  }
  return kUnary;
}

void PrintService(Printer& p, const LibService& s, const LibIndex& index) {
  const Printer::Vars vars = {
      {"name", s.name},
      {"local", s.local},
      {"object", s.object},
      {"client", s.client},
      {"module", js::EscapeString(index.service_module, '"')}};
  p.Print(
      "\n"
      "import { $name$ as $object$, $name$Client as $client$ } from "
      "\"$module$\";\n",
      vars);
  // Names JavaScript can't declare are exported under an alias.
  const bool aliased = s.local != s.name;
  p.Print(aliased ? "const $local$ = {\n" : "export const $name$ = {\n", vars);
  {
    auto indent = p.WithIndent();
    for (size_t i = 0; i < s.methods.size(); ++i) {
      const LibMethod& m = s.methods[i];
      if (i > 0) p.Print("\n");
      p.Print(MethodLiteral(m.shape), {{"key", js::PropertyKey(m.name)},
                                       {"object", s.object},
                                       {"client", s.client},
                                       {"stub", m.stub},
                                       {"method", m.name}});
    }
  }
  p.Print("}\n");
  if (aliased) p.Print("export { $local$ as $name$ }\n", vars);
}

}  // namespace

std::string RenderLibIndex(const LibIndex& index) {
  Printer p;
  p.Print(
      "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
      "import { DialMyApp } from '$registry$'\n"
      "\n"
      "let permissions = [\n",
      {{"registry", js::EscapeString(index.registry, '\'')}});
  for (const std::string& perm : index.permissions) {
    p.Print("   \"$perm$\",\n", {{"perm", js::EscapeString(perm, '"')}});
  }
  p.Print(
      "];\n"
      "\n"
      "import { grpc } from \"@improbable-eng/grpc-web\";\n"
      "const ws = grpc.WebsocketTransport()\n"
      "const defTransport = grpc.CrossBrowserHttpTransport({ withCredentials: "
      "true });\n");

  for (const LibService& s : index.services) PrintService(p, s, index);

  const auto vars = [](const LibMessage& m) {
    return Printer::Vars{{"name", m.name}, {"local", m.local}};
  };
  p.Print("\n// 导入所有的Message Type\nimport { ");
  p.PrintEach(index.messages, ", ", [&](const LibMessage& m) {
    p.Print(m.local == m.name ? "$name$" : "$name$ as $local$", vars(m));
  });
  p.Print(" } from \"$module$\";\nexport { ",
          {{"module", js::EscapeString(index.message_module, '"')}});
  p.PrintEach(index.messages, ", ", [&](const LibMessage& m) {
    p.Print(m.local == m.name ? "$name$" : "$local$ as $name$", vars(m));
  });
  p.Print(" }\n");
  return p.str();
}

}  // namespace quaven
