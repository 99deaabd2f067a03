/*
 * Assembles the zdialapp.js module in memory and saves it in one step: header, one block per
 * implementor, trailer. GenDialApp walks the index through rangeStringMap, picks each loader path
 * and passes it to RenderOneApp, which hashes the program and appends to the shared DialAppText.
 * That sink also holds the identifier allocator, so bindings stay distinct across blocks.
 */
#include "dialapp_tpl.h"

#include "generator.h"
#include "utils/digest.h"
#include "utils/file.h"
#include "utils/path.h"

namespace quaven {

namespace {

constexpr std::string_view kHeader =
    "// CODE GENERATE BY Quaven, DON\"T EIDT THIS FILE DIRECTORY\"\n"
    "export let progInfos = {}\n";

// These imports may follow the app blocks because JavaScript hoists imports. The alias proxyApps
// is needed since the module already exports its own progInfos.
constexpr std::string_view kTrailer =
    "\n"
    "import { connectMyQApp } from '@quaven/proxy';\n"
    "import { progInfos as proxyApps } from "
    "'@quaven/proxy/dist/proginfo.js';\n"
    "export async function DialMyApp(sname, appclient, permissions) {\n"
    "  return connectMyQApp(proxyApps, {\n"
    "    programs: progInfos,\n"
    "    permissions,\n"
    "    sname,\n"
    "    appclient,\n"
    "  })\n"
    "}\n";

}  // namespace

Error rangeStringMap(
    const std::map<std::string, std::string>& m,
    const std::function<Error(const std::string&, const std::string&)>& visit) {
  // std::map compares keys as unsigned bytes, which is the order we need.
  for (const auto& [key, value] : m) {
    Error err = visit(key, value);
    if (err) return err;
  }
  return Error();
}

Error RenderOneApp(DialAppText& sink, std::string_view app_name,
                   std::string_view program, std::string_view loader_path) {
  Result<std::string> hash = MD5File(program);
  if (!hash.ok()) return hash.err();
  // Names depend on call order: "a/b" takes a_b, so a later "a_b" becomes a_b_2.
  const std::string id = sink.ids.Next(app_name);
  std::string& out = sink.text;
  // The path sits in single quotes and the key below in double quotes, so each is escaped for its
  // own delimiter.
  out += "import " + id +
         " from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!" +
         js::EscapeString(loader_path, '\'') + "';\n";
  out += "progInfos[\"" + js::EscapeString(app_name, '"') + "\"] = {\n";
  out += "  path: " + id + ",\n";
  out += "  hash: \"" + hash.value() + "\",\n";
  out += "}\n";
  return Error();
}

Error Generator::GenDialApp(std::string_view out_dir) const {
  DialAppText sink;
  sink.text = kHeader;
  Error err = rangeStringMap(
      index().Implementors,
      [&](const std::string& app, const std::string& program) -> Error {
        // Only the import request is made relative; hashing still opens the program by its index
        // path.
        std::string loader = program;
        if (relPath()) {
          Result<std::string> rel = path::Rel(out_dir, program);
          if (!rel.ok()) return rel.err();
          loader = js::RelativeRequest(rel.value());
        }
        return RenderOneApp(sink, app, program, loader);
      });
  // Nothing is written unless every program was hashed, so a failed run
  // leaves the previous module in place.
  if (err) return err;
  sink.text += kTrailer;
  return SaveToFile(sink.text, path::Join({out_dir, "zdialapp.js"}));
}

}  // namespace quaven
