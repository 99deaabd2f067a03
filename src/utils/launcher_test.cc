/*
 * Table-driven checks of how the launcher's environment values are parsed and of how a changed
 * parent is recognised. Both tests need no real launcher or environment, since the values and
 * process ids are passed in directly.
 */
#include "utils/launcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace quaven {
namespace {

// Rows with an empty `want_error` must parse; the others must fail with exactly that text, and
// their `want_pid` and `want_ignored` are not looked at. The ignored signals are compared in
// order, so the row naming all four lists them differently from the parser's own table.
TEST(LauncherTest, ParsesWhatTheLauncherSets) {
  const struct {
    const char* pid;
    const char* ignore;
    pid_t want_pid;
    std::vector<int> want_ignored;
    std::string want_error;
  } cases[] = {
      {nullptr, nullptr, 0, {}, ""},
      {"4242", nullptr, 4242, {}, ""},
      {"4242", "", 4242, {}, ""},
      {"1", "SIGHUP", 1, {SIGHUP}, ""},
      {"77", "SIGINT,SIGQUIT,SIGTERM,SIGHUP", 77,
       {SIGINT, SIGQUIT, SIGTERM, SIGHUP}, ""},
      {"", nullptr, 0, {}, "QUAVENGEN_LAUNCHER: not a process id: \"\""},
      {"0", nullptr, 0, {}, "QUAVENGEN_LAUNCHER: not a process id: \"0\""},
      {"012", nullptr, 0, {}, "QUAVENGEN_LAUNCHER: not a process id: \"012\""},
      {"-5", nullptr, 0, {}, "QUAVENGEN_LAUNCHER: not a process id: \"-5\""},
      {"12a", nullptr, 0, {}, "QUAVENGEN_LAUNCHER: not a process id: \"12a\""},
      {"99999999999", nullptr, 0, {},
       "QUAVENGEN_LAUNCHER: not a process id: \"99999999999\""},
      {"5", "SIGKILL", 0, {},
       "QUAVENGEN_IGNORE: not a signal the launcher passes on: \"SIGKILL\""},
      {"5", "HUP", 0, {},
       "QUAVENGEN_IGNORE: not a signal the launcher passes on: \"HUP\""},
      {"5", "SIGHUP,,SIGINT", 0, {},
       "QUAVENGEN_IGNORE: not a signal the launcher passes on: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pid ? c.pid : "(unset)") + " / " +
                 (c.ignore ? c.ignore : "(unset)"));
    Result<Launcher> got = ParseLauncher(c.pid, c.ignore);
    if (!c.want_error.empty()) {
      // ASSERT leaves the whole test, not just this row, which keeps err() from being asked of a
      // success.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_EQ(got.value().pid, c.want_pid);
    EXPECT_EQ(got.value().ignored, c.want_ignored);
  }
}

// A launcher pid of 0 must give false whatever the parent is.
TEST(LauncherTest, GoneWhenOurParentIsNoLongerTheLauncher) {
  const struct {
    pid_t launcher;
    pid_t parent;
    bool gone;
  } cases[] = {
      {0, 1, false},      // not started by the launcher
      {0, 300, false},    //
      {300, 300, false},  // still its child
      {300, 1, true},     // re-parented to init
      {300, 77, true},    // or to a subreaper
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherGone(Launcher{c.launcher, {}}, c.parent), c.gone)
        << c.launcher << " " << c.parent;
  }
}

}  // namespace
}  // namespace quaven
