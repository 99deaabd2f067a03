#include "run/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stub_dir_test.h"
#include "test_util.h"
#include "utils/signals.h"

namespace quaven {
namespace {

namespace fs = std::filesystem;

class RunTest : public quaven::testing::StubDirTest {};

TEST_F(RunTest, RunCommandResults) {
  UseStubPath();
  const struct {
    std::string body;
    std::vector<std::string> args;
    std::string want;      // the trimmed output on success
    std::string want_err;  // else the error text
  } cases[] = {
      {"printf '  /x/node_modules/.bin/protoc-gen-ts\\n'",
       {},
       "/x/node_modules/.bin/protoc-gen-ts",
       ""},
      {"printf ' a\\n\\tb \\r\\n'", {}, "a\n\tb", ""},
      {"printf '[%s]' \"$@\"",
       {"a b", "", "-c", "$HOME"},
       "[a b][][-c][$HOME]",
       ""},
      {"exit 0", {}, "", ""},
      {"exit 1", {}, "", "\"\" with exit status 1"},
      {"printf 'oops\\n'; exit 2", {}, "", "\"oops\\n\" with exit status 2"},
      {"printf '\\377 x\\n'; exit 255",
       {},
       "",
       "\"\\xff x\\n\" with exit status 255"},
      {"printf 'part'; kill -KILL $$", {}, "", "\"part\" with signal: killed"},
      {"kill -TERM $$", {}, "", "\"\" with signal: terminated"},
      {"ulimit -c 0; kill -ABRT $$", {}, "", "\"\" with signal: aborted"},
  };
  for (const auto& c : cases) {
    WriteScript("stub", c.body);
    Result<std::string> r = RunCommand("stub", c.args);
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
  const struct {
    std::string name;
    std::string want_err;
  } cases[] = {
      {"quaven-no-such-program",
       "\"\" with exec: \"quaven-no-such-program\": executable file not found "
       "in $PATH"},
      // Found through PATH, so the error names where it was found.
      {"garbage",
       "\"\" with fork/exec " + P("garbage") + ": exec format error"},
      {P("noexec"),
       "\"\" with fork/exec " + P("noexec") + ": permission denied"},
      {P("missing"),
       "\"\" with fork/exec " + P("missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = RunCommand(c.name, {});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.err().text(), c.want_err);
  }
}

// Far more output than a pipe holds: a runner that waits before reading
// hangs, and one that keeps it all grows without bound. Only the first
// kMaxCapturedOutput bytes are kept, the rest is read to its end.
TEST_F(RunTest, RunCommandDrainsLargeOutputAndKeepsItsStart) {
  const size_t size = 8 << 20;
  WriteScript("big", "printf '  '; head -c " + std::to_string(size) +
                         " /dev/zero | tr '\\0' a; echo end; exit $1");
  UseStubPath();
  Result<std::string> r = RunCommand("big", {"0"});
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r.value(), std::string(kMaxCapturedOutput - 2, 'a'));

  r = RunCommand("big", {"3"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text(), "\"  " + std::string(kMaxCapturedOutput - 2, 'a') +
                                "\" with exit status 3");
}

TEST_F(RunTest, RunCommandReportsCoreDump) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &lim), 0);
  if (lim.rlim_max == 0)
    GTEST_SKIP() << "core dumps are forbidden (ulimit -Hc 0)";
  // The core, if any, lands in the temp dir that the fixture removes.
  WriteScript("crash", "ulimit -c unlimited 2>/dev/null || ulimit -c " +
                           std::to_string(lim.rlim_max) + "\ncd '" + dir_ +
                           "' && kill -SEGV $$");
  UseStubPath();
  Result<std::string> r = RunCommand("crash", {});
  ASSERT_FALSE(r.ok());
  if (r.err().text() == "\"\" with signal: segmentation fault") {
    GTEST_SKIP() << "the system wrote no core dump (see core_pattern)";
  }
  EXPECT_EQ(r.err().text(),
            "\"\" with signal: segmentation fault (core dumped)");
}

TEST_F(RunTest, RunInheritedSharesOurStdout) {
  WriteScript("hello", "echo \"to our stdout $1\"; exit \"$2\"");
  UseStubPath();

  std::string captured = P("stdout.txt");
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  Error ok = RunInherited("hello", {"one", "0"});
  Error failed = RunInherited("hello", {"two", "3"});
  Error missing = RunInherited("quaven-no-such-program", {});
  fflush(stdout);
  dup2(saved, 1);
  close(saved);

  EXPECT_FALSE(ok) << ok.text();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.text(), "exit status 3");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.text(),
            "exec: \"quaven-no-such-program\": executable file not found in "
            "$PATH");
  EXPECT_EQ(quaven::testing::ReadFile(captured),
            "to our stdout one\nto our stdout two\n");
}

// Our stdout and stderr go into one file while this lives: both descriptors
// share one open file, so the file keeps the order of our writes. Nothing
// that gtest prints may happen meanwhile, so tests assert after Stop.
class CaptureOutput {
 public:
  explicit CaptureOutput(const std::string& path) : path_(path) {
    fflush(stdout);
    fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok_ = saved_out_ >= 0 && saved_err_ >= 0 && fd >= 0 && dup2(fd, 1) == 1 &&
          dup2(fd, 2) == 2;
    if (fd >= 0) close(fd);
  }
  ~CaptureOutput() { Stop(); }

  // Puts our descriptors back and returns what was written.
  std::string Stop() {
    if (saved_out_ >= 0) {
      dup2(saved_out_, 1);
      dup2(saved_err_, 2);
      close(saved_out_);
      close(saved_err_);
      saved_out_ = saved_err_ = -1;
    }
    return quaven::testing::ReadFile(path_);
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  int saved_out_ = -1;
  int saved_err_ = -1;
  bool ok_ = false;
};

// Tasks whose children run `/bin/sh -c SCRIPT sh INDEX ARG`, logging every
// callback as "P0" (preface), "S0" (start) and "F0" or "F0:error" (finish).
struct TaskSpec {
  std::optional<std::string> script;  // nullopt: no child
  std::string start_error;            // Start fails with this
  std::string finish_error;           // Finish returns this
  bool lookup = false;  // Start first runs a lookup that prints to stderr
  std::string name = "/bin/sh";
  std::vector<OutputChunk> replay;  // without a child: shown as its output
};

class ScriptTasks : public OrderedTasks {
 public:
  ScriptTasks(std::vector<TaskSpec> specs, std::string arg)
      : specs_(std::move(specs)), arg_(std::move(arg)) {}

  std::string Preface(size_t i) override {
    Log("P", i);
    return "== " + std::to_string(i) + "\n";
  }
  Result<std::optional<Command>> Start(size_t i) override {
    Log("S", i);
    const TaskSpec& spec = specs_[i];
    if (spec.lookup) {
      // Only what it prints on stderr matters here.
      (void)RunCommand("/bin/sh",
                       {"-c", "echo lookup $1 >&2", "sh", std::to_string(i)});
    }
    if (!spec.start_error.empty()) return Error(spec.start_error);
    std::optional<Command> cmd;
    if (spec.script) {
      cmd = Command{spec.name,
                    {"-c", *spec.script, "sh", std::to_string(i), arg_}};
    }
    return cmd;
  }
  Error Finish(size_t i, Error err) override {
    Log("F", i, err ? ":" + err.text() : "");
    const std::string& fail = specs_[i].finish_error;
    return fail.empty() ? Error() : Error(fail);
  }
  std::vector<OutputChunk> Replay(size_t i) override {
    return specs_[i].replay;
  }
  void Took(size_t i, bool is_err, std::string_view data) override {
    (is_err ? took_err_ : took_out_)[i].append(data);
  }

  std::string events() const { return events_; }
  // What Took was given of each task, by stream.
  std::map<size_t, std::string> took_out() const { return took_out_; }
  std::map<size_t, std::string> took_err() const { return took_err_; }

 private:
  void Log(const char* what, size_t i, const std::string& more = "") {
    if (!events_.empty()) events_ += " ";
    events_ += what + std::to_string(i) + more;
  }

  std::vector<TaskSpec> specs_;
  std::string arg_;
  std::string events_;
  std::map<size_t, std::string> took_out_, took_err_;
};

struct OrderedRun {
  Error err;
  std::string events;
  std::map<size_t, std::string> took_out, took_err;
  std::string output;  // our stdout and stderr, in the order written
  RunStats stats;
};

class OrderedTest : public RunTest {
 protected:
  OrderedRun Run(const std::vector<TaskSpec>& specs, int jobs,
                 const std::string& arg = "") {
    ScriptTasks tasks(specs, arg);
    OrderedRun r;
    CaptureOutput capture(P("output"));
    r.err = RunOrdered(specs.size(), jobs, tasks, &r.stats);
    r.output = capture.Stop();
    EXPECT_TRUE(capture.ok());
    r.events = tasks.events();
    r.took_out = tasks.took_out();
    r.took_err = tasks.took_err();
    return r;
  }
};

TaskSpec Child(std::string script) {
  TaskSpec t;
  t.script = std::move(script);
  return t;
}

// Children that print to both streams, the earlier ones slower, so later
// ones end first and wait: the user sees one task after the other, each
// stream in the order it was written, whatever the number of jobs. Task 3's
// stderr ends without a line feed and gets one.
TEST_F(OrderedTest, OutputAsIfOneAfterAnother) {
  const char* delays[] = {"0.15", "0", "0.1", "0.02", "0.05", "0"};
  std::vector<TaskSpec> specs;
  for (const char* d : delays) {
    specs.push_back(
        Child(std::string("for k in 0 1 2; do echo \"t$1 out $k\"; ") +
              "echo \"t$1 err $k\" >&2; sleep " + d + "; done; " +
              "[ $1 = 3 ] && printf 't3 tail' >&2; exit 0"));
  }
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    OrderedRun r = Run(specs, jobs);
    ASSERT_FALSE(r.err) << r.err.text();
    // Split at the prefaces; each block holds its task's lines only, each
    // stream in order. Across streams a child's order is the kernel's.
    std::istringstream in(r.output);
    std::vector<std::vector<std::string>> outs, errs;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("== ", 0) == 0) {
        EXPECT_EQ(line, "== " + std::to_string(outs.size()));
        outs.emplace_back();
        errs.emplace_back();
        continue;
      }
      ASSERT_FALSE(outs.empty()) << "before any preface: " << line;
      const std::string task = "t" + std::to_string(outs.size() - 1) + " ";
      ASSERT_EQ(line.rfind(task, 0), 0u) << line << "\n" << r.output;
      (line.find(" out ") != std::string::npos ? outs : errs)
          .back()
          .push_back(line);
    }
    ASSERT_EQ(outs.size(), std::size(delays)) << r.output;
    for (size_t i = 0; i < outs.size(); ++i) {
      const std::string t = "t" + std::to_string(i);
      std::vector<std::string> want_out, want_err;
      for (int k = 0; k < 3; ++k) {
        want_out.push_back(t + " out " + std::to_string(k));
        want_err.push_back(t + " err " + std::to_string(k));
      }
      if (i == 3) want_err.push_back("t3 tail");
      EXPECT_EQ(outs[i], want_out);
      EXPECT_EQ(errs[i], want_err);
    }
    EXPECT_EQ(r.output.back(), '\n');
  }
}

// When the callbacks run. A task whose turn has come has its preface out
// before its Start, so a lookup that Start runs prints after it; a task
// that is done is finished before the next one starts.
TEST_F(OrderedTest, CallbackOrder) {
  TaskSpec looked_up = Child("echo out $1");
  looked_up.lookup = true;
  const TaskSpec none;  // no child
  // Task 0 can only end once task 1 has ended and been waited for: both run
  // at once, and task 2 starts in the slot task 1 left while 0 still runs.
  const TaskSpec waits_for_1 = Child(
      "while [ ! -s \"$2\" ]; do sleep 0.01; done; "
      "while kill -0 \"$(cat \"$2\")\" 2>/dev/null; do sleep 0.01; done; "
      "echo out $1");
  const TaskSpec tells_0 = Child("echo $$ > \"$2\"; echo out $1");
  const struct {
    int jobs;
    std::vector<TaskSpec> specs;
    std::string events;
    std::string output;
  } cases[] = {
      {1,
       {looked_up, looked_up, looked_up},
       "P0 S0 F0 P1 S1 F1 P2 S2 F2",
       "== 0\nlookup 0\nout 0\n== 1\nlookup 1\nout 1\n== 2\nlookup 2\nout 2\n"},
      {4,
       {looked_up, Child("echo out $1"), Child("echo out $1")},
       "P0 S0 S1 S2 F0 P1 F1 P2 F2",
       "== 0\nlookup 0\nout 0\n== 1\nout 1\n== 2\nout 2\n"},
      {4,
       {none, looked_up, none, Child("echo out $1")},
       "P0 S0 F0 P1 S1 S2 S3 F1 P2 F2 P3 F3",
       "== 0\n== 1\nlookup 1\nout 1\n== 2\n== 3\nout 3\n"},
      {2,
       {waits_for_1, tells_0, Child("echo out $1")},
       "P0 S0 S1 S2 F0 P1 F1 P2 F2",
       "== 0\nout 0\n== 1\nout 1\n== 2\nout 2\n"},
      {3, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    fs::remove(P("pid"));
    OrderedRun r = Run(c.specs, c.jobs, P("pid"));
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.output, c.output);
  }
}

// The first failing task in index order decides; after any failure nothing
// starts, the running children are waited for and finished in order, and
// nothing is written after the failing task.
TEST_F(OrderedTest, FailureStopsTheRun) {
  // Task 2 fails at once; the others end only after it has been waited
  // for, so its failure is known before any slot is free.
  const std::string after_2 =
      "while [ ! -s \"$2\" ]; do sleep 0.01; done; "
      "while kill -0 \"$(cat \"$2\")\" 2>/dev/null; do sleep 0.01; done; "
      "echo out $1; ";
  const TaskSpec ok = Child(after_2 + "exit 0");
  const TaskSpec fails_5 = Child(after_2 + "echo err $1 >&2; exit 5");
  const TaskSpec fails_3 =
      Child("echo out $1; echo err $1 >&2; echo $$ > \"$2\"; exit 3");
  const TaskSpec quick = Child("echo out $1");
  TaskSpec no_plugin;
  no_plugin.start_error = "no plugin";
  TaskSpec move_fails = quick;
  move_fails.finish_error = "move failed";
  TaskSpec missing = quick;
  missing.name = "quaven-no-such-program";
  const std::string not_found =
      "exec: \"quaven-no-such-program\": executable file not found in $PATH";

  const struct {
    std::vector<TaskSpec> specs;
    std::string err;
    std::string events;
    std::string output;
  } cases[] = {
      {{ok, ok, fails_3, ok, ok, ok},
       "exit status 3",
       "P0 S0 S1 S2 S3 F0 P1 F1 P2 F2:exit status 3 F3",
       "== 0\nout 0\n== 1\nout 1\n== 2\nout 2\nerr 2\n"},
      {{ok, fails_5, fails_3, ok, ok, ok},
       "exit status 5",
       "P0 S0 S1 S2 S3 F0 P1 F1:exit status 5 F2:exit status 3 F3",
       "== 0\nout 0\n== 1\nout 1\nerr 1\n"},
      {{quick, quick, no_plugin, quick, quick},
       "no plugin",
       "P0 S0 S1 S2 F0 P1 F1 P2 F2:no plugin",
       "== 0\nout 0\n== 1\nout 1\n== 2\n"},
      {{quick, quick, missing, quick, quick},
       not_found,
       "P0 S0 S1 S2 F0 P1 F1 P2 F2:" + not_found,
       "== 0\nout 0\n== 1\nout 1\n== 2\n"},
      {{quick, move_fails, quick, quick},
       "move failed",
       "P0 S0 S1 S2 S3 F0 P1 F1 F2 F3",
       "== 0\nout 0\n== 1\nout 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    fs::remove(P("pid"));
    OrderedRun r = Run(c.specs, 4, P("pid"));
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.output, c.output);
  }
}

// Took is told every piece of every task's output as it comes in, on its
// stream, whether it is shown, held for its turn or dropped after a
// failure; Replay's pieces too, as they are shown. Task 3 prints after task
// 2 failed, where nothing more is shown.
TEST_F(OrderedTest, TookIsToldEveryTasksOutput) {
  TaskSpec replayed;
  replayed.replay = {OutputChunk{false, "r out\n"}, OutputChunk{true, "r err"}};
  const std::vector<TaskSpec> specs = {
      Child("sleep 0.1; echo out $1; printf \"err $1\" >&2"), replayed,
      Child("echo out $1; echo err $1 >&2; exit 3"),
      Child("sleep 0.2; echo late $1 >&2")};
  OrderedRun r = Run(specs, 4);
  EXPECT_EQ(r.err.text(), "exit status 3");
  EXPECT_EQ(r.took_out, (std::map<size_t, std::string>{
                            {0, "out 0\n"}, {1, "r out\n"}, {2, "out 2\n"}}));
  EXPECT_EQ(r.took_err,
            (std::map<size_t, std::string>{
                {0, "err 0"}, {1, "r err"}, {2, "err 2\n"}, {3, "late 3\n"}}));
  EXPECT_EQ(r.output.find("late"), std::string::npos) << r.output;
  // The relay's own line feed after a stderr without one is not taken in.
  EXPECT_NE(r.output.find("err 0\n"), std::string::npos) << r.output;
}

// Kept output is whole for every child that ran: one that fails first in
// order drops none of the lines of those started with it, which print
// only after it ended; nothing is written to our descriptors.
TEST_F(RunTest, RunCapturedKeepsAllOfEveryChildsOutput) {
  const std::string late = "sleep 0.2; echo out $0; echo err $0 >&2";
  const std::vector<Command> commands = {
      {"sh", {"-c", "echo fails >&2; exit 4"}},
      {"sh", {"-c", late, "1"}},
      {"sh", {"-c", late, "2"}},
  };
  auto text = [](const CapturedRun& run) {
    std::string out;
    for (const OutputChunk& c : run.output) {
      out += (c.is_err ? "E:" : "O:") + c.bytes;
    }
    return out;
  };
  for (size_t jobs : {1, 2, 3}) {
    SCOPED_TRACE(jobs);
    std::vector<CapturedRun> runs;
    CaptureOutput capture(P("output"));
    Error err = RunCaptured(commands, static_cast<int>(jobs), &runs);
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_EQ(err.text(), "exit status 4");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(text(runs[0]), "E:fails\n");
    EXPECT_EQ(runs[0].err.text(), "exit status 4");
    // Nothing starts after the failure: those that run started with it.
    for (size_t k : {1u, 2u}) {
      SCOPED_TRACE(k);
      const bool ran = jobs > k;
      EXPECT_EQ(runs[k].started, ran);
      EXPECT_FALSE(runs[k].err);
      const std::string n = std::to_string(k);
      EXPECT_EQ(text(runs[k]), ran ? "O:out " + n + "\nE:err " + n + "\n" : "");
    }
  }
}

// A waiting child that prints 50 MiB: no more than kMaxHeldOutput of it is
// held, and all of it reaches our stdout, in order, once its turn comes.
// Task 0 ends only once task 1 has printed a little more than the bound (a
// pipe's worth less would already have been read), or after 20 s.
TEST_F(OrderedTest, HeldOutputIsBounded) {
  const size_t total = 50u << 20;
  const size_t first = kMaxHeldOutput + (32 << 10);
  const std::string b = "head -c ";
  const std::string to_b = " /dev/zero | tr '\\0' b; ";
  OrderedRun r = Run({Child("i=0; while [ ! -e \"$2\" ] && [ $i -lt 2000 ]; do "
                            "sleep 0.01; i=$((i+1)); done; echo out $1"),
                      Child(b + std::to_string(first) + to_b + ": > \"$2\"; " +
                            b + std::to_string(total - first) + to_b)},
                     2, P("marker"));
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_LE(r.stats.peak_held, kMaxHeldOutput);
  EXPECT_GE(r.stats.peak_held, kMaxHeldOutput - (64 << 10));
  const std::string head = "== 0\nout 0\n== 1\n";
  ASSERT_EQ(r.output.size(), head.size() + total);
  EXPECT_EQ(r.output.substr(0, head.size()), head);
  EXPECT_EQ(r.output.find_first_not_of('b', head.size()), std::string::npos);
}

// Each child leads a process group of its own, so that a signal passed on
// reaches what it starts.
// Whether `pid` is gone (or a zombie left for init), waiting up to
// `seconds` for it.
bool Gone(pid_t pid, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.01) {
    const std::string stat =
        quaven::testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() ||
        stat[paren + 2] == 'Z' || stat[paren + 2] == 'X') {
      return true;
    }
    usleep(10000);
  }
  return false;
}

pid_t PidIn(const std::string& path) {
  const std::string text = quaven::testing::ReadFile(path);
  return text.empty() ? 0 : static_cast<pid_t>(std::stoi(text));
}

// The three runners, to run `script` under /bin/sh.
enum class Runner { kInherited, kCommand, kOrdered };

Error RunScript(Runner runner, const std::string& script,
                const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  switch (runner) {
    case Runner::kInherited:
      return RunInherited("/bin/sh", argv);
    case Runner::kCommand:
      return RunCommand("/bin/sh", argv).err();
    case Runner::kOrdered:
      break;
  }
  struct One : OrderedTasks {
    std::vector<std::string> argv;
    std::string Preface(size_t) override { return ""; }
    Result<std::optional<Command>> Start(size_t) override {
      return std::optional<Command>(Command{"/bin/sh", argv});
    }
    Error Finish(size_t, Error err) override { return err; }
  } one;
  one.argv = argv;
  return RunOrdered(1, 1, one);
}

// A child that exits while a background process of its own still holds its
// pipes, quiet or still printing: the run ends once the child has, with the
// background process still alive. Also where children are watched without
// pidfds.
TEST_F(RunTest, BackgroundProcessHoldingThePipesDoesNotHoldUpTheRun) {
  const std::string pid_file = P("bg.pid");
  const std::string quiet = "sleep 30";
  const std::string chatty =
      "trap '' PIPE; while :; do echo x; echo y >&2; sleep 0.02; done";
  for (bool pidfds : {true, false}) {
    internal::UsePidfdsForTesting(pidfds);
    for (Runner runner :
         {Runner::kInherited, Runner::kCommand, Runner::kOrdered}) {
      for (const std::string& bg : {quiet, chatty}) {
        SCOPED_TRACE(::testing::Message()
                     << "pidfds " << pidfds << ", runner "
                     << static_cast<int>(runner) << ": " << bg);
        fs::remove(pid_file);
        CaptureOutput capture(P("output"));
        const Error err =
            RunScript(runner,
                      "/bin/sh -c 'echo $$ > \"$1\"; exec /bin/sh -c \"$2\"' "
                      "sh \"$1\" \"$2\" & "
                      "while [ ! -s \"$1\" ]; do sleep 0.01; done; echo done",
                      {pid_file, bg});
        capture.Stop();
        const pid_t pid = PidIn(pid_file);
        EXPECT_FALSE(err) << err.text();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(kill(pid, 0), 0)
            << "the run waited for the background process";
        kill(pid, SIGKILL);
      }
    }
  }
  internal::UsePidfdsForTesting(true);
}

// An interrupt while children run: each running child's group gets it, a
// background process of a child that ignores SIGINT is killed once the
// child has ended, a child that ignores the signal is killed after the
// grace time; nothing more starts or is shown, Finish still comes for the
// started tasks, and the runner returns the interrupt's error.
TEST_F(OrderedTest, InterruptIsPassedOnAndStopsTheRun) {
  ASSERT_FALSE(InstallInterruptHandlers());
  const struct {
    int sig;
    std::string name;
    std::string text;
    bool ignored;  // by task 0 (and so by its sleep)
  } cases[] = {{SIGINT, "INT", "interrupt", false},
               {SIGTERM, "TERM", "terminated", false},
               {SIGHUP, "HUP", "hangup", false},
               {SIGTERM, "TERM", "terminated", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.ignored ? " ignored" : ""));
    fs::remove(P("pid.1"));
    fs::remove(P("pid.bg"));
    // Task 0 leaves an orphan in its group (started in the background, so
    // SIGINT doesn't reach it), waits for task 1 to run, and signals us.
    // Both then stay shells: sh may lose a SIGINT that comes while it
    // replaces itself with its last command.
    const std::string wait = "; while :; do sleep 1; done";
    const std::string signaller =
        (c.ignored ? "trap '' " + c.name + "; " : std::string()) +
        "(sleep 30 & echo $! > \"$2.bg\"); "
        "while [ ! -s \"$2.1\" ]; do sleep 0.01; done; kill -" +
        c.name + " $PPID" + wait;
    OrderedRun r = Run({Child(signaller), Child("echo $$ > \"$2.1\"" + wait),
                        Child("echo out $1")},
                       2, P("pid"));
    const int caught = PendingInterrupt();
    internal::ResetInterruptsForTesting();
    const std::string died = "signal: " + c.text;
    EXPECT_EQ(caught, c.sig);
    EXPECT_EQ(r.err.text(), "interrupted by signal: " + c.text);
    EXPECT_EQ(r.events, "P0 S0 S1 F0:" + (c.ignored ? "signal: killed" : died) +
                            " F1:" + died);
    EXPECT_EQ(r.output, "== 0\n");
    const pid_t bg = PidIn(P("pid.bg"));
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(Gone(bg, 5)) << "the background process outlived the run";
    kill(bg, SIGKILL);
  }
}

// The single-child runners pass an interrupt on in the same way; with one
// already pending, no runner starts anything.
TEST_F(RunTest, InterruptStopsTheSingleChildRunners) {
  ASSERT_FALSE(InstallInterruptHandlers());
  const std::string started = P("started");
  for (Runner runner : {Runner::kInherited, Runner::kCommand}) {
    SCOPED_TRACE(static_cast<int>(runner));
    const Error err = RunScript(runner, "kill -TERM $PPID; sleep 30");
    internal::ResetInterruptsForTesting();
    EXPECT_EQ(err.text(),
              std::string(runner == Runner::kCommand ? "\"\" with " : "") +
                  "interrupted by signal: terminated");
  }
  for (Runner runner :
       {Runner::kInherited, Runner::kCommand, Runner::kOrdered}) {
    SCOPED_TRACE(static_cast<int>(runner));
    fs::remove(started);
    raise(SIGHUP);
    const Error err = RunScript(runner, ": > \"$1\"", {started});
    internal::ResetInterruptsForTesting();
    EXPECT_EQ(err.text(),
              std::string(runner == Runner::kCommand ? "\"\" with " : "") +
                  "interrupted by signal: hangup");
    EXPECT_FALSE(fs::exists(started));
  }
}

}  // namespace
}  // namespace quaven
