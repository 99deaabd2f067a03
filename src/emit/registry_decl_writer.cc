#include "emit/registry_decl_writer.h"

#include "emit/js_text.h"
#include "emit/printer.h"

namespace quaven {

std::string RenderRegistryDecl(const Registry& registry) {
  Printer p;
  p.Print("// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n");
  if (registry.apps.empty()) {
    p.Print("export declare let progInfos: {};\n");
  } else {
    p.Print("export declare let progInfos: {\n");
    for (const RegistryApp& app : registry.apps) {
      p.Print("  \"$key$\": { path: string; hash: string };\n",
              {{"key", js::EscapeString(app.key, '"')}});
    }
    p.Print("};\n");
  }
  // The client comes back as whatever connectMyQApp made of `appclient`;
  // the index modules use it as an instance of that class.
  p.Print(
      "\n"
      "/** Connects to the app serving `sname` through the platform's proxy, "
      "asking for `permissions`; resolves to a client of class `appclient`. "
      "*/\n"
      "export declare function DialMyApp<C>(sname: string, appclient: new "
      "(...args: any[]) => C, permissions: readonly string[]): Promise<C>;\n");
  return p.str();
}

}  // namespace quaven
