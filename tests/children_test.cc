// The built program and the programs it starts, from outside: an interrupt
// reaches the children and ends the program by the same signal with nothing
// left running; a closed stdout at start loses no compiler output; a child
// that leaves a background process behind does not hold up the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"
#include "stub_project_test.h"

namespace quaven {
namespace {

using quaven::testing::BaseEnv;
using quaven::testing::Ends;
using quaven::testing::kChatSchema;
using quaven::testing::kWriteOutputs;
using quaven::testing::ReadFile;
using quaven::testing::RunResult;
using quaven::testing::StdoutMode;

namespace fs = std::filesystem;

// The stub project, run with bin/ the only directory on PATH.
class ChildrenTest : public quaven::testing::StubProjectTest {
 protected:
  // PATH is bin/ and `more_path`.
  RunResult Run(quaven::testing::RunSpec spec,
                const std::string& more_path = "") {
    spec.argv = {"quavengen"};
    spec.cwd = P("proj");
    spec.env = BaseEnv(P("proj"));
    spec.env[0] = "PATH=" + P("bin") + more_path;
    RunResult r = quaven::testing::RunBinary(QUAVENGEN_BIN, spec);
    EXPECT_EQ(r.error, "");
    return r;
  }

  // Every file and directory under proj/, as paths relative to it.
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(P("proj"))) {
      paths.push_back(fs::relative(e.path(), P("proj")).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

// Core dumps allowed as far as the hard limit lets, while it lives: a quit
// must not leave one of ours or of a child.
class CoresAllowed {
 public:
  CoresAllowed() {
    getrlimit(RLIMIT_CORE, &old_);
    rlimit raised = old_;
    raised.rlim_cur = old_.rlim_max;
    setrlimit(RLIMIT_CORE, &raised);
  }
  ~CoresAllowed() { setrlimit(RLIMIT_CORE, &old_); }

 private:
  rlimit old_ = {};
};

// A signal while a slow stub runs: the program ends by that signal, with
// no "panic:" line, once the stub and the background process the stub
// started (which would write into the project later) have ended; nothing
// is written after it.
TEST_F(ChildrenTest, InterruptEndsTheRunBySameSignal) {
  const struct {
    int sig;
    std::string slow;  // the stub that is running when the signal comes
  } cases[] = {{SIGTERM, "protoc"},
               {SIGINT, "protoc"},
               {SIGHUP, "protoc"},
               {SIGQUIT, "protoc"},
               {SIGTERM, "npx"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " during " + c.slow);
    fs::remove_all(P("proj/lib"));
    fs::remove(P("log/child.pid"));
    fs::remove(P("log/bg.pid"));
    Stub("npx", "echo /stub/protoc-gen-ts");
    Stub("protoc", kWriteOutputs);
    Stub(c.slow, "echo $$ > '" + P("log/child.pid") +
                     "'\n"
                     "/bin/sh -c 'echo $$ > \"$1\"; /bin/sleep 3; : > \"$2\"' "
                     "sh '" +
                     P("log/bg.pid") + "' '" + P("proj/late.js") +
                     "' &\n"
                     "/bin/sleep 30\n" +
                     kWriteOutputs);
    pid_t child = 0, bg = 0;
    quaven::testing::RunSpec spec;
    spec.timeout = 30;
    spec.while_running = [&](pid_t pid) {
      child = LoggedPid("child.pid");
      bg = LoggedPid("bg.pid");
      kill(pid, c.sig);
    };
    CoresAllowed cores;
    const RunResult r = Run(spec);
    const std::vector<std::string> tree = Tree();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, c.sig);
    EXPECT_FALSE(r.core_dumped);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Generating chat chat\n");
    ASSERT_GT(child, 0);
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(Ends(child));
    EXPECT_TRUE(Ends(bg)) << "the stub's background process outlived the run";
    EXPECT_EQ(Tree(), tree);
    EXPECT_FALSE(fs::exists(P("proj/lib/chat/index.js")));
    EXPECT_FALSE(fs::exists(P("proj/late.js")));
    for (const std::string& name : tree) {
      EXPECT_FALSE(name.starts_with("core")) << name;
    }
    // The directory the compiler was writing into is gone too.
    for (const std::string& name : tmp_.List("proj/lib")) {
      EXPECT_FALSE(name.starts_with(".quavengen-stage-")) << name;
    }
  }
}

// A run that finds another run's lock on <out>/lib says so once after about
// a second and then waits: an interrupt ends the wait at once and the run
// by that signal; once the lock is free the run goes on.
TEST_F(ChildrenTest, WaitingForTheLockSaysSoAndEndsOnAnInterrupt) {
  const int sigs[] = {SIGINT, SIGTERM, SIGHUP, 0};  // 0: the lock is let go
  for (const int sig : sigs) {
    SCOPED_TRACE(sig == 0 ? "released" : strsignal(sig));
    fs::remove_all(P("proj/lib"));
    ASSERT_TRUE(fs::create_directories(P("proj/lib")));
    int held = open(P("proj/lib").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    quaven::testing::RunSpec spec;
    spec.timeout = 20;
    double signalled_at = 0;
    spec.while_running = [&](pid_t pid) {
      usleep(1500 * 1000);
      signalled_at = quaven::testing::internal::Now();
      if (sig != 0) {
        kill(pid, sig);
      } else {
        close(held);
        held = -1;
      }
    };
    const RunResult r = Run(spec);
    const double took = quaven::testing::internal::Now() - signalled_at;
    if (held >= 0) close(held);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err,
              "quavengen: waiting for another run on " + P("proj/lib") + "\n");
    if (sig != 0) {
      EXPECT_EQ(r.signal, sig);
      EXPECT_LT(took, 1.0) << "the wait outlasted the signal";
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(P("proj/lib/zdialapp.js")));
    } else {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_TRUE(fs::exists(P("proj/lib/zdialapp.js")));
    }
  }
}

// Far more compilers at once than descriptors allow (-j 4096 under a limit
// of 64): a child that can't get its pipes waits for one that ends, and the
// run completes with the output in order; the default -j stays within the
// limit too.
TEST_F(ChildrenTest, MoreJobsThanDescriptorsWaitForEachOther) {
  constexpr int kEntries = 30;
  std::string index = R"({"protos": [)";
  std::string want;
  for (int i = 0; i < kEntries; ++i) {
    const std::string lib = "s" + std::to_string(i);
    ASSERT_TRUE(tmp_.Write("proj/api/" + lib + "/chat.proto", kChatSchema));
    index += std::string(i > 0 ? "," : "") + R"({"path": "api/)" + lib +
             R"(/chat.proto", "lib": ")" + lib + R"("})";
    want += "Generating chat " + lib + "\n";
  }
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", index + "]}"));
  Stub("protoc", std::string("/bin/sleep 0.2\n") + kWriteOutputs);
  for (const char* jobs : {"-j=4096", "-force"}) {
    SCOPED_TRACE(jobs);
    quaven::testing::RunSpec spec;
    spec.argv = {"sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                 QUAVENGEN_BIN, jobs};
    spec.cwd = P("proj");
    spec.env = BaseEnv(P("proj"));
    spec.env[0] = "PATH=" + P("bin");
    const RunResult r = quaven::testing::RunBinary("/bin/sh", spec);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(fs::exists(P("proj/lib/s29/chat_pb.js")));
  }
}

// With descriptor 1 closed at start, the compiler still gets a stdout it
// can write to and no descriptor of its own is taken for one: with the
// real compiler and plugin, which otherwise lose the plugin's files, and
// with a stub that, like them, succeeds without output when stdout fails.
TEST_F(ChildrenTest, ClosedStdoutLosesNoCompilerOutput) {
  Stub("protoc", std::string("echo 'protoc ran' || exit 0\n") + kWriteOutputs);
  quaven::testing::RunSpec spec;
  spec.stdout_mode = StdoutMode::kClosed;
  RunResult r = Run(spec);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tmp_.List("proj/lib/chat"),
            (std::vector<std::string>{"chat_pb.js", "chat_pb_service.js",
                                      "index.d.ts", "index.js"}));

  const std::string protoc =
      std::string(QUAVEN_SOURCE_DIR) + "/.toolchain/bin/protoc";
  const std::string plugin =
      std::string(QUAVEN_SOURCE_DIR) + "/node_modules/.bin/protoc-gen-ts";
  if (access(protoc.c_str(), X_OK) != 0 || access(plugin.c_str(), X_OK) != 0 ||
      access("/usr/bin/node", X_OK) != 0) {
    GTEST_SKIP() << "no real compiler and plugin (scripts/toolchain.sh)";
  }
  fs::remove_all(P("proj/lib"));
  Stub("protoc", "exec '" + protoc + "' \"$@\"");
  Stub("npx", "echo '" + plugin + "'");
  // The plugin runs under node.
  r = Run(spec, ":/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tmp_.List("proj/lib/chat"),
            (std::vector<std::string>{
                "chat_pb.d.ts", "chat_pb.js", "chat_pb_service.d.ts",
                "chat_pb_service.js", "index.d.ts", "index.js"}));
}

// A stub that exits while a background process of its own still holds its
// stdout and stderr: the run ends at once, not when that process does.
TEST_F(ChildrenTest, BackgroundProcessDoesNotHoldUpTheRun) {
  for (const std::string slow : {"npx", "protoc"}) {
    SCOPED_TRACE(slow);
    fs::remove(P("log/bg.pid"));
    Stub("npx", "echo /stub/protoc-gen-ts");
    Stub("protoc", kWriteOutputs);
    Stub(slow,
         "/bin/sleep 30 &\necho $! > '" + P("log/bg.pid") + "'\n" +
             (slow == "npx" ? "echo /stub/protoc-gen-ts" : kWriteOutputs));
    quaven::testing::RunSpec spec;
    spec.timeout = 20;
    const RunResult r = Run(spec);
    EXPECT_FALSE(r.timed_out) << "the run waited for the background process";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Generating chat chat\n");
    const pid_t bg = LoggedPid("bg.pid");
    ASSERT_GT(bg, 0);
    EXPECT_EQ(kill(bg, 0), 0) << "ended with the run";
  }
}

}  // namespace
}  // namespace quaven
