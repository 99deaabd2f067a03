/*
 * Builds the module text in one pass through a Printer: an empty progInfos, then for each app an
 * import and the entry that uses it, then DialMyApp. Entries keep the order of registry.apps.
 */
#include "registry_writer.h"

#include "js_text.h"
#include "printer.h"

namespace quaven {

std::string RenderRegistry(const Registry& registry) {
  Printer p;
  p.Print(
      "// CODE GENERATE BY Quaven, DON\"T EIDT THIS FILE DIRECTORY\"\n"
      "export let progInfos = {}\n");
  for (const RegistryApp& app : registry.apps) {
    // Print inserts values as given, so request is escaped for its single quotes and key for its
    // double quotes; id and md5 go in unchanged.
    p.Print(
        "import $id$ from "
        "'file-loader?name=[md5:hash:hex]&&outputPath=quavens!$request$';\n"
        "progInfos[\"$key$\"] = {\n"
        "  path: $id$,\n"
        "  hash: \"$md5$\",\n"
        "}\n",
        {{"id", app.id},
         {"request", js::EscapeString(app.request, '\'')},
         {"key", js::EscapeString(app.key, '"')},
         {"md5", app.md5}});
  }
  p.Print(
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
      "}\n");
  return p.str();
}

}  // namespace quaven
