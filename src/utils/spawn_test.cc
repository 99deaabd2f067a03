#include "utils/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stub_dir_test.h"
#include "test_util.h"

namespace quaven {
namespace {

namespace fs = std::filesystem;

class SpawnTest : public quaven::testing::StubDirTest {};

struct Spawned {
  Error err;
  int sys_errno = 0;
  std::string out;  // the child's stdout, read to its end
  int status = -1;
};

// Starts `prog` as `name` with its stdout on a pipe of ours, reads that to
// its end and waits for the child.
Spawned SpawnAndWait(const std::string& prog, const std::string& name,
                     const std::vector<std::string>& args) {
  Spawned r;
  PipeEnds out;
  r.err = MakePipe(&out);
  if (r.err) return r;
  Result<pid_t> pid = Spawn(prog, name, args, out.write, 2, &r.sys_errno);
  close(out.write);
  if (!pid.ok()) {
    close(out.read);
    r.err = pid.err();
    return r;
  }
  char buf[4096];
  for (;;) {
    pollfd p = {out.read, POLLIN, 0};
    poll(&p, 1, -1);
    const ssize_t n = read(out.read, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  close(out.read);
  waitpid(pid.value(), &r.status, 0);
  return r;
}

TEST_F(SpawnTest, LookPath) {
  ASSERT_TRUE(fs::create_directories(P("isdir/prog")));
  WriteFile("noexec/prog", "#!/bin/sh\n", 0644);
  WriteScript("exec/prog", "");
  WriteFile("otherx/prog", "#!/bin/sh\n", 0601);  // any execute bit counts
  WriteScript("prog", "");                        // in the working directory
  WriteScript("sub/prog", "");
  fs::create_directories(P("linked"));
  fs::create_symlink(P("exec/prog"), P("linked/prog"));

  const std::string not_found =
      "exec: \"prog\": executable file not found in $PATH";
  const struct {
    std::optional<std::string> path_env;  // nullopt: PATH unset
    std::string name;
    std::string want;  // the found path, or the error text
  } cases[] = {
      {P("isdir") + ":" + P("noexec") + ":" + P("exec"), "prog",
       P("exec/prog")},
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

  char* old_wd = getcwd(nullptr, 0);
  ASSERT_NE(old_wd, nullptr);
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

// A program that can't be run fails in Spawn itself, naming where it was
// looked for, with the cause for the caller that retries.
TEST_F(SpawnTest, StartFailures) {
  WriteFile("garbage", "not a program\n", 0755);
  WriteFile("noexec", "#!/bin/sh\necho hi\n", 0644);
  const struct {
    std::string prog;
    std::string want_err;
    int want_errno;
  } cases[] = {
      {P("garbage"), "fork/exec " + P("garbage") + ": exec format error",
       ENOEXEC},
      {P("noexec"), "fork/exec " + P("noexec") + ": permission denied", EACCES},
      {P("missing"),
       "fork/exec " + P("missing") + ": no such file or directory", ENOENT},
  };
  for (const auto& c : cases) {
    const Spawned r = SpawnAndWait(c.prog, "x", {});
    EXPECT_EQ(r.err.text(), c.want_err);
    EXPECT_EQ(r.sys_errno, c.want_errno) << c.prog;
    EXPECT_FALSE(OutOfDescriptors(r.sys_errno));
  }
  EXPECT_TRUE(OutOfDescriptors(EMFILE));
  EXPECT_TRUE(OutOfDescriptors(ENFILE));
}

TEST_F(SpawnTest, ArgumentZeroIsTheNameAsGiven) {
  // A shell run with -c and nothing after the script reports its argv[0]
  // as $0.
  const Spawned r =
      SpawnAndWait("/bin/sh", "myprog", {"-c", "printf %s \"$0\""});
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.out, "myprog");
}

TEST_F(SpawnTest, ChildStdinIsTheNullDevice) {
  // Give ourselves a stdin with data waiting, so a child that inherited it
  // would see something other than /dev/null.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "leak\n", 5), 5);
  close(fds[1]);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  dup2(fds[0], 0);
  close(fds[0]);
  const Spawned r =
      SpawnAndWait("/bin/sh", "sh", {"-c", "readlink /proc/$$/fd/0; cat"});
  dup2(saved, 0);
  close(saved);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.out, "/dev/null\n");
}

TEST_F(SpawnTest, ChildGetsDefaultSigpipe) {
  // The program itself ignores SIGPIPE; its children must not inherit that.
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  const Spawned r = SpawnAndWait(
      "/bin/sh", "sh",
      {"-c", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status"});
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_FALSE(r.err) << r.err.text();
  const unsigned long long ignored = std::stoull(r.out, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.out;
}

TEST_F(SpawnTest, ChildLeadsItsOwnProcessGroup) {
  const Spawned r =
      SpawnAndWait("/bin/sh", "sh", {"-c", "cut -d' ' -f1,5 /proc/$$/stat"});
  ASSERT_FALSE(r.err) << r.err.text();
  const std::string pid = r.out.substr(0, r.out.find(' '));
  EXPECT_EQ(r.out, pid + " " + pid + "\n");
  EXPECT_NE(pid, std::to_string(getpgrp()));
}

// The wait statuses as the runners report them (the kernel's encoding:
// exit code in the second byte, the signal in the low seven bits, 0x80 for
// a core).
TEST(StatusTextTest, Texts) {
  const struct {
    int status;
    std::string want;
  } cases[] = {
      {0, "exit status 0"},
      {3 << 8, "exit status 3"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {0x137f, "unknown wait status 4991"},  // stopped by SIGSTOP
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.status), c.want);
}

}  // namespace
}  // namespace quaven
