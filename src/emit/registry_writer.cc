/*
 * Writes the module in three parts: the header that creates progInfos, one import with its entry
 * per app in list order, and the proxy connection. Imports may stand between statements because a
 * module's imports are resolved before its body runs.
 */
#include "emit/registry_writer.h"

#include "emit/js_text.h"
#include "emit/printer.h"

namespace quaven {

namespace {

// No semicolon ends the entry: an import follows, of the next app or of the trailer, and the entry
// can't run on into it.
constexpr char kApp[] =
    "import $id$ from "
    "'file-loader?name=[md5:hash:hex]&&outputPath=quavens!$request$';\n"
    "progInfos[\"$key$\"] = {\n"
    "  path: $id$,\n"
    "  hash: \"$md5$\",\n"
    "}\n";

// An assignment to progInfos["__proto__"] would set its prototype; the app
// gets an own property like every other one instead.
constexpr char kOwnKeyApp[] =
    "import $id$ from "
    "'file-loader?name=[md5:hash:hex]&&outputPath=quavens!$request$';\n"
    "Object.defineProperty(progInfos, \"$key$\", {\n"
    "  value: {\n"
    "    path: $id$,\n"
    "    hash: \"$md5$\",\n"
    "  },\n"
    "  enumerable: true, writable: true, configurable: true,\n"
    "})\n";

}  // namespace

std::string RenderRegistry(const Registry& registry) {
  Printer p;
  p.Print(
      "// CODE GENERATE BY Quaven, DON\"T EIDT THIS FILE DIRECTORY\"\n"
      "export let progInfos = {}\n");
  for (const RegistryApp& app : registry.apps) {
    // Each text is escaped for the quotes around it, single for the request and double for the
    // key. The id and digest go in as they are, so the registry must hold a valid binding and
    // plain hex.
    p.Print(js::SetsPrototype(app.key) ? kOwnKeyApp : kApp,
            {{"id", app.id},
             {"request", js::EscapeString(app.request, '\'')},
             {"key", js::EscapeString(app.key, '"')},
             {"md5", app.md5}});
  }
  // The proxy's progInfos is renamed on import, as the module has one of its own.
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
