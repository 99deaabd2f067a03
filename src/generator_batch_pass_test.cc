// The pass in batches, through the fake: the same transcript, files and
// errors as one step at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_env.h"
#include "generator.h"
#include "pass_fixture.h"
#include "plan/output_names.h"
#include "plan/state_file.h"
#include "test_util.h"
#include "utils/digest.h"

namespace quaven {
namespace {

using pass_test::kBilling;
using pass_test::kIndex;
using pass_test::kPlain;
using pass_test::kTypes;
using pass_test::kUsers;
using pass_test::PassTest;
using quaven::testing::FakeEnv;
using quaven::testing::TempDir;
using Strings = std::vector<std::string>;

// Batches, through the fake: the same transcript, files and errors as
// one step at a time.
class BatchPassTest : public PassTest {
 public:
  void SetUp() override {
    PassTest::SetUp();
    batch_ = true;
  }

  struct Outcome {
    std::string error;
    std::string transcript;
    std::map<std::string, std::string> tree;
    Strings batches;
    Strings runs;
  };

  // A cold run into a tree of its own, batched or one step at a time.
  Outcome Cold(const std::string& out, bool batch) {
    batch_ = batch;
    env_->transcript.clear();
    GenerateOptions o;
    o.out = out;
    Outcome r;
    r.error = Generate(o).text();
    r.transcript = env_->transcript;
    for (const std::string& f : env_->Tree(out)) {
      r.tree[f] = env_->Content(out + "/" + f);
    }
    r.batches = env_->Logged("batch");
    r.runs = env_->Logged("run");
    return r;
  }
};

TEST_F(BatchPassTest, OneRunForTheTreeWithTheTranscriptOfOneStepAtATime) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> says;
    std::function<Error(PassTest&, const Strings&)> compiler;
    Strings runs_again;  // after the batch, one step at a time
  };
  auto protoc = [](PassTest& t, const Strings& args) {
    return t.env_->CompileAsProtoc(args);
  };
  const std::vector<Case> cases = {
      {"quiet", {}, protoc, {}},
      {"warnings, each shown in its own step",
       {{"types.proto", "types.proto:2:1: warning: Import x unused.\n"},
        {"plain.proto", "plain.proto:2:1: warning: Import y unused.\n"}},
       protoc,
       {}},
      // protoc orders one file's warnings by where it keeps the imports
      // they name, which the other files of a run move.
      {"two warnings of one file: its step runs again on its own",
       {{"plain.proto",
         "plain.proto:2:1: warning: Import x unused.\n"
         "plain.proto:3:1: warning: Import y unused.\n"}},
       protoc,
       {"plain.proto"}},
      {"a line that names no input runs every step again",
       {{"users.proto", "something odd\n"}},
       protoc,
       {"types.proto", "billing.proto", "users.proto", "plain.proto"}},
      {"a failure runs the steps again up to the failing one",
       {{"users.proto", "users.proto:1:1: error\n"}},
       [](PassTest& t, const Strings& args) {
         for (const std::string& a : args) {
           if (a.ends_with("users.proto")) return Error("exit status 1");
         }
         return t.env_->CompileAsProtoc(args);
       },
       {"types.proto", "billing.proto", "users.proto"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    env_->compiler = [this, &c](const Strings& args) {
      return c.compiler(*this, args);
    };
    env_->compiler_says = c.says;
    const Outcome one = Cold("/fake/one", false);
    const Outcome batched = Cold("/fake/batched", true);
    EXPECT_EQ(batched.error, one.error);
    EXPECT_EQ(batched.transcript, one.transcript);
    EXPECT_EQ(batched.tree, one.tree);
    // Imports before what imports them.
    EXPECT_EQ(batched.batches,
              (Strings{"types.proto " + Schema("api/plain.proto") + " " +
                       Schema("api/billing.proto") + " " +
                       Schema("api/users.proto")}));
    Strings again;
    for (const std::string& run : batched.runs) {
      again.push_back(run.substr(run.rfind('/') + 1));
    }
    EXPECT_EQ(again, c.runs_again);
  }
}

// With -j 2 the units of one step (a turn's imports) may land in two
// batches; each file still comes from its own.
TEST_F(BatchPassTest, AStepWhoseUnitsLieInTwoBatches) {
  ASSERT_TRUE(WriteTwoImports());
  ASSERT_TRUE(tmp_.Write(
      "proj/quaven.index",
      R"({"protos": [{"path": "api/both.proto"}, {"path": "api/plain.proto"}]})"));
  std::map<std::string, std::string> trees[2];
  for (int batch = 0; batch < 2; ++batch) {
    batch_ = batch == 1;
    GenerateOptions o;
    o.out = "/fake/t" + std::to_string(batch);
    o.jobs = 2;
    ASSERT_EQ(Generate(o).text(), "");
    for (const std::string& f : env_->Tree(o.out)) {
      trees[batch][f] = env_->Content(o.out + "/" + f);
    }
    if (batch == 1) {
      EXPECT_EQ(env_->Logged("batch").size(), 2u);
    }
  }
  EXPECT_EQ(trees[1], trees[0]);
  EXPECT_EQ(trees[1].count("lib/_shared/a_pb.js"), 1u);
  EXPECT_EQ(trees[1].count("lib/_shared/b_pb.js"), 1u);
}

TEST_F(BatchPassTest, AnEditCompilesWhatItMakesOutOfDateInOneRun) {
  ASSERT_EQ(Generate().text(), "");
  ASSERT_TRUE(tmp_.Write("proj/api/types.proto",
                         std::string(kTypes) + "message Cents {}\n"));
  env_->compiled_text = "v2";
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("batch"),
            (Strings{"types.proto " + Schema("api/billing.proto") + " " +
                     Schema("api/users.proto")}));
  EXPECT_EQ(env_->Logged("run"), Strings{});
  EXPECT_EQ(env_->Content("/fake/out/lib/users/users_pb.js"),
            "compiled users.proto v2");
  EXPECT_EQ(env_->Content("/fake/out/lib/plain/plain_pb.js"),
            "compiled plain.proto v1");
  // One schema out of date: its own run, as before.
  ASSERT_TRUE(tmp_.Write("proj/api/plain.proto",
                         std::string(kPlain) + "message Q {}\n"));
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("batch"), Strings{});
  EXPECT_EQ(Compiled(), Strings{"plain.proto"});
}

}  // namespace
}  // namespace quaven
