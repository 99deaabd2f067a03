/*
 * Runs real shell scripts, written to a temp dir, through LookPath, RunCommand and RunInherited
 * and compares outputs and exact error texts. The fixture saves PATH before each test and restores
 * it after. Some tests also change state of the whole process, such as the working directory,
 * descriptors 0 and 1 or the SIGPIPE action, and put it back themselves, so the order of saving,
 * running and restoring matters.
 */
#include "utils/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace quaven {
namespace {

namespace fs = std::filesystem;

// Each test gets a temp dir for its stub programs and its own PATH, put back
// afterwards.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no stub is written to a path
    // that starts at "/".
    ASSERT_FALSE(dir_.empty());
    // Stays nullopt when PATH is unset, which TearDown keeps apart from a PATH that is set but
    // empty.
    if (const char* p = getenv("PATH")) old_path_ = p;
  }
  void TearDown() override {
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }

  // Our stubs come first; the system's tools stay reachable for the scripts.
  void UseStubPath() {
    setenv("PATH", (dir_ + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(),
           1);
  }

  void WriteFile(const std::string& rel, const std::string& content,
                 mode_t mode) {
    // The mode is set by chmod after writing, so the umask has no say in it; the LookPath cases
    // depend on the exact bits.
    ASSERT_TRUE(tmp_.Write(rel, content)) << rel;
    ASSERT_EQ(chmod(P(rel).c_str(), mode), 0);
  }
  void WriteScript(const std::string& rel, const std::string& body) {
    // The "#!" line lets the kernel start the script, as posix_spawn is given the file itself and
    // no shell.
    WriteFile(rel, "#!/bin/sh\n" + body + "\n", 0755);
  }

  quaven::testing::TempDir tmp_;
  // Members are initialized in the order declared, so tmp_ must stay above dir_, which reads its
  // path.
  const std::string dir_ = tmp_.path();
  std::optional<std::string> old_path_;
};

TEST_F(RunTest, LookPath) {
  ASSERT_TRUE(fs::create_directories(P("isdir/prog")));
  WriteFile("noexec/prog", "#!/bin/sh\n", 0644);
  WriteScript("exec/prog", "");
  // With 0601 the owner may not execute the file but others may. The search only looks at the bits
  // and does not try to run it.
  WriteFile("otherx/prog", "#!/bin/sh\n", 0601);  // any execute bit counts
  WriteScript("prog", "");                         // in the working directory
  WriteScript("sub/prog", "");
  fs::create_directories(P("linked"));
  fs::create_symlink(P("exec/prog"), P("linked/prog"));

  const std::string not_found =
      "exec: \"prog\": executable file not found in $PATH";
  // An empty element searches "." and Join cleans "./prog" to "prog", so a find in the working
  // directory comes back as the bare name. The empty name joins to the exec directory itself,
  // which is refused as a directory.
  const struct {
    std::optional<std::string> path_env;  // nullopt: PATH unset
    std::string name;
    std::string want;  // the found path, or the error text
  } cases[] = {
      {P("isdir") + ":" + P("noexec") + ":" + P("exec"), "prog", P("exec/prog")},
      {P("noexec") + ":" + P("otherx"), "prog", P("otherx/prog")},
      {P("linked"), "prog", P("linked/prog")},
      {P("exec") + "/", "prog", P("exec/prog")},
      {":" + P("exec"), "prog", "prog"},
      {P("isdir") + ":", "prog", "prog"},
      {P("isdir") + "::" + P("exec"), "prog", "prog"},
      {"sub", "prog", "sub/prog"},
      {P("isdir") + ":" + P("noexec"), "prog", not_found},
      {"", "prog", not_found},
      {std::nullopt, "prog", not_found},
      {P("exec"), "", "exec: \"\": executable file not found in $PATH"},
      {P("exec"), "a\"b\n",
       "exec: \"a\\\"b\\n\": executable file not found in $PATH"},
      // A name with '/' is taken as it is, present or not.
      {"", "./missing", "./missing"},
      {P("exec"), "sub/prog", "sub/prog"},
  };

  // With a null buffer getcwd allocates the result, hence the free at the end.
  char* old_wd = getcwd(nullptr, 0);
  ASSERT_NE(old_wd, nullptr);
  // Relative and empty PATH elements resolve against the working directory, so it has to be the
  // one that holds prog and sub/prog.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  for (const auto& c : cases) {
    if (c.path_env) {
      setenv("PATH", c.path_env->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    Result<std::string> r = LookPath(c.name);
    std::string got = r.ok() ? r.value() : r.err().text();
    EXPECT_EQ(got, c.want) << "PATH=" << c.path_env.value_or("(unset)")
                           << " name=" << c.name;
  }
  EXPECT_EQ(chdir(old_wd), 0);
  free(old_wd);
}

TEST_F(RunTest, RunCommandResults) {
  UseStubPath();
  // The "[%s]" case shows that arguments arrive one by one and unexpanded: "a b" stays whole, the
  // empty one survives and $HOME is plain text. "ulimit -c 0" keeps "(core dumped)" out of the
  // abort text.
  const struct {
    std::string body;
    std::vector<std::string> args;
    std::string want;      // the trimmed output on success
    std::string want_err;  // else the error text
  } cases[] = {
      {"printf '  /x/node_modules/.bin/protoc-gen-ts\\n'", {},
       "/x/node_modules/.bin/protoc-gen-ts", ""},
      {"printf ' a\\n\\tb \\r\\n'", {}, "a\n\tb", ""},
      {"printf '[%s]' \"$@\"", {"a b", "", "-c", "$HOME"}, "[a b][][-c][$HOME]",
       ""},
      {"exit 0", {}, "", ""},
      {"exit 1", {}, "", "\"\" with exit status 1"},
      {"printf 'oops\\n'; exit 2", {}, "", "\"oops\\n\" with exit status 2"},
      {"printf '\\377 x\\n'; exit 255", {}, "",
       "\"\\xff x\\n\" with exit status 255"},
      {"printf 'part'; kill -KILL $$", {}, "", "\"part\" with signal: killed"},
      {"kill -TERM $$", {}, "", "\"\" with signal: terminated"},
      {"ulimit -c 0; kill -ABRT $$", {}, "", "\"\" with signal: aborted"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case; RunCommand has waited for the previous child by
    // then.
    WriteScript("stub", c.body);
    Result<std::string> r = RunCommand("stub", c.args);
    // An empty want_err can mark success because a failure's text at least holds the quoted output
    // and " with ".
    if (c.want_err.empty()) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.err().text();
      EXPECT_EQ(r.value(), c.want) << c.body;
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.err().text(), c.want_err);
    }
  }
}

TEST_F(RunTest, RunCommandStartFailures) {
  UseStubPath();
  WriteFile("garbage", "not a program\n", 0755);
  WriteFile("noexec", "#!/bin/sh\necho hi\n", 0644);
  // Nothing is printed in these cases, so each text starts with the quoted empty output. The names
  // with '/' skip the PATH search, which lets the missing and non-executable files get as far as
  // the spawn; "garbage" passes the search on its execute bits and fails there for its content.
  const struct {
    std::string name;
    std::string want_err;
  } cases[] = {
      {"quaven-no-such-program",
       "\"\" with exec: \"quaven-no-such-program\": executable file not found "
       "in $PATH"},
      // Found through PATH, so the error names where it was found.
      {"garbage", "\"\" with fork/exec " + P("garbage") + ": exec format error"},
      {P("noexec"), "\"\" with fork/exec " + P("noexec") + ": permission denied"},
      {P("missing"),
       "\"\" with fork/exec " + P("missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = RunCommand(c.name, {});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.err().text(), c.want_err);
  }
}

TEST_F(RunTest, ArgumentZeroIsTheNameAsGiven) {
  // A shell run with -c and nothing after the script reports its argv[0]
  // as $0.
  fs::create_symlink("/bin/sh", P("myprog"));
  UseStubPath();
  // The program is started by its full path in the temp dir, so "myprog" alone shows that argument
  // zero is the name and not the path found.
  Result<std::string> r = RunCommand("myprog", {"-c", "printf %s \"$0\""});
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r.value(), "myprog");
}

TEST_F(RunTest, ChildStdinIsTheNullDevice) {
  // Give ourselves a stdin with data waiting, so a child that inherited it
  // would see something other than /dev/null.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "leak\n", 5), 5);
  // With the write end closed, a child that did inherit this pipe would read "leak" and then end
  // of file, so the test would fail instead of hang.
  close(fds[1]);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  dup2(fds[0], 0);
  close(fds[0]);
  // readlink names what the script has as stdin, and cat would add any data waiting there.
  WriteScript("in", "readlink /proc/$$/fd/0; cat");
  UseStubPath();
  Result<std::string> r = RunCommand("in", {});
  // Stdin is restored before the assertions, since a failing ASSERT leaves the function at once.
  dup2(saved, 0);
  close(saved);
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r.value(), "/dev/null");
}

TEST_F(RunTest, ChildGetsDefaultSigpipe) {
  // The program itself ignores SIGPIPE; its children must not inherit that.
  struct sigaction ignore = {}, saved = {};
  // An exec resets caught signals to their default but leaves ignored ones ignored, so SIG_IGN is
  // the setting a child would inherit.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  // SigIgn is the hexadecimal mask of ignored signals; $$ makes it that of the script's shell, not
  // of sed.
  WriteScript("mask", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status");
  UseStubPath();
  Result<std::string> r = RunCommand("mask", {});
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(r.ok()) << r.err().text();
  const unsigned long long ignored = std::stoull(r.value(), nullptr, 16);
  // Signal n has bit n-1 in the mask: SIGPIPE is 13 on Linux, so the bit tested is 0x1000.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.value();
}

// Far more output than a pipe holds: a runner that waits before reading
// hangs, and one that keeps it all grows without bound. Only the first
// kMaxCapturedOutput bytes are kept, the rest is read to its end.
TEST_F(RunTest, RunCommandDrainsLargeOutputAndKeepsItsStart) {
  const size_t size = 8 << 20;
  // The two leading spaces count toward the limit but are trimmed on success, and "end" lies
  // beyond it: 65536 bytes kept less 2 spaces leave 65534 letters.
  WriteScript("big", "printf '  '; head -c " + std::to_string(size) +
                         " /dev/zero | tr '\\0' a; echo end; exit $1");
  UseStubPath();
  Result<std::string> r = RunCommand("big", {"0"});
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r.value(), std::string(kMaxCapturedOutput - 2, 'a'));

  r = RunCommand("big", {"3"});
  ASSERT_FALSE(r.ok());
  // A failure quotes the output untrimmed, so here the two spaces reappear.
  EXPECT_EQ(r.err().text(), "\"  " + std::string(kMaxCapturedOutput - 2, 'a') +
                                "\" with exit status 3");
}

TEST_F(RunTest, RunCommandReportsCoreDump) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &lim), 0);
  // A script can't raise its soft limit above a hard limit of 0, so no core could be written.
  if (lim.rlim_max == 0) GTEST_SKIP() << "core dumps are forbidden (ulimit -Hc 0)";
  // The core, if any, lands in the temp dir that the fixture removes.
  WriteScript("crash", "ulimit -c unlimited 2>/dev/null || ulimit -c " +
                           std::to_string(lim.rlim_max) + "\ncd '" + dir_ +
                           "' && kill -SEGV $$");
  UseStubPath();
  Result<std::string> r = RunCommand("crash", {});
  ASSERT_FALSE(r.ok());
  // The suffix depends on the core flag in the wait status. Without it the signal text is still
  // right, so the test is skipped rather than failed.
  if (r.err().text() == "\"\" with signal: segmentation fault") {
    GTEST_SKIP() << "the system wrote no core dump (see core_pattern)";
  }
  EXPECT_EQ(r.err().text(), "\"\" with signal: segmentation fault (core dumped)");
}

TEST_F(RunTest, RunInheritedSharesOurStdout) {
  WriteScript("hello", "echo \"to our stdout $1\"; exit \"$2\"");
  UseStubPath();

  std::string captured = P("stdout.txt");
  // Text still buffered for the real stdout must go out first, or it would land in the captured
  // file.
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Descriptor 1 now refers to the file, and the children inherit it. They share one file offset,
  // so the second child's line follows the first's.
  dup2(fd, 1);
  close(fd);
  // The results are only stored here and checked once stdout is back, so that failure messages
  // don't go into the file.
  Error ok = RunInherited("hello", {"one", "0"});
  Error failed = RunInherited("hello", {"two", "3"});
  Error missing = RunInherited("quaven-no-such-program", {});
  fflush(stdout);
  dup2(saved, 1);
  close(saved);

  EXPECT_FALSE(ok) << ok.text();
  // An Error tests true when it holds a failure, the reverse of Result's ok().
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.text(), "exit status 3");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.text(),
            "exec: \"quaven-no-such-program\": executable file not found in "
            "$PATH");
  // The "two" line is there although that run failed, and the program that was not found adds
  // nothing.
  EXPECT_EQ(quaven::testing::ReadFile(captured),
            "to our stdout one\nto our stdout two\n");
}

}  // namespace
}  // namespace quaven
