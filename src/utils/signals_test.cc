#include "utils/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "run/runner.h"
#include "stub_dir_test.h"
#include "test_util.h"

namespace quaven {
namespace {

class SignalsTest : public quaven::testing::StubDirTest {};

// A closed standard descriptor is opened on /dev/null: read-only, so our
// own writes to it still fail, while a child that would inherit our stdout
// gets /dev/null to write to.
TEST_F(SignalsTest, ClosedStandardDescriptorsAreOpened) {
  fflush(stdout);
  const int saved = dup(1);
  ASSERT_GE(saved, 0);
  close(1);
  const Error opened = OpenStandardDescriptors();
  const int flags = fcntl(1, F_GETFL);
  const ssize_t wrote = write(1, "x", 1);
  const int write_errno = errno;
  const Error child = RunInherited(
      "/bin/sh",
      {"-c",
       "echo probe && l=$(readlink /proc/$$/fd/1) && echo \"$l\" > \"$1\"",
       "sh", P("child-stdout")});
  dup2(saved, 1);
  close(saved);
  EXPECT_FALSE(opened) << opened.text();
  EXPECT_NE(flags, -1);
  EXPECT_EQ(wrote, -1);
  EXPECT_EQ(write_errno, EBADF);
  EXPECT_FALSE(child) << child.text();
  EXPECT_EQ(quaven::testing::ReadFile(P("child-stdout")), "/dev/null\n");
}

// What the children are sent for each interrupt: a quit stops them as a
// termination does, without a core dump each.
TEST(SignalForChildrenTest, QuitIsPassedOnAsTerminate) {
  const int cases[][2] = {{SIGINT, SIGINT},
                          {SIGTERM, SIGTERM},
                          {SIGHUP, SIGHUP},
                          {SIGQUIT, SIGTERM}};
  for (const auto& [caught, sent] : cases) {
    EXPECT_EQ(SignalForChildren(caught), sent) << strsignal(caught);
  }
}

}  // namespace
}  // namespace quaven
