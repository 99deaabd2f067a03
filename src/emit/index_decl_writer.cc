#include "emit/index_decl_writer.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "emit/js_text.h"
#include "emit/printer.h"

namespace quaven {

namespace {

// Namespace bindings of the message modules, numbered in order of first
// use. Schema names never hold '$', so these never meet a declared name.
class Modules {
 public:
  std::string Type(const MessageRef& m) {
    auto it = names_.find(m.module);
    if (it == names_.end()) {
      it =
          names_.emplace(m.module, "$pb" + std::to_string(order_.size())).first;
      order_.push_back(m.module);
    }
    return it->second + "." + m.name;
  }

  void PrintImports(Printer& p) const {
    for (const std::string& module : order_) {
      p.Print("import type * as $name$ from \"$module$\";\n",
              {{"name", names_.at(module)},
               {"module", js::EscapeString(module, '"')}});
    }
  }

 private:
  std::map<std::string, std::string> names_;
  std::vector<std::string> order_;
};

// One member per method, typed as index.js behaves; the doc comment says
// what the promise settles with. Only the types a shape names are
// imported.
constexpr char kUnary[] =
    "/** Resolves with the response; rejects with the stub's "
    "ServiceError. */\n"
    "readonly $key$: (req: $req$) => Promise<$res$>;\n";

constexpr char kServerStream[] =
    "/** Hands each response to `callback`; resolves with the final "
    "Status, or rejects with it when its code is not 0. */\n"
    "readonly $key$: (req: $req$, callback: (msg: $res$) => void) => "
    "Promise<$$service.Status>;\n";

constexpr char kClientStream[] =
    "/** Starts the call over the WebSocket transport and resolves to its "
    "request stream; hands the response to `callback`. The stream reports "
    "the final Status on \"status\" and \"end\". */\n"
    "readonly $key$: (callback: (msg: $res$) => void) => "
    "Promise<$$RequestStream<$req$>>;\n";

constexpr char kBidirectional[] =
    "/** Starts the call over the WebSocket transport and resolves to its "
    "stream; hands each response to `callback`. The stream reports the "
    "final Status on \"end\". */\n"
    "readonly $key$: (callback: (msg: $res$) => void) => "
    "Promise<ReturnType<$$service.$client$[\"$stub$\"]>>;\n";

// The stream a client-streaming method resolves to, as index.js makes it.
// `export {}` keeps it out of the module's exports.
constexpr char kRequestStream[] =
    "\n"
    "/** The request stream of a client-streaming call: write() sends a "
    "request, end() finishes sending, cancel() stops the call (no handler "
    "fires after it). */\n"
    "interface $$RequestStream<Req> {\n"
    "  write(req: Req): $$RequestStream<Req>;\n"
    "  end(): void;\n"
    "  cancel(): void;\n"
    "  on(type: \"status\" | \"end\", handler: (status: $$service.Status) "
    "=> void): $$RequestStream<Req>;\n"
    "}\n"
    "export {};\n";

void PrintMethod(Printer& p, Modules& modules, const LibService& s,
                 const LibMethod& m) {
  Printer::Vars vars = {{"key", m.name},
                        {"client", s.name + "Client"},
                        {"stub", js::EscapeString(m.stub, '"')}};
  // Only the types a shape names are imported, the request's first.
  if (m.shape != MethodShape::kBidirectional) {
    vars["req"] = modules.Type(m.request);
  }
  vars["res"] = modules.Type(m.response);
  switch (m.shape) {
    case MethodShape::kUnary:
      p.Print(kUnary, vars);
      break;
    case MethodShape::kServerStream:
      p.Print(kServerStream, vars);
      break;
    case MethodShape::kClientStream:
      p.Print(kClientStream, vars);
      break;
    case MethodShape::kBidirectional:
      p.Print(kBidirectional, vars);
      break;
  }
}

}  // namespace

std::string RenderLibIndexDecl(const LibIndex& index) {
  // The body first: the imports are the modules it names.
  Modules modules;
  Printer body;
  for (const LibService& s : index.services) {
    const Printer::Vars vars = {{"name", s.name}, {"local", s.local}};
    // Under the alias that index.js exports, where it has one.
    const bool aliased = s.local != s.name;
    body.Print(aliased ? "\ndeclare const $local$: {\n"
                       : "\nexport declare const $name$: {\n",
               vars);
    {
      auto indent = body.WithIndent();
      for (const LibMethod& m : s.methods) PrintMethod(body, modules, s, m);
    }
    body.Print("};\n");
    if (aliased) body.Print("export { $local$ as $name$ };\n", vars);
  }
  if (!index.messages.empty()) {
    // Re-exported by name, so a name no module may bind needs no alias.
    body.Print("\nexport { ");
    body.PrintEach(index.messages, ", ", [&](const LibMessage& m) {
      body.Print("$name$", {{"name", m.name}});
    });
    body.Print(" } from \"$module$\";\n",
               {{"module", js::EscapeString(index.message_module, '"')}});
  }
  if (index.services.empty() && index.messages.empty()) {
    body.Print("\nexport {};\n");
  }

  Printer head;
  head.Print("// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n");
  // The stub file is a module only when the schema has services.
  if (!index.services.empty()) {
    head.Print("import type * as $$service from \"$module$\";\n",
               {{"module", js::EscapeString(index.service_module, '"')}});
  }
  modules.PrintImports(head);
  for (const LibService& s : index.services) {
    if (std::any_of(s.methods.begin(), s.methods.end(), [](const LibMethod& m) {
          return m.shape == MethodShape::kClientStream;
        })) {
      head.Print(kRequestStream);
      break;
    }
  }
  return head.str() + body.str();
}

}  // namespace quaven
