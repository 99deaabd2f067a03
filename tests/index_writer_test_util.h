// Building LibIndex values in the writer tests, and loading a written
// index.js in node beside stand-ins of the modules it imports.
#ifndef QUAVEN_INDEX_WRITER_TEST_UTIL_H_
#define QUAVEN_INDEX_WRITER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emit/lib_index.h"
#include "run/runner.h"
#include "test_util.h"

namespace quaven::testing {

// A service under its plain bindings (S, _S, _SClient), as LibIndexOf binds
// a name that is free.
inline LibService Service(const std::string& name,
                          std::vector<LibMethod> methods) {
  return LibService{name, name, "_" + name, "_" + name + "Client",
                    std::move(methods)};
}

// Top-level messages under their own names.
inline std::vector<LibMessage> Messages(const std::vector<std::string>& names) {
  std::vector<LibMessage> out;
  for (const std::string& n : names) out.push_back(LibMessage{n, n});
  return out;
}

// The library of schema `stem`, whose compiler modules are ./<stem>_pb.js
// and ./<stem>_pb_service.js.
inline LibIndex Library(const std::string& stem, const std::string& registry,
                        std::vector<std::string> permissions,
                        std::vector<LibService> services,
                        std::vector<LibMessage> messages) {
  return LibIndex{"lib",
                  "./" + stem + "_pb.js",
                  "./" + stem + "_pb_service.js",
                  registry,
                  std::move(permissions),
                  std::move(services),
                  std::move(messages)};
}

// Files of a module tree: path relative to its root -> content.
using ModuleTree = std::map<std::string, std::string>;

// `index_js` as lib/x/index.js, importing its registry from ../zdialapp.js,
// beside stand-ins: grpc-web's transports, a registry whose DialMyApp
// resolves to globalThis.client, and the compiler's modules `index` names,
// exporting each service object (with its serviceName), client and message
// asked for. Tests replace or add files before running.
inline ModuleTree StandIns(const std::string& index_js, const LibIndex& index) {
  std::string services, messages;
  int n = 0;
  std::set<std::string> seen;  // S's client and a service SClient are one
  auto add = [&](std::string& list, const std::string& name) {
    if (!seen.insert(name).second) return;
    list += "const v" + std::to_string(n) + " = { serviceName: '" + name +
            "' }; export { v" + std::to_string(n) + " as " + name + " };\n";
    ++n;
  };
  for (const LibService& s : index.services) {
    add(services, s.name);
    add(services, s.name + "Client");
  }
  seen.clear();
  for (const LibMessage& m : index.messages) add(messages, m.name);
  return {
      {"package.json", "{\"type\": \"module\"}\n"},
      {"node_modules/@improbable-eng/grpc-web/package.json",
       "{\"type\": \"module\", \"main\": \"index.js\"}\n"},
      {"node_modules/@improbable-eng/grpc-web/index.js",
       "export const grpc = { WebsocketTransport() {}, "
       "CrossBrowserHttpTransport() {} };\n"},
      {"lib/zdialapp.js",
       "export async function DialMyApp() { return globalThis.client }\n"},
      {"lib/x/" + index.service_module, services},
      {"lib/x/" + index.message_module, messages},
      {"lib/x/index.js", index_js},
  };
}

// Writes `files` into a fresh directory and runs `node probe.mjs` there
// (probe.mjs among the files); its standard output, "" after a failure.
inline std::string RunNode(const ModuleTree& files) {
  const TempDir dir;
  for (const auto& [rel, content] : files) {
    if (!dir.Write(rel, content)) {
      ADD_FAILURE() << "cannot write " << rel;
      return "";
    }
  }
  Result<std::string> out = RunCommand("node", {dir.path() + "/probe.mjs"});
  if (!out.ok()) {
    ADD_FAILURE() << out.err().text() << "\n" << files.at("lib/x/index.js");
    return "";
  }
  return out.value();
}

}  // namespace quaven::testing

#endif  // QUAVEN_INDEX_WRITER_TEST_UTIL_H_
