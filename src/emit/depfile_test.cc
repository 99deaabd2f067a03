/*
 * Checks the depfile text rendered for a target and its prerequisites, and the input list that
 * feeds it. The early tests compare exact strings: the escapes, the order of inputs, and the error
 * for a path that can't be written. The last test gives the rendered text to the installed make
 * and ninja and looks at what they understood, so the escapes are held against real readers as
 * well as against expected strings.
 */
#include "emit/depfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "run/runner.h"
#include "run_binary.h"
#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::BaseEnv;
using quaven::testing::RunBinary;
using quaven::testing::RunResult;
using quaven::testing::RunSpec;
using quaven::testing::TempDir;

TEST(DepfileTest, EscapesAsCompilersDo) {
  Result<std::string> d =
      RenderDepfile("/o/lib/zdialapp.js",
                    {"/p/a b", "/p/x\\ y", "/p/#1", "/p/c:d", "/p/$HOME",
                     "/p/é(1)[2]{3}", "/p/back\\slash", "/p/two\\\\ sp"});
  ASSERT_TRUE(d.ok()) << d.err().text();
  EXPECT_EQ(d.value(),
            "/o/lib/zdialapp.js: \\\n"
            "  /p/a\\ b \\\n"
            "  /p/x\\\\\\ y \\\n"
            "  /p/\\#1 \\\n"
            "  /p/c\\:d \\\n"
            "  /p/$$HOME \\\n"
            "  /p/é(1)[2]{3} \\\n"
            "  /p/back\\slash \\\n"
            "  /p/two\\\\\\\\\\ sp\n");
  // Without prerequisites the rule ends at its colon, with no line continuation. The target's own
  // colon is escaped like one in a prerequisite.
  Result<std::string> none = RenderDepfile("/t:x", {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), "/t\\:x:\n");
}

// The index path is passed first but sorted with the rest. "/p/b.proto" precedes "/p/bin/x"
// because '.' is 0x2E and 'i' is 0x69.
TEST(DepfileTest, InputsOnceInByteOrder) {
  // A schema both imported and an entry, and a program used by two apps,
  // are listed once.
  EXPECT_EQ(
      DepfileInputs("/p/quaven.index", {"/p/b.proto", "/p/a.proto"},
                    {"/p/a.proto", "/p/c/d.proto"}, {"/p/bin/x", "/p/bin/x"}),
      (std::vector<std::string>{"/p/a.proto", "/p/b.proto", "/p/bin/x",
                                "/p/c/d.proto", "/p/quaven.index"}));
}

// A good path stands before each bad one, so the error has to pick out the one at fault. A
// backslash is refused at the end or before '#' or ':', while the first test has it accepted
// before a space.
TEST(DepfileTest, PathsTheReadersCantTakeBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/p/a\nb", "\"/p/a\\nb\" (it holds a control byte)"},
      {"/p/a\tb", "\"/p/a\\tb\" (it holds a control byte)"},
      {"/p/a*b", "\"/p/a*b\" (it holds a '*')"},
      {"/p/a=b", "\"/p/a=b\" (it holds a '=')"},
      {"/p/a\"b", "\"/p/a\\\"b\" (it holds a '\"')"},
      {"/p/a;b", "\"/p/a;b\" (it holds a ';')"},
      {"/p/end\\", "\"/p/end\\\\\" (it holds a backslash at its end)"},
      {"/p/x\\#y", "\"/p/x\\\\#y\" (it holds a backslash before '#' or ':')"},
  };
  for (const auto& [path, why] : cases) {
    Result<std::string> d = RenderDepfile("/o/t", {"/p/fine", path});
    ASSERT_FALSE(d.ok()) << path;
    EXPECT_EQ(d.err().text(), "depfile: make and ninja can't read " + why);
  }
}

// The list as Make and Ninja read it back: Ninja records what it read and
// prints it; Make must find every prerequisite (each one exists) and
// rebuild when any single one is newer than the target.
TEST(DepfileTest, MakeAndNinjaReadTheSameList) {
  Result<std::string> make = LookPath("make");
  Result<std::string> ninja = LookPath("ninja");
  if (!make.ok() || !ninja.ok()) {
    GTEST_SKIP() << "make or ninja is not installed";
  }
  TempDir tmp;
  const std::string d = tmp.path();
  // These are also real file names on disk, so none holds a '/'.
  const std::vector<std::string> names = {
      "a b.proto",   "x\\ y.proto", "#1.proto",
      "c:d.proto",   "$HOME.proto", "é(1)[2]{3}%@!,+~.proto",
      "back\\slash", "two\\\\ sp"};
  std::vector<std::string> prereqs;
  for (const std::string& n : names) {
    ASSERT_TRUE(tmp.Write("in/" + n, "x"));
    prereqs.push_back(d + "/in/" + n);
  }
  const std::string target = d + "/out/zdialapp.js";
  ASSERT_TRUE(tmp.Write("out/zdialapp.js", "t"));
  Result<std::string> text = RenderDepfile(target, prereqs);
  ASSERT_TRUE(text.ok()) << text.err().text();
  // Ninja: a build whose command leaves this depfile (Ninja takes it into
  // its log and deletes it), then the log.
  ASSERT_TRUE(tmp.Write("rule.d.in", text.value()));
  // The '$' that ends the build line is Ninja's line continuation; the output path follows on the
  // next line.
  ASSERT_TRUE(tmp.Write("build.ninja",
                        "rule gen\n"
                        "  command = cp rule.d.in rule.d\n"
                        "  depfile = rule.d\n"
                        "  deps = gcc\n"
                        "build " +
                            std::string("$") + "\n" +
                            "    out/zdialapp.js: gen\n"));
  RunSpec spec;
  spec.cwd = d;
  spec.env = BaseEnv(d);
  spec.argv = {"ninja"};
  // The build has to come before "-t deps", which only prints what an earlier build put in the
  // log.
  RunResult built = RunBinary(ninja.value(), spec);
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  spec.argv = {"ninja", "-t", "deps"};
  RunResult deps = RunBinary(ninja.value(), spec);
  ASSERT_EQ(deps.exit_code, 0) << deps.err;
  std::vector<std::string> read;
  std::istringstream lines(deps.out);
  // Ninja prints a header line, then each path indented by four spaces. Cutting exactly four keeps
  // spaces inside a name.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("    ")) read.push_back(line.substr(4));
  }
  std::vector<std::string> want = prereqs;
  std::sort(want.begin(), want.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, want);

  // Make: up to date as long as the target is the newest, out of date as
  // soon as any one prerequisite is newer.
  ASSERT_TRUE(tmp.Write("rule.mk", text.value()));
  // The included rule has prerequisites but no recipe, and this one a recipe but no prerequisites;
  // make joins them into one rule.
  ASSERT_TRUE(
      tmp.Write("Makefile", "include rule.mk\n" + target + ":\n\t@true\n"));
  auto set_time = [](const std::string& p, time_t t) {
    const timespec ts[2] = {{t, 0}, {t, 0}};
    return utimensat(AT_FDCWD, p.c_str(), ts, 0) == 0;
  };
  // Set times replace waiting: inputs at base, the target at base + 10, and the input under test
  // at base + 20.
  const time_t base = 1'700'000'000;
  for (const std::string& p : prereqs) ASSERT_TRUE(set_time(p, base));
  ASSERT_TRUE(set_time(target, base + 10));
  // With -q make runs no recipe and exits with 0 for up to date, 1 for out of date and 2 for an
  // error, so a misread path can't pass as merely stale.
  spec.argv = {"make", "-q", "-f", "Makefile", target};
  RunResult fresh = RunBinary(make.value(), spec);
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  for (const std::string& p : prereqs) {
    ASSERT_TRUE(set_time(p, base + 20));
    RunResult stale = RunBinary(make.value(), spec);
    EXPECT_EQ(stale.exit_code, 1) << p << ": " << stale.err;
    // Put back before the next round, so that just one input is ever newer than the target. An
    // input make had missed would then give 0.
    ASSERT_TRUE(set_time(p, base));
  }
}

}  // namespace
}  // namespace quaven
