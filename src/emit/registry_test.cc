/*
 * Feeds RegistryOf small maps of apps and digests and compares the rows, or the exact error text,
 * that it gives back. No program file is created, since the digests come from the map.
 */
#include "emit/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quaven {
namespace {

using std::string_literals::operator""s;

// The digests differ so that a row with another program's digest shows up; RegistryOf copies them
// and hashes nothing.
constexpr char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
constexpr char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kMd5Hello[] = "b1946ac92492d2347c6235b4d2611184";

// One line per app: key, binding, request, digest.
std::vector<std::string> Rows(const Registry& r) {
  std::vector<std::string> lines;
  for (const RegistryApp& a : r.apps) {
    lines.push_back(a.key + " " + a.id + " " + a.request + " " + a.md5);
  }
  return lines;
}

TEST(RegistryTest, AppsInByteOrderWithTheirDigests) {
  const std::string out = "/r/gen/lib";
  // Byte order puts 'Z' before 'a', then '/' (0x2F), '_' (0x5F) and 'l' (0x6C) decide among the
  // names in a, so the rows come as Zeta, a/b, a_b, alpha, web whatever the order here.
  const std::map<std::string, std::string> apps = {{"alpha", out + "/bin/calc"},
                                                   {"a_b", "/r/apps/ab"},
                                                   {"Zeta", "/r/apps/zeta.bin"},
                                                   {"a/b", "/r/apps/ab"},
                                                   {"web", "/r/apps/a#b!c"}};
  const std::map<std::string, std::string> md5 = {
      {out + "/bin/calc", kMd5Empty},
      {"/r/apps/ab", kMd5Abc},
      {"/r/apps/zeta.bin", kMd5Hello},
      {"/r/apps/a#b!c", kMd5Abc}};
  // From /r/gen/lib two steps up reach /r, which gives ../../apps/ab, while the program below the
  // output directory gets a leading "./".
  Result<Registry> rel = RegistryOf(apps, md5, out, true);
  ASSERT_TRUE(rel.ok()) << rel.err().text();
  // One program used by two apps: same request and digest, distinct
  // bindings.
  EXPECT_EQ(Rows(rel.value()),
            (std::vector<std::string>{
                std::string("Zeta Zeta ../../apps/zeta.bin ") + kMd5Hello,
                std::string("a/b a_b ../../apps/ab ") + kMd5Abc,
                std::string("a_b a_b_2 ../../apps/ab ") + kMd5Abc,
                std::string("alpha alpha ./bin/calc ") + kMd5Empty,
                "web web ../../apps/a\0#b\0!c "s + kMd5Abc}));
  Result<Registry> abs = RegistryOf(apps, md5, out, false);
  ASSERT_TRUE(abs.ok()) << abs.err().text();
  // Rows 0 and 3 are Zeta and alpha; without `rel` their paths stay absolute.
  EXPECT_EQ(abs.value().apps.at(0).request, "/r/apps/zeta.bin");
  EXPECT_EQ(abs.value().apps.at(3).request, out + "/bin/calc");
}

TEST(RegistryTest, ProgramsWebpackCantLoadOrWithoutDigestAreRefused) {
  // The length keeps the bytes after the NUL; without it the string would end at "/p/a", which is
  // accepted here.
  const std::string nul("/p/a\0b", 6);
  // Both unloadable paths have digests, so their errors can't come from a failed lookup.
  const std::map<std::string, std::string> md5 = {
      {"/p/a", kMd5Abc}, {nul, kMd5Abc}, {"/p/q?x=1", kMd5Abc}};
  struct Case {
    std::string program;
    std::string want;
  };
  const Case cases[] = {
      {nul,
       "program of app \"z\": webpack can't load \"/p/a\\x00b\" (it holds a "
       "NUL byte)"},
      {"/p/q?x=1",
       "program of app \"z\": webpack can't load \"/p/q?x=1\" (it holds a "
       "'?')"},
      {"/p/unhashed", "program of app \"z\": \"/p/unhashed\" was not hashed"},
  };
  for (const Case& c : cases) {
    // App a is valid and comes first, so the error must name z.
    Result<Registry> got =
        RegistryOf({{"a", "/p/a"}, {"z", c.program}}, md5, "/p", true);
    ASSERT_FALSE(got.ok()) << c.program;
    EXPECT_EQ(got.err().text(), c.want);
  }
  EXPECT_EQ(CheckLoadable("z", nul).text(), cases[0].want);
  EXPECT_EQ(CheckLoadable("z", "/p/q?x=1").text(), cases[1].want);
  EXPECT_TRUE(CheckLoadable("z", "/p/a b#c!d").ok());
}

}  // namespace
}  // namespace quaven
