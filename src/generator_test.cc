/*
 * Checks two error paths of Generator against a real temporary directory: a write of index.js that
 * can't succeed, and a table of apps in which some programs are unusable. Whole error texts are
 * compared, so a change in wording or in the order of the checks fails here.
 */
#include "generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "schema_test_util.h"
#include "test_util.h"
#include "utils/file.h"

namespace quaven {
namespace {

using quaven::testing::Schema;
using quaven::testing::TempDir;
using quaven::testing::WriteFile;

TEST(GeneratorTest, GenLibIndexHandsUpTheWriteError) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  // A plain file takes the place of the lib directory, so nothing can be created beneath it and
  // the write has to fail.
  ASSERT_TRUE(WriteFile(root + "/lib", "a file, not a directory"));
  const Generator gen(std::make_unique<QuavenIndex>(),
                      std::make_unique<ProtoParser>(), true);
  const Schema s(
      quaven::testing::SchemaFiles{{"/p/x.proto", "syntax = \"proto3\";\n"}});
  ASSERT_NE(s.fd(), nullptr);
  Error err = gen.GenLibIndex(*s.fd(), "x", root + "/lib/x", {}, root + "/lib");
  ASSERT_FALSE(err.ok());
  // Making the same write directly gives the expected text, so the test holds no platform wording.
  EXPECT_EQ(err.text(), SaveToFile("", root + "/lib/x/index.js").text());
}

// Per app in byte order of name, the loader check and then the hash: the
// first app that fails gives the error, whichever of the two it fails, and
// no registry is written.
TEST(GeneratorTest, GenDialAppStopsAtTheFirstAppThatFails) {
  const TempDir tmp;
  const std::string& root = tmp.path();
  ASSERT_TRUE(WriteFile(root + "/ok", "abc"));
  struct Case {
    std::map<std::string, std::string> apps;
    std::string want;
  };
  // The two bad paths swap places between b and c. Running one check over all the apps before the
  // other would break one of the rows.
  const Case cases[] = {
      {{{"a", root + "/ok"}, {"b", root + "/gone"}, {"c", root + "/x?y"}},
       "open " + root + "/gone: no such file or directory"},
      {{{"a", root + "/ok"}, {"b", root + "/x?y"}, {"c", root + "/gone"}},
       "program of app \"b\": webpack can't load \"" + root +
           "/x?y\" (it holds a '?')"},
  };
  for (const Case& c : cases) {
    auto index = std::make_unique<QuavenIndex>();
    index->Implementors = c.apps;
    const Generator gen(std::move(index), std::make_unique<ProtoParser>(),
                        true);
    Error err = gen.GenDialApp(root + "/lib");
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), c.want);
    EXPECT_FALSE(std::filesystem::exists(root + "/lib/zdialapp.js"));
  }
}

}  // namespace
}  // namespace quaven
