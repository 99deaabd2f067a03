/*
 * Turns a schema descriptor into the text of a library's index.js and saves it. MakeIndexInfo
 * first copies what is needed into a plain record, RenderLibIndex then builds the whole module
 * from that record alone, and AppendMethod adds one async function for each service method.
 * Generator::GenLibIndex ties the steps together: it works out the registry import, fills the
 * record, renders it and hands the text to SaveToFile. Indentation is written into the string
 * pieces themselves, so a piece fits only at the depth it was written for.
 */
#include "index_tpl.h"

#include <google/protobuf/descriptor.h>

#include "generator.h"
#include "js_text.h"
#include "utils/file.h"
#include "utils/path.h"

namespace quaven {

namespace {

constexpr std::string_view kHeader =
    "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n";

// The bidirectional branch of AppendMethod prints the names ws and defTransport, so they must
// change in both places together.
constexpr std::string_view kTransports =
    "import { grpc } from \"@improbable-eng/grpc-web\";\n"
    "const ws = grpc.WebsocketTransport()\n"
    "const defTransport = grpc.CrossBrowserHttpTransport({ withCredentials: "
    "true });\n";

// Settles the promise of a streaming call on its final status; the chained
// call it belongs to stands at eight spaces.
constexpr std::string_view kEndHandler =
    "        .on(\"end\", (status) => {\n"
    "          if (status.code != 0) {\n"
    "            reject(status)\n"
    "          } else {\n"
    "            resolve(status)\n"
    "          }\n"
    "        })\n";

constexpr std::string_view kClientStreamTodo =
    "    // TODO: support client stream\n";

void AppendMethod(std::string& out, const std::string& service,
                  const MethodInfo& m) {
  // Only the call uses the lowered name: SayHello stays the exported key, while the body calls
  // thisApp.sayHello.
  const std::string stub = "thisApp." + ToLower(m.Name);
  const bool client = m.ClientStream;
  const bool server = m.ServerStream;

  out += "  " + m.Name + ": async function(";
  if (client && server) {
    out += "callback";
  } else if (server) {
    out += "req, callback";
  } else if (!client) {
    out += "req";
  }
  out += ") {\n";
  // The dial is awaited before any promise is built, so a failed dial rejects the async function's
  // own promise.
  out += "    let thisApp = await DialMyApp(_" + service + ".serviceName, _" +
         service + "Client, permissions);\n";

  if (client && server) {
    // Bidirectional calls need the WebSocket transport while they start;
    // the client goes back to the default one for later calls.
    out += kClientStreamTodo;
    // No await stands between the two transport assignments, so no other JavaScript task can run
    // while ws is set.
    out += "    thisApp.options.transport = ws;\n";
    out += "    let ret = " + stub + "(thisApp.options.metadata);\n";
    out += "    thisApp.options.transport = defTransport;\n";
    out += "    ret.on(\"data\", (msg) => { callback(msg) })\n";
    out += "    return ret\n";
  } else if (client) {
    out += kClientStreamTodo;
    out += "    return new Promise(function(resolve, reject) {\n";
    // The printed line has no semicolon, because the .on of kEndHandler continues the same
    // expression.
    out += "      " + stub + "(thisApp.options.metadata)\n";
    out += kEndHandler;
    out += "    })\n";
  } else if (server) {
    out += "    return new Promise(function(resolve, reject) {\n";
    out += "      " + stub + "(req, thisApp.options.metadata)\n";
    out += "        .on(\"data\", (msg) => { callback(msg) })\n";
    out += kEndHandler;
    out += "    })\n";
  } else {
    out += "    return new Promise(function(resolve, reject) {\n";
    out += "      " + stub + "(req, thisApp.options.metadata, (err, msg) => {\n";
    out += "        if (err) { reject(err) } else { resolve(msg) }\n";
    out += "      })\n";
    out += "    })\n";
  }
  // JavaScript allows a trailing comma in an object literal, so the last method needs no special
  // case.
  out += "  },\n";
}

}  // namespace

std::string indexInfo::AllMessageType() const {
  std::string out;
  for (size_t i = 0; i < MessageTypes.size(); ++i) {
    if (i > 0) out += ", ";
    out += MessageTypes[i];
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // The explicit ASCII range keeps the result independent of the locale, and the empty check
  // guards out[0].
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

std::string OutputStem(std::string_view schema_name) {
  std::string base = path::Base(schema_name);
  constexpr std::string_view kExt = ".proto";
  if (std::string_view(base).ends_with(kExt)) {
    base.resize(base.size() - kExt.size());
  }
  return base;
}

// Everything is copied into strings, so the record doesn't depend on the descriptor's lifetime.
indexInfo MakeIndexInfo(const google::protobuf::FileDescriptor& fd,
                        std::string_view name,
                        const std::vector<std::string>& permissions,
                        std::string_view registry) {
  indexInfo info;
  info.Name = std::string(name);
  info.PBname = OutputStem(fd.name());
  info.Permissions = permissions;
  info.Registry = std::string(registry);
  for (int i = 0; i < fd.message_type_count(); ++i) {
    info.MessageTypes.push_back(std::string(fd.message_type(i)->name()));
  }
  for (int i = 0; i < fd.service_count(); ++i) {
    const google::protobuf::ServiceDescriptor* s = fd.service(i);
    std::vector<MethodInfo> methods;
    for (int j = 0; j < s->method_count(); ++j) {
      const google::protobuf::MethodDescriptor* m = s->method(j);
      // Both flags are bool, so swapping them would still compile; the order must match the fields
      // of MethodInfo.
      methods.push_back(MethodInfo{std::string(m->name()),
                                   m->client_streaming(),
                                   m->server_streaming()});
    }
    // A later service of the same name replaces the earlier one.
    info.Services[std::string(s->name())] = std::move(methods);
  }
  return info;
}

std::string RenderLibIndex(const indexInfo& info) {
  std::string out;
  out += kHeader;
  // The escaped quote must match the quote printed around the text: single here, double for
  // permissions and the stem.
  out += "import { DialMyApp } from '" + js::EscapeString(info.Registry, '\'') +
         "'\n";
  out += "\nlet permissions = [\n";
  for (const std::string& p : info.Permissions) {
    out += "   \"" + js::EscapeString(p, '"') + "\",\n";
  }
  out += "];\n\n";
  out += kTransports;

  const std::string stem = js::EscapeString(info.PBname, '"');
  for (const auto& [service, methods] : info.Services) {
    const std::string& s = service;
    // The import is renamed because the module declares the plain name itself: Talk comes in as
    // _Talk, leaving Talk free for the exported object.
    out += "\nimport { " + s + " as _" + s + ", " + s + "Client as _" + s +
           "Client } from \"./" + stem + "_pb_service.js\";\n";
    out += "export const " + s + " = {\n";
    for (size_t i = 0; i < methods.size(); ++i) {
      if (i > 0) out += "\n";
      AppendMethod(out, s, methods[i]);
    }
    out += "}\n";
  }

  const std::string all = info.AllMessageType();
  out += "\n// 导入所有的Message Type\n";
  // With no messages this prints empty braces, which is still valid JavaScript.
  out += "import { " + all + " } from \"./" + stem + "_pb.js\";\n";
  out += "export { " + all + " }\n";
  return out;
}

Error Generator::GenLibIndex(const google::protobuf::FileDescriptor& fd,
                             std::string_view name,
                             std::string_view /*pbname*/,
                             std::string_view lib_dir,
                             const std::vector<std::string>& permissions,
                             std::string_view registry_dir) const {
  // The lower-cased base name only names the library directory; the
  // compiler names its files after the schema as written, so the imports
  // take that stem from the descriptor.
  Result<std::string> rel = path::Rel(lib_dir, registry_dir);
  // Without a relative path there is no usable import, so the error goes back before anything is
  // written.
  if (!rel.ok()) return rel.err();
  const indexInfo info = MakeIndexInfo(
      fd, name, permissions, js::RelativeRequest(rel.value() + "/zdialapp.js"));
  return SaveToFile(RenderLibIndex(info), path::Join({lib_dir, "index.js"}));
}

}  // namespace quaven
