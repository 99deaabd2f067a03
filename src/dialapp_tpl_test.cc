/*
 * Runs GenDialApp on real files in a temporary directory and compares the whole zdialapp.js with
 * text built from the expected header, blocks and trailer, then checks that the module parses.
 * MakeGenerator supplies the index and the relative-path switch, and Block spells out one app's
 * entry. The last two tests cover failures: an older module must survive a program that can't be
 * hashed, and rangeStringMap must stop at the first error.
 */
#include "dialapp_tpl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generator.h"
#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::ExpectModuleParses;
using quaven::testing::ReadFile;
using quaven::testing::TempDir;
using quaven::testing::WriteFile;

// Spelled out separately from the generator's own constants, so a change to the module's fixed
// text has to be made in both places.
constexpr char kHeader[] =
    "// CODE GENERATE BY Quaven, DON\"T EIDT THIS FILE DIRECTORY\"\n"
    "export let progInfos = {}\n";

// The raw string opens with a line break, which matches the blank line the generator puts before
// the trailer.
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

// Digests of known inputs, so the hex form is checked independently.
constexpr char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
constexpr char kMd5Hello[] = "b1946ac92492d2347c6235b4d2611184";  // "hello\n"

std::unique_ptr<Generator> MakeGenerator(
    std::map<std::string, std::string> implementors, bool rel) {
  // The generator takes ownership of the index. The null second argument is enough here because
  // GenDialApp reads only the index and the relative-path flag.
  auto index = std::make_unique<QuavenIndex>();
  index->Implementors = std::move(implementors);
  return std::make_unique<Generator>(std::move(index), nullptr, rel);
}

// Inserts `loader` and `key` as they are, so callers pass them already escaped for their quotes.
std::string Block(const std::string& id, const std::string& loader,
                  const std::string& key, const std::string& hash) {
  return "import " + id +
         " from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!" +
         loader + "';\n" + "progInfos[\"" + key + "\"] = {\n  path: " + id +
         ",\n  hash: \"" + hash + "\",\n}\n";
}

TEST(DialAppTplTest, NoImplementors) {
  const TempDir tmp;
  const std::string out = tmp.path() + "/lib";
  ASSERT_TRUE(MakeGenerator({}, true)->GenDialApp(out).ok());
  const std::string text = ReadFile(out + "/zdialapp.js");
  EXPECT_EQ(text, std::string(kHeader) + kTrailer);
  ExpectModuleParses(text);
}

TEST(DialAppTplTest, RelativeLoaderPathsInByteOrder) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  // Two levels below the root, so programs under apps are reached through "../../", while one
  // inside the output directory must get a leading "./".
  const std::string out = root + "/gen/lib";
  ASSERT_TRUE(WriteFile(root + "/apps/zeta.bin", "hello\n"));
  ASSERT_TRUE(WriteFile(root + "/apps/ab", "abc"));
  ASSERT_TRUE(WriteFile(out + "/bin/calc", ""));
  // Listed out of order on purpose. By bytes 'Z' (0x5A) precedes 'a', and "a/b" precedes "a_b"
  // because '/' is 0x2F and '_' is 0x5F; hence "a/b" gets the plain binding a_b and "a_b" the
  // suffixed one.
  auto gen = MakeGenerator({{"alpha", out + "/bin/calc"},
                            {"a_b", root + "/apps/ab"},
                            {"Zeta", root + "/apps/zeta.bin"},
                            {"a/b", root + "/apps/ab"}},
                           true);
  ASSERT_TRUE(gen->GenDialApp(out).ok());
  const std::string text = ReadFile(out + "/zdialapp.js");
  // One program used by two apps: same loader path and hash, distinct
  // bindings.
  EXPECT_EQ(text, std::string(kHeader) +
                      Block("Zeta", "../../apps/zeta.bin", "Zeta", kMd5Hello) +
                      Block("a_b", "../../apps/ab", "a/b", kMd5Abc) +
                      Block("a_b_2", "../../apps/ab", "a_b", kMd5Abc) +
                      Block("alpha", "./bin/calc", "alpha", kMd5Empty) +
                      kTrailer);
  ExpectModuleParses(text);
}

TEST(DialAppTplTest, AbsoluteLoaderPathsAndEscapedTexts) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  const std::string prog = root + "/it's/calc";
  ASSERT_TRUE(WriteFile(prog, "abc"));
  // Each name needs a different repair to become a binding: '-' turns into '_', a reserved word
  // and a leading digit get a '_' prefix, and in the quoted name the space, both quotes and the
  // backslash each become '_', giving say__hi__.
  auto gen = MakeGenerator({{"my-app", prog},
                            {"say \"hi\"\\", prog},
                            {"class", prog},
                            {"1st", prog}},
                           false);
  ASSERT_TRUE(gen->GenDialApp(root + "/lib").ok());
  const std::string text = ReadFile(root + "/lib/zdialapp.js");
  // In the module this reads it\'s, since the loader path stands between single quotes.
  const std::string loader = root + "/it\\'s/calc";
  EXPECT_EQ(text, std::string(kHeader) +
                      Block("_1st", loader, "1st", kMd5Abc) +
                      Block("_class", loader, "class", kMd5Abc) +
                      Block("my_app", loader, "my-app", kMd5Abc) +
                      Block("say__hi__", loader, "say \\\"hi\\\"\\\\",
                            kMd5Abc) +
                      kTrailer);
  ExpectModuleParses(text);
}

TEST(DialAppTplTest, FailureLeavesTheOlderModuleUntouched) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  const std::string out = root + "/lib";
  ASSERT_TRUE(WriteFile(root + "/apps/a", "abc"));
  // A directory can be opened but not read, so it reaches the read error instead of the open
  // error.
  mkdir((root + "/apps/dir").c_str(), 0755);
  ASSERT_TRUE(WriteFile(out + "/zdialapp.js", "older"));
  struct Case {
    // Sorting last means app "a" has already been hashed and rendered when the failure comes, so a
    // partly built module exists in memory and must not reach the disk.
    std::string program;  // of app "zz", which sorts last
    std::string want;
  };
  const Case cases[] = {
      {root + "/apps/missing",
       "open " + root + "/apps/missing: no such file or directory"},
      {root + "/apps/dir", "read " + root + "/apps/dir: is a directory"},
  };
  for (const Case& c : cases) {
    // The wanted message is the same in both modes because the error names the program's index
    // path, not the loader path.
    for (bool rel : {true, false}) {
      auto gen = MakeGenerator({{"a", root + "/apps/a"}, {"zz", c.program}},
                               rel);
      Error err = gen->GenDialApp(out);
      ASSERT_FALSE(err.ok());
      EXPECT_EQ(err.text(), c.want);
      EXPECT_EQ(ReadFile(out + "/zdialapp.js"), "older");
    }
  }
}

TEST(DialAppTplTest, RangeStringMapVisitsInByteOrderAndStopsAtAnError) {
  // The key starting with 0xC3 sorts last only when bytes compare as unsigned; a signed comparison
  // would put it first and it would show up in `seen`.
  const std::map<std::string, std::string> m = {
      {"b", "2"}, {"\xC3\xA9", "4"}, {"a", "1"}, {"Z", "0"}, {"app/x", "3"}};
  std::vector<std::string> seen;
  Error err = rangeStringMap(m, [&](const std::string& k, const std::string& v) {
    // Recorded before the error is returned, so "b=2" is the last entry seen and the key after it
    // is never visited.
    seen.push_back(k + "=" + v);
    return k == "b" ? Error("stop at b") : Error();
  });
  EXPECT_EQ(err.text(), "stop at b");
  EXPECT_EQ(seen, (std::vector<std::string>{"Z=0", "a=1", "app/x=3", "b=2"}));
}

}  // namespace
}  // namespace quaven
