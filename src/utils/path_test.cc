/*
 * Pins the textual path rules with literal inputs and expected results, so no case depends on the
 * file system or on another case. Most checks are table rows run through a loop that streams the
 * row's input into the failure message. A mismatch under EXPECT lets the remaining rows run, while
 * an ASSERT in the Rel test ends that test.
 */
#include "utils/path.h"

#include <gtest/gtest.h>

namespace quaven::path {
namespace {

// A ".." with no name left to eat stays in a relative path but vanishes at the root: "a/../.."
// gives "..", "/abc/../../.." gives "/".
TEST(PathTest, Clean) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/..", ".."},
      {"../../a", "../../a"},
      {"/a/b/../c", "/a/c"},
      {"/a//b/../c.proto", "/a/c.proto"},
      {"/p/../x/./y.proto", "/x/y.proto"},
      {"abc/def/../../..", ".."},
      {"/abc/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(PathTest, JoinDirBase) {
  EXPECT_EQ(Join({"/p", "lib", "chat"}), "/p/lib/chat");
  // The empty part is skipped, leaving "/p//../x", where ".." eats "p".
  EXPECT_EQ(Join({"/p/", "", "../x"}), "/x");
  // Stays "" rather than becoming the "." that Clean gives for empty input.
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"/", "lib"}), "/lib");

  EXPECT_EQ(Dir("/p/quaven.index"), "/p");
  EXPECT_EQ(Dir("/quaven.index"), "/");
  EXPECT_EQ(Dir("file"), ".");
  // The last '/' is the trailing one, so "a//b" is what gets cleaned and "b" is kept.
  EXPECT_EQ(Dir("a//b/"), "a/b");

  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base("/p/api/Chat.proto"), "Chat.proto");
  EXPECT_EQ(Base("a/b//"), "b");
}

TEST(PathTest, IsBelow) {
  struct Case {
    const char* root;
    const char* p;
    bool below;
  } cases[] = {
      {"/o/lib", "/o/lib/a", true},
      {"/o/lib", "/o/lib/a/b.js", true},
      {"/o/lib", "/o/lib", false},
      {"/o/lib", "/o/library", false},
      {"/o/lib", "/o/li", false},
      {"/o/lib", "/o", false},
      {"/", "/a", true},
      {"/", "/", false},
      {"/o/lib", "/o/lib-other/x", false},
  };
  // "/o/library" shares the text "/o/lib" but not the element, and root "/" already ends in the
  // separator.
  for (const Case& c : cases) {
    EXPECT_EQ(IsBelow(c.root, c.p), c.below) << c.root << " " << c.p;
  }
}

// Judged on the names as written: "a/../b" is refused though it cleans to "b", while ".hidden"
// passes because only exact "." and ".." are barred.
TEST(PathTest, IsPlainRelative) {
  const struct {
    const char* rel;
    bool plain;
  } cases[] = {
      {"a", true},          {"a/b.js", true},     {".hidden/x", true},
      {"", false},          {"/a", false},        {"a/", false},
      {"a//b", false},      {".", false},         {"..", false},
      {"a/../b", false},    {"a/./b", false},     {"../a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainRelative(c.rel), c.plain) << c.rel;
  }
}

// One ".." per base name after the shared ones: past "/srv", the names web, gen and lib give
// "../../..", then "apps/calc.bin" follows.
TEST(PathTest, Rel) {
  const struct {
    const char* base;
    const char* target;
    const char* want;
  } cases[] = {
      {"/srv/web/gen/lib", "/srv/apps/calc.bin", "../../../apps/calc.bin"},
      {"/srv/web/gen/lib", "/srv/web/gen/lib/bin/calc", "bin/calc"},
      {"/a", "/a", "."},
      {"/", "/x/y", "x/y"},
      {"/x/y", "/", "../.."},
      {"/ab", "/a", "../a"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = Rel(c.base, c.target);
    // value() is read only after success is established.
    ASSERT_TRUE(r.ok()) << c.base << " " << c.target;
    EXPECT_EQ(r.value(), c.want) << c.base << " " << c.target;
  }
  // One absolute and one relative path, or a base that climbs out of what
  // the target shares with it: the error names both as given.
  const struct {
    const char* base;
    const char* target;
  } bad[] = {{"/a", "b"}, {"a", "/b//c"}, {"../x", "y"}};
  for (const auto& c : bad) {
    Result<std::string> r = Rel(c.base, c.target);
    ASSERT_FALSE(r.ok()) << c.base << " " << c.target;
    EXPECT_EQ(r.err().text(), std::string("Rel: can't make ") + c.target +
                                  " relative to " + c.base);
  }
}

}  // namespace
}  // namespace quaven::path
