/*
 * Pins the text of RenderRegistryDecl byte for byte: both tests compare the whole result, from
 * header to last newline, so a change of wording or spacing in the writer has to be repeated here.
 */
#include "registry_decl_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace quaven {
namespace {

// A second copy of the writer's constant, which sits in an unnamed namespace and can't be reached
// from here.
constexpr char kDialMyApp[] =
    "\n"
    "/** Connects to the app serving `sname` through the platform's proxy, "
    "asking for `permissions`; resolves to a client of class `appclient`. "
    "*/\n"
    "export declare function DialMyApp<C>(sname: string, appclient: new "
    "(...args: any[]) => C, permissions: readonly string[]): Promise<C>;\n";

TEST(RegistryDeclWriter, AppKeysAsWrittenEscaped) {
  RegistryDecl decl;
  // The last name holds a quote, a backslash and a newline; each must come out as a two-character
  // escape inside the quoted key.
  decl.apps = {"Zeta", "a/b", "a_b", "my-app", "q\"\\\n"};
  EXPECT_EQ(RenderRegistryDecl(decl),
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

TEST(RegistryDeclWriter, NoApps) {
  EXPECT_EQ(RenderRegistryDecl(RegistryDecl{}),
            std::string("// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT "
                        "DIRECTLY.\n"
                        "export declare let progInfos: {};\n") +
                kDialMyApp);
}

}  // namespace
}  // namespace quaven
