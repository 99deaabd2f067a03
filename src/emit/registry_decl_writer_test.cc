/*
 * Pins the declaration text byte for byte, with and without apps, using registries filled by hand
 * instead of through RegistryOf.
 */
#include "emit/registry_decl_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace quaven {
namespace {

// The shared tail of both expectations: it does not depend on the apps, so an empty registry still
// declares DialMyApp.
constexpr char kDialMyApp[] =
    "\n"
    "/** Connects to the app serving `sname` through the platform's proxy, "
    "asking for `permissions`; resolves to a client of class `appclient`. "
    "*/\n"
    "export declare function DialMyApp<C>(sname: string, appclient: new "
    "(...args: any[]) => C, permissions: readonly string[]): Promise<C>;\n";

TEST(RegistryDeclWriterTest, AppKeysAsWrittenEscaped) {
  Registry registry;
  // The last key is q, a quote, a backslash and a line feed. Each of the three must come out
  // escaped, as a raw quote or line feed would break the double-quoted property name.
  for (const char* key : {"Zeta", "a/b", "a_b", "my-app", "q\"\\\n"}) {
    // The id, request and digest are fillers that the declaration does not use.
    registry.apps.push_back(RegistryApp{key, "id", "/p/prog", "0123"});
  }
  EXPECT_EQ(RenderRegistryDecl(registry),
            std::string("// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT "
                        "DIRECTLY.\n"
                        "export declare let progInfos: {\n"
                        "  \"Zeta\": { path: string; hash: string };\n"
                        "  \"a/b\": { path: string; hash: string };\n"
                        "  \"a_b\": { path: string; hash: string };\n"
                        "  \"my-app\": { path: string; hash: string };\n"
                        "  \"q\\\"\\\\\\n\": { path: string; hash: string };\n"
                        "};\n") +
                kDialMyApp);
}

TEST(RegistryDeclWriterTest, NoApps) {
  EXPECT_EQ(RenderRegistryDecl(Registry{}),
            std::string("// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT "
                        "DIRECTLY.\n"
                        "export declare let progInfos: {};\n") +
                kDialMyApp);
}

}  // namespace
}  // namespace quaven
