/*
 * Renders index.js from a LibIndex, choosing binding names that JavaScript accepts and that don't
 * collide. BindNames has to run first: it stores the chosen names in the services and messages,
 * and RenderLibIndex only prints them. Rendering goes through one Printer, which PrintService and
 * PrintMethod share, so each must undo the indentation it adds. Where a chosen name differs from
 * the schema's, the module exports it under the schema's name.
 */
#include "index_writer.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "js_text.h"
#include "printer.h"

namespace quaven {

namespace {

// Names the module declares itself, and the global its functions use.
constexpr std::string_view kModuleNames[] = {
    "DialMyApp", "permissions", "grpc", "ws", "defTransport", "Promise"};

// Settles the promise of a streaming call on its final status.
constexpr char kEndHandler[] =
    "  .on(\"end\", (status) => {\n"
    "    if (status.code != 0) {\n"
    "      reject(status)\n"
    "    } else {\n"
    "      resolve(status)\n"
    "    }\n"
    "  })\n";

// Hands out module bindings: a plain name keeps itself when it is free;
// otherwise '_' goes in front until the name is neither taken nor the
// plain name of any binding, so no later plain name is taken away.
class Bindings {
 public:
  explicit Bindings(std::multiset<std::string> plain) : plain_(std::move(plain)) {
    // The module's own names count as taken from the start, so a message called grpc is bound as
    // _grpc if no other binding wants that name.
    for (std::string_view n : kModuleNames) taken_.insert(std::string(n));
  }

  std::string Bind(const std::string& plain) {
    std::string name = plain;
    if (!Free(name)) {
      do {
        // With messages grpc and _grpc, the first skips _grpc because it is the other's plain name
        // and becomes __grpc; the second then keeps its own name.
        name.insert(name.begin(), '_');
      } while (!Free(name) || plain_.count(name) != 0);
    }
    taken_.insert(name);
    return name;
  }

 private:
  bool Free(const std::string& name) const {
    return js::IsIdentifierName(name) && !js::IsReservedWord(name) &&
           taken_.count(name) == 0;
  }

  std::multiset<std::string> plain_;
  // Only grows; Bind adds each name it returns, so no two calls return the same one.
  std::set<std::string> taken_;
};

// Prints one property of the service object. The key keeps the method's own name, while the call
// uses m.stub.
void PrintMethod(Printer& p, const LibService& s, const LibMethod& m) {
  const bool client = m.client_stream;
  const bool server = m.server_stream;
  const char* params = client && server ? "callback"
                       : server         ? "req, callback"
                       : client         ? ""
                                        : "req";
  const Printer::Vars vars = {{"key", m.name},      {"params", params},
                              {"object", s.object}, {"client", s.client},
                              {"stub", m.stub}};
  p.Print(
      "$key$: async function($params$) {\n"
      "  let thisApp = await DialMyApp($object$.serviceName, $client$, "
      "permissions);\n",
      vars);
  p.Indent();
  if (client) p.Print("// TODO: support client stream\n");
  if (client && server) {
    // Bidirectional calls need the WebSocket transport while they start;
    // the client goes back to the default one for later calls.
    p.Print(
        "thisApp.options.transport = ws;\n"
        "let ret = thisApp.$stub$(thisApp.options.metadata);\n"
        "thisApp.options.transport = defTransport;\n"
        "ret.on(\"data\", (msg) => { callback(msg) })\n"
        "return ret\n",
        vars);
  } else if (client || server) {
    p.Print("return new Promise(function(resolve, reject) {\n");
    p.Indent();
    if (client) {
      p.Print("thisApp.$stub$(thisApp.options.metadata)\n", vars);
    } else {
      p.Print(
          "thisApp.$stub$(req, thisApp.options.metadata)\n"
          "  .on(\"data\", (msg) => { callback(msg) })\n",
          vars);
    }
    // The statement printed before this has no semicolon, and the handler's lines start two spaces
    // in, so .on continues the chain at the current depth.
    p.Print(kEndHandler);
    p.Outdent();
    p.Print("})\n");
  } else {
    p.Print(
        "return new Promise(function(resolve, reject) {\n"
        "  thisApp.$stub$(req, thisApp.options.metadata, (err, msg) => {\n"
        "    if (err) { reject(err) } else { resolve(msg) }\n"
        "  })\n"
        "})\n",
        vars);
  }
  p.Outdent();
  p.Print("},\n");
}

void PrintService(Printer& p, const LibService& s, const std::string& stem) {
  const Printer::Vars vars = {{"name", s.name},     {"local", s.local},
                              {"object", s.object}, {"client", s.client},
                              {"stem", stem}};
  p.Print(
      "\n"
      "import { $name$ as $object$, $name$Client as $client$ } from "
      "\"./$stem$_pb_service.js\";\n",
      vars);
  // Names JavaScript can't declare are exported under an alias.
  const bool aliased = s.local != s.name;
  // An export const declaration would have to declare the name itself, which fails for a reserved
  // word such as class; an export list may still use it as an alias.
  p.Print(aliased ? "const $local$ = {\n" : "export const $name$ = {\n", vars);
  p.Indent();
  for (size_t i = 0; i < s.methods.size(); ++i) {
    if (i > 0) p.Print("\n");
    PrintMethod(p, s, s.methods[i]);
  }
  p.Outdent();
  p.Print("}\n");
  if (aliased) p.Print("export { $local$ as $name$ }\n", vars);
}

}  // namespace

void BindNames(LibIndex& index) {
  std::set<std::string> services;
  for (const LibService& s : index.services) services.insert(s.name);
  // A module can't export one name twice, so a message that shares a service's name is dropped and
  // the service keeps it. This happens before the plain names are collected, so dropped messages
  // reserve nothing.
  std::erase_if(index.messages, [&](const LibMessage& m) {
    return services.count(m.name) != 0;
  });

  // Must be complete before the first Bind, which avoids names that are only bound later.
  std::multiset<std::string> plain;
  for (const LibService& s : index.services) {
    plain.insert(s.name);
    plain.insert("_" + s.name);
    plain.insert("_" + s.name + "Client");
  }
  for (const LibMessage& m : index.messages) plain.insert(m.name);

  // Services bind first, in output order, so that the names of a working
  // module stay what they always were.
  Bindings b(std::move(plain));
  for (LibService& s : index.services) {
    // For a service called class, object becomes _class and client _classClient. The local name
    // can't be class, which is reserved, nor _class, now taken, so it becomes __class.
    s.object = b.Bind("_" + s.name);
    s.client = b.Bind("_" + s.name + "Client");
    s.local = b.Bind(s.name);
  }
  for (LibMessage& m : index.messages) m.local = b.Bind(m.name);
}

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

  const std::string stem = js::EscapeString(index.stem, '"');
  for (const LibService& s : index.services) PrintService(p, s, stem);

  std::string imports, exports;
  for (const LibMessage& m : index.messages) {
    if (!imports.empty()) {
      imports += ", ";
      exports += ", ";
    }
    // The two lists rename in opposite directions: a message grpc bound as _grpc gives "grpc as
    // _grpc" in the import and "_grpc as grpc" in the export, so users of the module still see
    // grpc.
    if (m.local == m.name) {
      imports += m.name;
      exports += m.name;
    } else {
      imports += m.name + " as " + m.local;
      exports += m.local + " as " + m.name;
    }
  }
  p.Print(
      "\n"
      "// 导入所有的Message Type\n"
      "import { $imports$ } from \"./$stem$_pb.js\";\n"
      "export { $exports$ }\n",
      {{"imports", imports}, {"exports", exports}, {"stem", stem}});
  return p.str();
}

}  // namespace quaven
