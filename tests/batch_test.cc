// Batched compiles through the built program with the stub npx and protoc:
// how many protoc runs a tree takes, and that the transcript, the exit
// status and every file are what a run of one step at a time gives, also
// when a batch fails or prints what it can't share out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace quaven {
namespace {

using quaven::testing::BaseEnv;
using quaven::testing::ReadFile;
using quaven::testing::RunBinary;
using quaven::testing::RunResult;
using quaven::testing::RunSpec;
using quaven::testing::TempDir;

namespace fs = std::filesystem;

std::string Schema(const std::string& package, const std::string& imports) {
  return quaven::testing::ProtoText(package, imports, "message M {}\n");
}

std::string Proto(const std::string& package, const std::string& imports,
                  const std::string& body) {
  return quaven::testing::ProtoText(package, imports, body);
}

// Every hazard at once: two services that each import their own sibling by
// one bare name (so protoc names two inputs alike), an entry that another
// imports, and an entry on its own.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Write("log/.keep", ""));
    ASSERT_TRUE(
        tmp_.Write("proj/svc1/api.proto", Schema("one", "common.proto")));
    ASSERT_TRUE(tmp_.Write("proj/svc1/common.proto", Schema("c1", "")));
    ASSERT_TRUE(
        tmp_.Write("proj/svc2/api.proto", Schema("two", "common.proto")));
    ASSERT_TRUE(tmp_.Write("proj/svc2/common.proto", Schema("c2", "")));
    ASSERT_TRUE(tmp_.Write("proj/chat/Chat.proto",
                           Schema("chat", "common/user.proto")));
    ASSERT_TRUE(tmp_.Write("proj/chat/common/user.proto", Schema("user", "")));
    ASSERT_TRUE(tmp_.Write("proj/plain/p.proto", Schema("plain", "")));
    ASSERT_TRUE(
        tmp_.Write("proj/quaven.index",
                   R"({"protos": [{"path": "svc1/api.proto", "lib": "one"},
                       {"path": "svc2/api.proto", "lib": "two"},
                       {"path": "chat/Chat.proto", "lib": "chat"},
                       {"path": "chat/common/user.proto", "lib": "chat/common"},
                       {"path": "plain/p.proto", "lib": "plain"}]})"));
    ASSERT_TRUE(quaven::testing::InstallStubs(P("bin"), {"npx", "protoc"}));
  }

  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  // A run into `out`, its stdout and stderr as one transcript.
  RunResult Run(const std::string& out, const std::vector<std::string>& env,
                const std::string& jobs = "1") {
    std::error_code ec;
    fs::remove(P("log/protoc.calls"), ec);
    RunSpec spec;
    spec.argv = {"sh",          "-c",   "exec \"$0\" \"$@\" 2>&1",
                 QUAVENGEN_BIN, "-out", out,
                 "-j",          jobs};
    spec.cwd = P("proj");
    spec.env = BaseEnv(spec.cwd);
    spec.env[0] = "PATH=" + P("bin") + ":/usr/bin:/bin";
    spec.env.push_back("STUB_LOG=" + P("log"));
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    RunResult r = RunBinary("/bin/sh", spec);
    EXPECT_EQ(r.error, "");
    return r;
  }

  // The inputs of each protoc run, by last name.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls(1);
    std::istringstream in(ReadFile(P("log/protoc.calls")));
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        calls.emplace_back();
      } else if (!line.starts_with("-")) {
        calls.back() += (calls.back().empty() ? "" : " ") +
                        line.substr(line.rfind('/') + 1);
      }
    }
    calls.pop_back();
    return calls;
  }

  // Every file of an output tree but the state (which holds stamps) and
  // its bytes.
  std::map<std::string, std::string> Tree(const std::string& out) const {
    std::map<std::string, std::string> files;
    const fs::path root = P("proj/" + out);
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), root).string();
      if (rel.ends_with(".quavengen-state")) continue;
      files[rel] = ReadFile(e.path().string());
    }
    return files;
  }

  TempDir tmp_;
};

TEST_F(BatchTest, ATreeCompilesInAFewRuns) {
  RunResult r = Run("out", {"STUB_PROTOC_QUIET=1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Generating one one\nGenerating two two\nGenerating chat chat\n"
            "Generating user chat/common\nGenerating plain plain\n");
  // Seven compiles in two runs: the second holds what can't share the
  // first's search list (svc2's common.proto, the second api.proto, and
  // user.proto, which svc1's list would name common/user.proto).
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "common.proto p.proto api.proto Chat.proto",
                         "common.proto user.proto api.proto"}));
  EXPECT_EQ(r.out.find("protoc ran"), std::string::npos);
  EXPECT_TRUE(fs::exists(P("proj/out/lib/_shared/common_pb.js")));
  EXPECT_TRUE(fs::exists(P("proj/out/lib/two/common_pb.js")));
  EXPECT_TRUE(fs::exists(P("proj/out/lib/chat/common/user_pb.js")));
  EXPECT_EQ(ReadFile(P("proj/out/lib/one/common_pb.js")),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "module.exports = require(\"../_shared/common_pb.js\");\n");

  // An edit of svc2's common.proto compiles it and what imports it, in
  // one run.
  ASSERT_TRUE(tmp_.Write("proj/svc2/common.proto", Schema("c2x", "")));
  r = Run("out", {"STUB_PROTOC_QUIET=1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"common.proto api.proto"}));
  r = Run("out", {"STUB_PROTOC_QUIET=1"});
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// The same transcript, exit status and files as one step at a time, for
// runs that go well, print warnings, print what names no input, and fail.
TEST_F(BatchTest, SameAsOneStepAtATime) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool batched;  // whether the batches' work stands
    std::vector<std::string> jobs;
    // The steps run again after the batches; empty: every step.
    std::vector<std::string> again = {};
  };
  // With -j 2 what else finishes after a failure depends on timing.
  const std::vector<Case> cases = {
      {"quiet", {"STUB_PROTOC_QUIET=1"}, true, {"1", "2"}},
      {"warnings of the imported common.proto files",
       {"STUB_PROTOC_QUIET=1", "STUB_PROTOC_WARN_ON=common.proto"},
       true,
       {"1", "2"}},
      {"warnings of an entry",
       {"STUB_PROTOC_QUIET=1", "STUB_PROTOC_WARN_ON=p.proto"},
       true,
       {"1", "2"}},
      {"a line that names no input", {}, false, {"1", "2"}},
      {"a failure in svc2's turn",
       {"STUB_PROTOC_QUIET=1", "STUB_PROTOC_FAIL_ON=svc2",
        "STUB_PROTOC_STDERR=svc2 went wrong"},
       false,
       {"1"},
       // svc1's, chat's and plain's batch stands; the failing one runs
       // again one step at a time, up to the step that fails.
       {"common.proto"}},
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const std::string& jobs : c.jobs) {
      const std::string a = "a" + std::to_string(n);
      const std::string b = "b" + std::to_string(n++);
      std::vector<std::string> alone = c.env;
      alone.push_back("QUAVENGEN_NO_BATCH=1");
      const RunResult one = Run(b, alone, jobs);
      const std::vector<std::string> steps = Calls();
      const RunResult batched = Run(a, c.env, jobs);
      const std::vector<std::string> runs = Calls();
      const std::string what = std::string(c.what) + ", -j " + jobs;
      EXPECT_EQ(batched.exit_code, one.exit_code) << what;
      EXPECT_EQ(batched.out, one.out) << what;
      EXPECT_EQ(Tree(a), Tree(b)) << what;
      if (c.batched) {
        EXPECT_EQ(steps.size(), 7u) << what;
        EXPECT_EQ(runs.size(), 2u) << what;
        // Run again, nothing moved: the warnings the batches shared out,
        // from the record, where one step at a time shows them.
        const RunResult kept = Run(a, c.env, jobs);
        EXPECT_EQ(Calls(), std::vector<std::string>{}) << what;
        EXPECT_EQ(kept.exit_code, 0) << what;
        EXPECT_EQ(kept.out, one.out) << what;
      } else {
        // The batches, then the steps again.
        ASSERT_GT(runs.size(), 2u) << what;
        EXPECT_EQ(sorted({runs.begin() + 2, runs.end()}),
                  sorted(c.again.empty() ? steps : c.again))
            << what;
      }
    }
  }
}

// A failing batch drops nothing of the others' work or lines: three
// entries each printing a warning, the last one's compile failing. At
// every -j the transcript, exit status and files are those of one step at
// a time (which shows both warnings before the failure).
TEST_F(BatchTest, AFailingBatchKeepsTheOthersLines) {
  for (const char* name : {"one", "two", "three"}) {
    ASSERT_TRUE(tmp_.Write("proj/" + std::string(name) + ".proto",
                           Schema("p", "")));
  }
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "one.proto", "lib": "one"},
                             {"path": "two.proto", "lib": "two"},
                             {"path": "three.proto", "lib": "three"}]})"));
  const std::vector<std::string> env = {
      "STUB_PROTOC_QUIET=1", "STUB_PROTOC_WARN_ON=.proto",
      "STUB_PROTOC_FAIL_ON=three.proto",
      "STUB_PROTOC_STDERR=three.proto: went wrong\n"};
  std::vector<std::string> alone = env;
  alone.push_back("QUAVENGEN_NO_BATCH=1");
  for (const std::string jobs : {"1", "2", "4"}) {
    SCOPED_TRACE("-j " + jobs);
    const RunResult one = Run("b" + jobs, alone, jobs);
    EXPECT_EQ(one.exit_code, 2);
    EXPECT_EQ(one.out,
              "Generating p one\none.proto:3:1: warning: Import x.proto is "
              "unused.\nGenerating p two\ntwo.proto:3:1: warning: Import "
              "x.proto is unused.\nGenerating p three\nthree.proto: went "
              "wrong\npanic: exit status 1\n");
    const RunResult batched = Run("a" + jobs, env, jobs);
    EXPECT_EQ(batched.exit_code, one.exit_code);
    EXPECT_EQ(batched.out, one.out);
    EXPECT_EQ(Tree("a" + jobs), Tree("b" + jobs));
  }
}

// A step the parse sees warning (x.proto imports z.proto and uses none of
// it) in a step of several imports, whose lines a batch can't share out:
// it runs on its own beside the batch, not again after it. Every input
// compiles once; transcript, status and files as one step at a time.
TEST_F(BatchTest, AStepThatWillWarnRunsBesideTheBatches) {
  ASSERT_TRUE(tmp_.Write("proj/w/a.proto",
                         Proto("a", "x.proto y.proto",
                               "message A { x.M x = 1; y.M y = 2; }\n")));
  ASSERT_TRUE(tmp_.Write("proj/w/x.proto", Schema("x", "z.proto")));
  ASSERT_TRUE(tmp_.Write("proj/w/y.proto", Schema("y", "")));
  ASSERT_TRUE(tmp_.Write("proj/w/z.proto", Schema("z", "")));
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "w/a.proto", "lib": "a"},
                             {"path": "plain/p.proto", "lib": "plain"}]})"));
  const std::vector<std::string> env = {"STUB_PROTOC_QUIET=1",
                                        "STUB_PROTOC_WARN_ON=x.proto"};
  std::vector<std::string> alone = env;
  alone.push_back("QUAVENGEN_NO_BATCH=1");
  for (const std::string jobs : {"1", "2"}) {
    SCOPED_TRACE("-j " + jobs);
    const RunResult one = Run("b" + jobs, alone, jobs);
    EXPECT_EQ(one.exit_code, 0);
    EXPECT_EQ(one.out,
              "Generating a a\nx.proto:3:1: warning: Import x.proto is "
              "unused.\nGenerating plain plain\n");
    const RunResult batched = Run("a" + jobs, env, jobs);
    EXPECT_EQ(batched.exit_code, one.exit_code);
    EXPECT_EQ(batched.out, one.out);
    EXPECT_EQ(Tree("a" + jobs), Tree("b" + jobs));
    // The warning step's own run takes one of the jobs: one batch beside it.
    std::vector<std::string> calls = Calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"p.proto a.proto",
                                               "x.proto y.proto z.proto"}));
  }
}

}  // namespace
}  // namespace quaven
