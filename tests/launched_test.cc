// The built program as the npm launcher starts it: the launcher's death
// ends the run as SIGTERM does, also when it died before the run began;
// an interrupt the launcher's caller ignored stays ignored; the launcher's
// variables are checked and go no further.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"
#include "stub_project_test.h"

namespace quaven {
namespace {

using quaven::testing::BaseEnv;
using quaven::testing::Ends;
using quaven::testing::ReadFile;
using quaven::testing::RunResult;
using quaven::testing::RunSpec;

namespace fs = std::filesystem;

// The stub compiler: notes its pid and environment, sleeps `secs`, then
// writes the two modules index.js imports.
std::string Protoc(int secs) {
  return "echo $$ > \"$QLOG/protoc.pid\"; /usr/bin/env > \"$QLOG/protoc.env\"\n"
         "/bin/sleep " +
         std::to_string(secs) + "\n" + quaven::testing::kWriteOutputs;
}

class LaunchedTest : public quaven::testing::StubProjectTest {
 protected:
  void SetUp() override {
    StubProjectTest::SetUp();
    Stub("protoc", Protoc(0));
  }

  // The environment of a run in proj/ with the stubs on PATH, and `more`.
  std::vector<std::string> Env(const std::vector<std::string>& more) const {
    std::vector<std::string> env = BaseEnv(P("proj"));
    env[0] = "PATH=" + P("bin");
    env.push_back("QLOG=" + P("log"));
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  RunResult Run(const std::vector<std::string>& env,
                std::function<void(pid_t)> while_running = nullptr) {
    RunSpec spec;
    spec.argv = {"quavengen"};
    spec.cwd = P("proj");
    spec.env = env;
    spec.timeout = 30;
    spec.while_running = std::move(while_running);
    RunResult r = quaven::testing::RunBinary(QUAVENGEN_BIN, spec);
    EXPECT_EQ(r.error, "");
    return r;
  }
};

// The tests' own pid is the parent of what RunBinary starts: a live
// launcher. Any other pid is what a launcher that died before we started
// leaves its child with.
TEST_F(LaunchedTest, TheLauncherVariables) {
  const std::string self = std::to_string(getpid());
  const struct {
    std::string label;
    std::vector<std::string> env;
    int exit_code;  // -1: ended by SIGTERM
    std::string err;
  } cases[] = {
      {"no launcher", {}, 0, ""},
      {"a live launcher",
       {"QUAVENGEN_LAUNCHER=" + self, "QUAVENGEN_IGNORE=SIGHUP"},
       0,
       ""},
      {"a launcher that died already", {"QUAVENGEN_LAUNCHER=1"}, -1, ""},
      {"a launcher that died, with SIGTERM ignored",
       {"QUAVENGEN_LAUNCHER=1", "QUAVENGEN_IGNORE=SIGTERM"},
       -1,
       ""},
      {"no pid",
       {"QUAVENGEN_LAUNCHER=me"},
       2,
       "panic: QUAVENGEN_LAUNCHER: not a process id: \"me\"\n"},
      {"a signal it does not pass on",
       {"QUAVENGEN_LAUNCHER=" + self, "QUAVENGEN_IGNORE=SIGCHLD"},
       2,
       "panic: QUAVENGEN_IGNORE: not a signal the launcher passes on: "
       "\"SIGCHLD\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(P("proj/lib"));
    fs::remove(P("log/protoc.env"));
    const RunResult r = Run(Env(c.env));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, c.err);
    if (c.exit_code < 0) {
      EXPECT_EQ(r.signal, SIGTERM);
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(P("proj/lib")));
      continue;
    }
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.exit_code != 0) continue;
    EXPECT_EQ(r.out, "Generating chat chat\n");
    const std::string env = ReadFile(P("log/protoc.env"));
    EXPECT_NE(env, "");
    EXPECT_EQ(env.find("QUAVENGEN_"), std::string::npos) << env;
  }
}

// A signal while the compiler runs: ignored when the launcher says so, the
// others end the run as ever.
TEST_F(LaunchedTest, WhatTheLaunchersCallerIgnoredStaysIgnored) {
  const std::string self = std::to_string(getpid());
  const struct {
    std::string ignore;
    int sig;
    int ended_by;  // 0: the run finished
  } cases[] = {
      {"SIGHUP", SIGHUP, 0},
      {"SIGINT,SIGQUIT,SIGHUP", SIGINT, 0},
      {"SIGHUP", SIGTERM, SIGTERM},
      {"", SIGHUP, SIGHUP},
  };
  Stub("protoc", Protoc(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignore + " / " + strsignal(c.sig));
    fs::remove_all(P("proj/lib"));
    fs::remove(P("log/protoc.pid"));
    const RunResult r = Run(
        Env({"QUAVENGEN_LAUNCHER=" + self, "QUAVENGEN_IGNORE=" + c.ignore}),
        [&](pid_t pid) {
          ASSERT_GT(LoggedPid("protoc.pid"), 0);
          kill(pid, c.sig);
        });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, c.ended_by);
    EXPECT_EQ(r.exit_code, c.ended_by == 0 ? 0 : -1);
    EXPECT_EQ(fs::exists(P("proj/lib/chat/index.js")), c.ended_by == 0);
  }
}

// The launcher (a shell here) killed by SIGKILL while the compiler runs:
// the run ends, and so does the compiler.
TEST_F(LaunchedTest, TheLaunchersDeathEndsTheRun) {
  Stub("protoc", Protoc(30));
  RunSpec spec;
  spec.argv = {"sh", "-c",
               "QUAVENGEN_LAUNCHER=$$ \"$0\" & echo $! > \"$QLOG/gen.pid\"; "
               "wait",
               QUAVENGEN_BIN};
  spec.cwd = P("proj");
  spec.env = Env({});
  spec.timeout = 30;
  pid_t gen = 0, protoc = 0;
  spec.while_running = [&](pid_t pid) {
    gen = LoggedPid("gen.pid");
    protoc = LoggedPid("protoc.pid");
    kill(pid, SIGKILL);
  };
  const RunResult r = quaven::testing::RunBinary("/bin/sh", spec);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_GT(gen, 0);
  ASSERT_GT(protoc, 0);
  EXPECT_TRUE(Ends(gen)) << "the generator outlived its launcher";
  EXPECT_TRUE(Ends(protoc)) << "the compiler outlived the run";
  EXPECT_FALSE(fs::exists(P("proj/lib/chat/index.js")));
}

}  // namespace
}  // namespace quaven
