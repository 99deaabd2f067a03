#include "registry_decl_writer.h"

#include <string_view>

#include "js_text.h"

namespace quaven {

namespace {

constexpr std::string_view kHeader =
    "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n";

// The client comes back as whatever connectMyQApp made of `appclient`; the
// index modules use it as an instance of that class.
constexpr std::string_view kDialMyApp =
    "\n"
    "/** Connects to the app serving `sname` through the platform's proxy, "
    "asking for `permissions`; resolves to a client of class `appclient`. "
    "*/\n"
    "export declare function DialMyApp<C>(sname: string, appclient: new "
    "(...args: any[]) => C, permissions: readonly string[]): Promise<C>;\n";

}  // namespace

std::string RenderRegistryDecl(const RegistryDecl& decl) {
  std::string out(kHeader);
  if (decl.apps.empty()) {
    out += "export declare let progInfos: {};\n";
  } else {
    out += "export declare let progInfos: {\n";
    for (const std::string& app : decl.apps) {
      out += "  \"" + js::EscapeString(app, '"') +
             "\": { path: string; hash: string };\n";
    }
    out += "};\n";
  }
  out += kDialMyApp;
  return out;
}

}  // namespace quaven
