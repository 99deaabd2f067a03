/*
 * Compares generated modules with expected text, mostly built from the fixed header, a body per
 * case and the fixed trailer, and has several of them parsed as modules too. The app names that
 * collide with Object's own properties go further: node loads that module with its outside imports
 * replaced, and a probe script prints what progInfos then holds.
 */
#include "emit/registry_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "run/runner.h"
#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::ExpectModuleParses;

constexpr char kHeader[] =
    "// CODE GENERATE BY Quaven, DON\"T EIDT THIS FILE DIRECTORY\"\n"
    "export let progInfos = {}\n";

// The raw string opens with a line feed, which is the blank line between the last entry and the
// trailer.
constexpr char kTrailer[] = R"(
import { connectMyQApp } from '@quaven/proxy';
import { progInfos as proxyApps } from '@quaven/proxy/dist/proginfo.js';
export async function DialMyApp(sname, appclient, permissions) {
  return connectMyQApp(proxyApps, {
    programs: progInfos,
    permissions,
    sname,
    appclient,
  })
}
)";

constexpr char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
constexpr char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";

// Whole modules: the header, one import and one entry per app in list
// order, the trailer. Keys and requests are escaped for their literals, and
// no raw control byte but the line feeds is written: webpack's NUL escape
// and any control byte of an app name or path become \x escapes.
TEST(RegistryWriterTest, WholeModules) {
  struct Case {
    const char* what;
    Registry registry;
    std::string body;  // between the header and the trailer
  };
  // The request in the last case is split after \x01 because a hex escape takes all the hex digits
  // that follow, so the c would join it. The tab comes out as \x09, the byte 1 as \x01 and the
  // carriage return as \r.
  const Case cases[] = {
      {"no apps", Registry{}, ""},
      {"apps in list order",
       Registry{{
           {"a/b", "a_b", "../../apps/ab", kMd5Abc},
           {"alpha", "alpha", "./bin/calc", kMd5Empty},
       }},
       R"(import a_b from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!../../apps/ab';
progInfos["a/b"] = {
  path: a_b,
  hash: "900150983cd24fb0d6963f7d28e17f72",
}
import alpha from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!./bin/calc';
progInfos["alpha"] = {
  path: alpha,
  hash: "d41d8cd98f00b204e9800998ecf8427e",
}
)"},
      {"key and request escaped",
       Registry{{
           {"say \"hi\"\\\n", "say__hi___", "/p/it's/calc\u2028", kMd5Abc},
       }},
       "import say__hi___ from "
       "'file-loader?name=[md5:hash:hex]&&outputPath=quavens!"
       "/p/it\\'s/calc\\u2028';\n"
       "progInfos[\"say \\\"hi\\\"\\\\\\n\"] = {\n"
       "  path: say__hi___,\n"
       "  hash: \"900150983cd24fb0d6963f7d28e17f72\",\n"
       "}\n"},
      {"control bytes as hex escapes",
       Registry{{
           {"red\x1B[31m\x7F", "red__31m_",
            "./a\tb\x01"
            "c\rd",
            kMd5Abc},
       }},
       "import red__31m_ from "
       "'file-loader?name=[md5:hash:hex]&&outputPath=quavens!"
       "./a\\x09b\\x01c\\rd';\n"
       "progInfos[\"red\\x1b[31m\\x7f\"] = {\n"
       "  path: red__31m_,\n"
       "  hash: \"900150983cd24fb0d6963f7d28e17f72\",\n"
       "}\n"},
  };
  for (const Case& c : cases) {
    // Names the case in the failures below, including those raised inside ExpectModuleParses.
    SCOPED_TRACE(c.what);
    const std::string text = RenderRegistry(c.registry);
    EXPECT_EQ(text, std::string(kHeader) + c.body + kTrailer);
    ExpectModuleParses(text);
  }
}

TEST(RegistryWriterTest, WebpackEscapesAreWrittenAsHexEscapes) {
  // The length 9 counts both NULs, the first of which would otherwise end the string at "./x".
  // They mark the '!' and '#' after them for webpack and must reach the file as \x00, not as raw
  // bytes.
  const std::string text = RenderRegistry(
      Registry{{{"a", "a", std::string("./x\0!y\0#z", 9), kMd5Abc}}});
  EXPECT_NE(text.find("quavens!./x\\x00!y\\x00#z';\n"), std::string::npos)
      << text;
  ExpectModuleParses(text);
}

// An assignment to progInfos["__proto__"] would set the prototype: that app
// is defined as an own property, the others are assigned as ever.
TEST(RegistryWriterTest, AppsNamedLikeObjectPropertiesAreOwnKeys) {
  // The names constructor and toString are inherited, but assigning to them makes own properties
  // that hide the inherited ones, so the plain entry is enough for them.
  const std::string text = RenderRegistry(Registry{{
      {"__proto__", "__proto__", "./p1", kMd5Abc},
      {"constructor", "constructor", "./p2", kMd5Empty},
      {"toString", "toString", "./p3", kMd5Empty},
  }});
  EXPECT_EQ(
      text,
      std::string(kHeader) +
          R"(import __proto__ from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!./p1';
Object.defineProperty(progInfos, "__proto__", {
  value: {
    path: __proto__,
    hash: "900150983cd24fb0d6963f7d28e17f72",
  },
  enumerable: true, writable: true, configurable: true,
})
import constructor from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!./p2';
progInfos["constructor"] = {
  path: constructor,
  hash: "d41d8cd98f00b204e9800998ecf8427e",
}
import toString from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!./p3';
progInfos["toString"] = {
  path: toString,
  hash: "d41d8cd98f00b204e9800998ecf8427e",
}
)" + kTrailer);
  // Stands after the text comparison, so that check runs without node as well.
  if (!LookPath("node").ok()) GTEST_SKIP() << "node is not installed";
  // Loaded by node with the loader requests pointed at a stand-in asset
  // module (a query keeps each import apart) and a stand-in proxy package.
  std::string module = text;
  const std::string loader =
      "file-loader?name=[md5:hash:hex]&&outputPath=quavens!";
  // Ends because the replacement does not contain the searched text. Each pass removes one loader
  // prefix and leaves the request as a query: "./p1" becomes "./asset.js?./p1".
  for (size_t at; (at = module.find(loader)) != std::string::npos;) {
    module.replace(at, loader.size(), "./asset.js?");
  }
  const quaven::testing::TempDir dir;
  // The module type makes node read the .js files as ES modules, which import.meta needs. The
  // asset exports the part of its own URL after the '?', so the import for ./p1 yields "./p1".
  ASSERT_TRUE(dir.Write("package.json", "{\"type\": \"module\"}\n") &&
              dir.Write("asset.js",
                        "export default import.meta.url.split('?')[1];\n") &&
              dir.Write("node_modules/@quaven/proxy/package.json",
                        "{\"type\": \"module\", \"main\": \"index.js\"}\n") &&
              dir.Write("node_modules/@quaven/proxy/index.js",
                        "export function connectMyQApp() {}\n") &&
              dir.Write("node_modules/@quaven/proxy/dist/proginfo.js",
                        "export const progInfos = {};\n") &&
              dir.Write("zdialapp.js", module) &&
              dir.Write("probe.mjs",
                        "import { progInfos as p } from './zdialapp.js';\n"
                        "process.stdout.write([Object.keys(p).join(' '),\n"
                        "  Object.getPrototypeOf(p) === Object.prototype,\n"
                        "  p['__proto__'].path, p['__proto__'].hash,\n"
                        "  p.toString.path].join('|'));\n"));
  Result<std::string> out = RunCommand("node", {dir.path() + "/probe.mjs"});
  ASSERT_TRUE(out.ok()) << out.err().text();
  // A plain assignment for __proto__ would leave it out of the keys and turn the second field to
  // false.
  EXPECT_EQ(out.value(),
            std::string("__proto__ constructor toString|true|./p1|") + kMd5Abc +
                "|./p3");
}

}  // namespace
}  // namespace quaven
