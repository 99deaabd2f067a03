// The generation pass's decisions, in-process through a recording Env:
// what runs and is written when, what a failure leaves, and which compiles
// run again.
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

TEST_F(PassTest, ColdRunCompilesEachSchemaOnceInTurnOrder) {
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->stdout_text,
            "Generating billing billing\nGenerating users users\n"
            "Generating plain plain\n");
  // The rule finds the plugin on PATH: npx is not asked. The shared schema
  // compiles in the turn of the first library that needs it.
  EXPECT_EQ(env_->Logged("lookup").size(), 0u);
  EXPECT_EQ(Compiled(), (Strings{"types.proto", "billing.proto", "users.proto",
                                 "plain.proto"}));
  // A library's modules are written when its turn ends, before the next
  // turn compiles; the registry after every turn; the state last.
  EXPECT_LT(At("write /fake/out/lib/billing/index.js"),
            At("run " + Schema("api/users.proto")));
  EXPECT_LT(At("run " + Schema("api/plain.proto")),
            At("write /fake/out/lib/zdialapp.js"));
  EXPECT_EQ(env_->log.back(), "write /fake/out/lib/.quavengen-state");
  // What it wrote below the library root went through no link.
  EXPECT_EQ(env_->guarded, "/fake/out/lib");
  EXPECT_EQ(env_->Tree("/fake/out/lib"),
            (Strings{"_shared/types_pb.d.ts",
                     "_shared/types_pb.js",
                     "_shared/types_pb_service.d.ts",
                     "_shared/types_pb_service.js",
                     "billing/billing_pb.d.ts",
                     "billing/billing_pb.js",
                     "billing/billing_pb_service.d.ts",
                     "billing/billing_pb_service.js",
                     "billing/index.d.ts",
                     "billing/index.js",
                     "billing/types_pb.d.ts",
                     "billing/types_pb.js",
                     "package.json",
                     "plain/index.d.ts",
                     "plain/index.js",
                     "plain/plain_pb.d.ts",
                     "plain/plain_pb.js",
                     "plain/plain_pb_service.d.ts",
                     "plain/plain_pb_service.js",
                     "users/index.d.ts",
                     "users/index.js",
                     "users/types_pb.d.ts",
                     "users/types_pb.js",
                     "users/users_pb.d.ts",
                     "users/users_pb.js",
                     "users/users_pb_service.d.ts",
                     "users/users_pb_service.js",
                     "zdialapp.d.ts",
                     "zdialapp.js"}));
  EXPECT_EQ(env_->Content("/fake/out/lib/users/types_pb.js"),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "module.exports = require(\"../_shared/types_pb.js\");\n");
}

TEST_F(PassTest, RefusalsWriteAndRunNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protos": [{"path": "api/plain.proto", "lib": "zdialapp.js"}]})",
       "two outputs at lib/zdialapp.js: the registry (a file) and library "
       "\"lib/zdialapp.js\" (schema @P@/api/plain.proto) (a directory, for "
       "lib/zdialapp.js/index.d.ts)"},
      {R"({"protos": [{"path": "api/plain.proto", "lib": "a\u0000b"}]})",
       "schema @P@/api/plain.proto: lib \"a\\x00b\" holds a control byte"},
      {R"({"protos": [{"path": "api/plain.proto", "lib": "a\u001b[2J"}]})",
       "schema @P@/api/plain.proto: lib \"a\\x1b[2J\" holds a control byte"},
      {R"({"protos": [{"path": "api/plain.proto"}],
           "implementors": {"x": "bin/x?y"}})",
       "program of app \"x\": webpack can't load \"@P@/bin/x?y\" (it holds a "
       "'?')"},
  };
  for (const auto& [index, want] : cases) {
    ASSERT_TRUE(tmp_.Write("proj/quaven.index", index));
    Error err = Generate();
    std::string w = want;
    for (size_t at; (at = w.find("@P@")) != std::string::npos;) {
      w.replace(at, 3, tmp_.path() + "/proj");
    }
    EXPECT_EQ(err.text(), w);
    EXPECT_EQ(env_->log, Strings{}) << index;
    EXPECT_EQ(env_->stdout_text, "");
  }
}

TEST_F(PassTest, AFailedCompileKeepsTheOldRegistryAndWhatFinished) {
  ASSERT_EQ(Generate().text(), "");
  const std::string registry = env_->Content("/fake/out/lib/zdialapp.js");
  ASSERT_TRUE(tmp_.Write("proj/api/users.proto",
                         std::string(kUsers) + "message More {}\n"));
  ASSERT_TRUE(tmp_.Write("proj/api/plain.proto",
                         std::string(kPlain) + "message Q {}\n"));
  env_->compiled_text = "v2";
  env_->compiler = [this](const Strings& args) {
    if (args.back().ends_with("users.proto")) return Error("exit status 1");
    return env_->CompileAsProtoc(args);
  };
  EXPECT_EQ(Generate().text(), "exit status 1");
  EXPECT_EQ(Compiled(), Strings{"users.proto"});
  EXPECT_EQ(env_->Content("/fake/out/lib/zdialapp.js"), registry);
  EXPECT_EQ(env_->stdout_text,
            "Generating billing billing\nGenerating users users\n");
  // The next run compiles what failed and what never ran, nothing else.
  env_->compiler = [this](const Strings& args) {
    return env_->CompileAsProtoc(args);
  };
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(Compiled(), (Strings{"users.proto", "plain.proto"}));
}

TEST_F(PassTest, AnUnchangedRunStartsAndWritesNothing) {
  ASSERT_EQ(Generate().text(), "");
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->log, Strings{});
  EXPECT_EQ(env_->stdout_text,
            "Generating billing billing\nGenerating users users\n"
            "Generating plain plain\n");
}

// A tree as the last run left it is known from stat calls alone: nothing
// is parsed, hashed, started or written, and the transcript is the one
// the whole pass prints. Whatever stat shows moved takes the whole pass,
// also a file appearing where an import was looked for first.
TEST_F(PassTest, ASettledTreeIsKnownFromStatAlone) {
  // plain.proto's import is found from the working directory, after its
  // own directory was searched.
  ASSERT_TRUE(tmp_.Write("proj/api/plain.proto",
                         "syntax = \"proto3\";\npackage plain;\n"
                         "import \"api/types.proto\";\n"
                         "message P { acme.Money m = 1; }\n"));
  GenerateOptions o;
  o.inputs = "/fake/inputs.json";
  ASSERT_EQ(Generate(o).text(), "");
  const std::string inputs = env_->Content("/fake/inputs.json");
  ASSERT_EQ(Generate(o).text(), "");
  EXPECT_EQ(env_->log, Strings{});
  EXPECT_EQ(env_->stdout_text,
            "Generating billing billing\nGenerating users users\n"
            "Generating plain plain\n");
  EXPECT_EQ(env_->Content("/fake/inputs.json"), inputs);
  EXPECT_NE(inputs.find("/proj/api/types.proto\""), std::string::npos);

  // Bytes that would not parse behind a stat that did not move are not
  // read; once stat moves, they are.
  const std::string users = Schema("api/users.proto");
  Result<FileInfo> was = NewPosixEnv()->StatFollow(users);
  ASSERT_TRUE(was.ok());
  ASSERT_TRUE(tmp_.Write("proj/api/users.proto", "not a schema"));
  env_->frozen[users] = was.value();
  EXPECT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->log, Strings{});
  env_->frozen.clear();
  EXPECT_NE(Generate().text(), "");
  ASSERT_TRUE(tmp_.Write("proj/api/users.proto", kUsers));
  ASSERT_EQ(Generate().text(), "");

  // A schema where the import was looked for first now shadows the one
  // found before: plain compiles again against it.
  ASSERT_EQ(Generate().text(), "");
  ASSERT_EQ(env_->log, Strings{});
  ASSERT_TRUE(tmp_.Write("proj/api/api/types.proto", kTypes));
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(Compiled(), (Strings{"types.proto", "plain.proto"}));
}

// A program edited after a settled run reaches the registry.
// The key signs what the next run may skip work on: another key (another
// user's) or none (refused) leaves the whole pass to run, and only the
// compiles' own records stand.
TEST_F(PassTest, ASettledRecordCountsUnderTheKeyThatSignedIt) {
  ASSERT_EQ(Generate().text(), "");
  ASSERT_EQ(Generate().text(), "");
  ASSERT_EQ(env_->log, Strings{});
  env_->state_key = "another user's key";
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("lookup").size(), 0u);
  EXPECT_EQ(env_->Logged("run"), Strings{});
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->log, Strings{});

  env_->state_key_error = "state key /k: is a link";
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Generate().text(), "");
    EXPECT_EQ(env_->Logged("stderr"),
              Strings{"warning: state key /k: is a link: no run's record is "
                      "trusted\n"});
    EXPECT_EQ(env_->Logged("lookup").size(), 0u);
    EXPECT_EQ(env_->Logged("run"), Strings{});
  }
  // What such a run leaves is signed by no key.
  const CompileState left = DecodeState(
      env_->Content(names::StateFile("/fake/out/lib")), env_->state_key);
  EXPECT_EQ(left.settled, SettledRun{});
  EXPECT_EQ(left.plugin_facts, "");
  EXPECT_FALSE(left.units.empty());
}

TEST_F(PassTest, AProgramEditedAfterASettledRun) {
  ASSERT_TRUE(tmp_.Write("proj/bin/a", "one"));
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", R"({
      "protos": [{"path": "api/plain.proto"}],
      "implementors": {"a": "bin/a"}})"));
  ASSERT_EQ(Generate().text(), "");
  ASSERT_EQ(Generate().text(), "");
  ASSERT_EQ(env_->log, Strings{});
  ASSERT_TRUE(tmp_.Write("proj/bin/a", "two"));
  ASSERT_EQ(Generate().text(), "");
  EXPECT_NE(
      env_->Content("/fake/out/lib/zdialapp.js").find(MD5Hex("two").value()),
      std::string::npos);
}

// Stat alone can't tell a settled tree without knowing which build wrote
// it, nor a schema changed so shortly before the record that it could
// change again with the same size and times (then its bytes are read).
TEST_F(PassTest, WhatCantBeToldSettledTakesTheWholePass) {
  const std::vector<std::pair<const char*, std::function<void(PassTest&)>>>
      cases = {
          {"unknown build", [](PassTest& t) { t.build_.clear(); }},
          {"schemas written just now",
           [](PassTest& t) {
             timespec now;
             clock_gettime(CLOCK_REALTIME, &now);
             t.env_->now_ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
           }},
      };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    SetUp();
    build_ = "this build";
    change(*this);
    ASSERT_EQ(Generate().text(), "");
    const std::string users = Schema("api/users.proto");
    Result<FileInfo> was = NewPosixEnv()->StatFollow(users);
    ASSERT_TRUE(was.ok());
    ASSERT_TRUE(tmp_.Write("proj/api/users.proto", "not a schema"));
    env_->frozen[users] = was.value();
    EXPECT_NE(Generate().text(), "");
  }
}

// Each row changes one thing between two runs; the second run compiles
// exactly the listed schemas (and looks the plugin up only when told).
TEST_F(PassTest, WhatCompilesAgain) {
  struct Case {
    const char* what;
    std::function<void(PassTest&)> change;
    Strings compiled;
    size_t lookups = 0;
    bool force = false;
  };
  const std::vector<Case> cases = {
      {"an entry's schema",
       [](PassTest& t) {
         ASSERT_TRUE(t.tmp_.Write("proj/api/plain.proto",
                                  std::string(kPlain) + "message Q {}\n"));
       },
       {"plain.proto"}},
      {"a schema rewritten with the same bytes",
       [](PassTest& t) {
         ASSERT_TRUE(t.tmp_.Write("proj/api/plain.proto", kPlain));
       },
       {}},
      {"a shared import: it, once, and everything importing it",
       [](PassTest& t) {
         ASSERT_TRUE(t.tmp_.Write("proj/api/types.proto",
                                  std::string(kTypes) + "message Cents {}\n"));
       },
       {"types.proto", "billing.proto", "users.proto"}},
      {"the set of imports",
       [](PassTest& t) {
         ASSERT_TRUE(t.tmp_.Write(
             "proj/api/plain.proto",
             "syntax = \"proto3\";\npackage plain;\nimport \"types.proto\";\n"
             "message P {}\n"));
       },
       {"plain.proto"}},
      {"protoc's bytes",
       [](PassTest& t) { t.env_->Put("/fake/tools/protoc", "protoc 3.12.5"); },
       {"types.proto", "billing.proto", "users.proto", "plain.proto"}},
      {"the plugin's package",
       [](PassTest& t) {
         t.env_->Put("/fake/package.json", "{\"version\": \"0.15.1\"}");
       },
       {"types.proto", "billing.proto", "users.proto", "plain.proto"}},
      {"another plugin on PATH",
       [](PassTest& t) {
         t.env_->env_vars["PATH"] = "/fake/bin:/fake/tools";
         t.env_->Put("/fake/bin/protoc-gen-ts", "other plugin");
         t.env_->lookup_answer = "/fake/bin/protoc-gen-ts";
       },
       {"types.proto", "billing.proto", "users.proto", "plain.proto"}},
      {"a plugin in the project's node_modules/.bin, nearer than PATH's",
       [](PassTest& t) {
         ASSERT_TRUE(t.tmp_.Write("proj/node_modules/.bin/protoc-gen-ts",
                                  "project's plugin"));
       },
       {"types.proto", "billing.proto", "users.proto", "plain.proto"}},
      {"no plugin where the rule looks: npx answers",
       [](PassTest& t) {
         t.env_->Erase("/fake/tools/protoc-gen-ts");
         t.env_->Put("/fake/npx-only/protoc-gen-ts", "plugin");
         t.env_->lookup_answer = "/fake/npx-only/protoc-gen-ts";
       },
       {"types.proto", "billing.proto", "users.proto", "plain.proto"},
       1},
      {"PATH changed, same plugin: nothing compiles",
       [](PassTest& t) { t.env_->env_vars["PATH"] = "/fake/tools:/fake/more"; },
       {}},
      {"npm's settings changed, same plugin",
       [](PassTest& t) { t.env_->env_vars["npm_config_prefix"] = "/x"; },
       {}},
      {"an output deleted",
       [](PassTest& t) { t.env_->Erase("/fake/out/lib/users/users_pb.js"); },
       {"users.proto"}},
      {"an output edited by hand",
       [](PassTest& t) {
         t.env_->Put("/fake/out/lib/_shared/types_pb.d.ts", "edited");
       },
       {"types.proto"}},
      {"index.js edited by hand: written again, nothing compiles",
       [](PassTest& t) {
         t.env_->Put("/fake/out/lib/users/index.js", "edited");
       },
       {}},
      {"a forwarding module deleted: written again, nothing compiles",
       [](PassTest& t) { t.env_->Erase("/fake/out/lib/users/types_pb.js"); },
       {}},
      {"the remembered state damaged",
       [](PassTest& t) {
         std::string s = t.env_->Content("/fake/out/lib/.quavengen-state");
         t.env_->Put("/fake/out/lib/.quavengen-state",
                     s.substr(0, s.size() / 2));
       },
       {"types.proto", "billing.proto", "users.proto", "plain.proto"}},
      {"-force",
       [](PassTest&) {},
       {"types.proto", "billing.proto", "users.proto", "plain.proto"},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(Generate().text(), "");
    c.change(*this);
    GenerateOptions o;
    o.force = c.force;
    ASSERT_EQ(Generate(o).text(), "");
    EXPECT_EQ(Compiled(), c.compiled);
    EXPECT_EQ(env_->Logged("lookup").size(), c.lookups);
    // Whatever ran, the tree is what a cold run writes.
    std::map<std::string, std::string> incremental;
    for (const std::string& f : env_->Tree("/fake/out")) {
      incremental[f] = env_->Content("/fake/out/" + f);
    }
    GenerateOptions cold;
    cold.out = "/fake/cold";
    ASSERT_EQ(Generate(cold).text(), "");
    std::map<std::string, std::string> fresh;
    for (const std::string& f : env_->Tree("/fake/cold")) {
      fresh[f] = env_->Content("/fake/cold/" + f);
    }
    EXPECT_EQ(incremental, fresh);
  }
}

// Imports first needed in one turn compile in one protoc run; later runs
// give it only those that are out of date.
// -explain tells on stderr why each unit compiles, one line each, and
// nothing for one that is current.
TEST_F(PassTest, ExplainSaysWhyEachUnitCompiles) {
  GenerateOptions explain;
  explain.explain = true;
  ASSERT_EQ(Generate(explain).text(), "");
  EXPECT_EQ(env_->Logged("stderr"),
            (Strings{"quavengen explain: shared/types.proto: no compile of it "
                     "is remembered\n",
                     "quavengen explain: lib/billing: no compile of it is "
                     "remembered\n",
                     "quavengen explain: lib/users: no compile of it is "
                     "remembered\n",
                     "quavengen explain: lib/plain: no compile of it is "
                     "remembered\n"}));
  const std::string out = "/fake/out/lib/plain/plain_pb.js";
  env_->Put(out, "edited");
  ASSERT_TRUE(tmp_.Write("proj/api/users.proto",
                         std::string(kUsers) + "message More {}\n"));
  ASSERT_EQ(Generate(explain).text(), "");
  EXPECT_EQ(env_->Logged("stderr"),
            (Strings{"quavengen explain: lib/users: its command line, "
                     "toolchain or schemas changed\n",
                     "quavengen explain: lib/plain: output plain/plain_pb.js "
                     "changed since it was written\n"}));
  env_->Erase(out);
  ASSERT_EQ(Generate(explain).text(), "");
  EXPECT_EQ(env_->Logged("stderr"),
            Strings{"quavengen explain: lib/plain: output plain/plain_pb.js "
                    "is gone\n"});
  explain.force = true;
  ASSERT_EQ(Generate(explain).text(), "");
  EXPECT_EQ(env_->Logged("stderr").size(), 4u);
  EXPECT_EQ(env_->Logged("stderr")[0],
            "quavengen explain: shared/types.proto: -force\n");
  // Without it, nothing is told.
  env_->Erase(out);
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("stderr"), Strings{});
  EXPECT_EQ(Compiled(), Strings{"plain.proto"});
}

TEST_F(PassTest, OneRunForATurnsImportsAndOnlyWhatChanged) {
  ASSERT_TRUE(WriteTwoImports());
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "api/both.proto"}]})"));
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("run"),
            (Strings{"a.proto", "b.proto", Schema("api/both.proto")}));
  EXPECT_EQ(env_->Content("/fake/out/lib/_shared/b_pb.js"),
            "compiled b.proto v1");
  ASSERT_TRUE(tmp_.Write("proj/api/b.proto",
                         "syntax = \"proto3\";\npackage b;\nmessage B {}\n"
                         "message C {}\n"));
  env_->compiled_text = "v2";
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("run"),
            (Strings{"b.proto", Schema("api/both.proto")}));
  EXPECT_EQ(env_->Content("/fake/out/lib/_shared/a_pb.js"),
            "compiled a.proto v1");
  EXPECT_EQ(env_->Content("/fake/out/lib/_shared/b_pb.js"),
            "compiled b.proto v2");
}

TEST_F(PassTest, StaleOutputsGoWhileTheyAreOurs) {
  ASSERT_EQ(Generate().text(), "");
  env_->Put("/fake/out/lib/plain/notes.txt", "the user's");
  env_->Put("/fake/out/lib/users/users_pb.d.ts", "edited by hand");
  // plain is renamed, users dropped.
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", R"({"protos": [
      {"path": "api/billing.proto", "lib": "billing"},
      {"path": "api/plain.proto", "lib": "renamed"}]})"));
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(Compiled(), Strings{"plain.proto"});
  const Strings tree = env_->Tree("/fake/out/lib");
  auto has = [&](const std::string& f) {
    return std::find(tree.begin(), tree.end(), f) != tree.end();
  };
  EXPECT_TRUE(has("renamed/plain_pb.js"));
  EXPECT_FALSE(has("plain/plain_pb.js"));
  EXPECT_FALSE(has("plain/index.js"));
  EXPECT_TRUE(has("plain/notes.txt"));
  EXPECT_FALSE(has("users/users_pb.js"));
  EXPECT_TRUE(has("users/users_pb.d.ts"));
  EXPECT_TRUE(has("_shared/types_pb.js"));  // billing still needs it
  EXPECT_EQ(env_->Logged("stderr"),
            (Strings{"warning: kept lib/users/users_pb.d.ts: it changed "
                     "after quavengen wrote it\n",
                     "warning: kept lib/plain/notes.txt: quavengen did not "
                     "write it\n"}));
  // A failed run removes nothing.
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", R"({"protos": [
      {"path": "api/plain.proto", "lib": "renamed"}]})"));
  env_->compiler = [](const Strings&) { return Error("exit status 1"); };
  env_->Erase("/fake/out/lib/renamed/plain_pb.js");
  EXPECT_EQ(Generate().text(), "exit status 1");
  EXPECT_EQ(env_->Logged("remove"), Strings{});
}

// What keeps the tidying up from finishing is told, not dropped: the run
// stands, the next one is not taken as settled and tries again.
TEST_F(PassTest, TidyingErrorsAreToldAndTriedAgain) {
  ASSERT_EQ(Generate().text(), "");
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", R"({"protos": [
      {"path": "api/billing.proto", "lib": "billing"},
      {"path": "api/plain.proto"}]})"));
  env_->FailNext("rmdir", "lib/users",
                 "remove /fake/out/lib/users: permission denied");
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(
      env_->Logged("stderr"),
      Strings{"warning: remove /fake/out/lib/users: permission denied\n"});
  EXPECT_TRUE(env_->HasDir("/fake/out/lib/users"));
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("stderr"), Strings{});
  EXPECT_EQ(env_->Logged("rmdir"), Strings{"/fake/out/lib/users"});
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->log, Strings{});  // settled

  // A directory that can't be listed, when naming what keeps it.
  env_->Put("/fake/out/lib/plain/notes.txt", "the user's");
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", R"({"protos": [
      {"path": "api/billing.proto", "lib": "billing"}]})"));
  env_->FailNext("list", "lib/plain",
                 "open /fake/out/lib/plain: permission denied");
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Logged("stderr"),
            Strings{"warning: open /fake/out/lib/plain: permission denied\n"});
  EXPECT_EQ(DecodeState(env_->Content(names::StateFile("/fake/out/lib")),
                        env_->state_key)
                .settled,
            SettledRun{});
  ASSERT_EQ(Generate().text(), "");
  // The whole pass: it finds nothing to do but remember.
  EXPECT_EQ(env_->log, Strings{"write /fake/out/lib/.quavengen-state"});
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->log, Strings{});
}

TEST_F(PassTest, PackageJsonOnlyWhenAbsent) {
  env_->Put("/fake/out/lib/package.json", "{\"type\": \"module\"}");
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Content("/fake/out/lib/package.json"),
            "{\"type\": \"module\"}");
  env_->Erase("/fake/out/lib/package.json");
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(env_->Content("/fake/out/lib/package.json"), "{}");
}

// Programs are hashed after every turn, each once, in app order; the first
// that can't be read stops the run before the registry is written.
TEST_F(PassTest, AProgramThatCantBeReadKeepsTheOldRegistry) {
  ASSERT_TRUE(tmp_.Write("proj/bin/a", "abc"));
  ASSERT_EQ(Generate().text(), "");
  const std::string registry = env_->Content("/fake/out/lib/zdialapp.js");
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", R"({
      "protos": [{"path": "api/plain.proto"}],
      "implementors": {"a": "bin/a", "b": "bin/gone", "c": "bin/a"}})"));
  EXPECT_EQ(Generate().text(), "open " + tmp_.path() +
                                   "/proj/bin/gone: no such file or directory");
  EXPECT_EQ(env_->Content("/fake/out/lib/zdialapp.js"), registry);
  // Only the state, which no longer says the tree is settled.
  EXPECT_EQ(env_->Logged("write"), Strings{"/fake/out/lib/.quavengen-state"});
  EXPECT_EQ(DecodeState(env_->Content("/fake/out/lib/.quavengen-state"),
                        env_->state_key)
                .settled,
            SettledRun{});
}

TEST_F(PassTest, WriteErrorsAreHandedUpUnchanged) {
  env_->FailNext("write", "users/index.js",
                 "write /fake/out/lib/users/index.js: no space left on device");
  EXPECT_EQ(Generate().text(),
            "write /fake/out/lib/users/index.js: no space left on device");
  EXPECT_FALSE(env_->Has("/fake/out/lib/zdialapp.js"));
  EXPECT_TRUE(env_->Has("/fake/out/lib/billing/index.js"));
}

// A schema changed while it compiled: what the compile read is unknown, so
// the unit is not remembered as compiled and the next run compiles it,
// even when the schema is back to what the parse read by then.
// With three jobs the fake's children end last first; what the run shows
// and writes is what it is one at a time.
TEST_F(PassTest, ChildrenFinishingOutOfOrderShowInIndexOrder) {
  env_->compiler_says = {{"types.proto", "types: note\n"},
                         {"billing.proto", "billing: note\n"},
                         {"users.proto", "users: note\n"},
                         {"plain.proto", "plain: note\n"}};
  Strings ended;
  env_->compiler = [&](const Strings& args) {
    ended.push_back(args.back().substr(args.back().rfind('/') + 1));
    return env_->CompileAsProtoc(args);
  };
  auto tree = [this](const std::string& out) {
    std::map<std::string, std::string> files;
    for (const std::string& f : env_->Tree(out)) {
      files[f] = env_->Content(out + "/" + f);
    }
    return files;
  };
  GenerateOptions serial;
  serial.out = "/fake/serial";
  ASSERT_EQ(Generate(serial).text(), "");
  const std::string transcript = env_->transcript;
  const std::string shown = env_->stdout_text;
  ASSERT_EQ(ended, (Strings{"types.proto", "billing.proto", "users.proto",
                            "plain.proto"}));

  ended.clear();
  env_->transcript.clear();
  GenerateOptions parallel;
  parallel.out = "/fake/parallel";
  parallel.jobs = 3;
  ASSERT_EQ(Generate(parallel).text(), "");
  EXPECT_NE(ended, (Strings{"types.proto", "billing.proto", "users.proto",
                            "plain.proto"}));
  EXPECT_EQ(env_->transcript, transcript);
  EXPECT_EQ(env_->stdout_text, shown);
  EXPECT_EQ(tree("/fake/parallel"), tree("/fake/serial"));
}

// An interrupt while users.proto compiles stops the run; the state it
// leaves remembers what finished before, so the next run compiles only the
// rest.
TEST_F(PassTest, AnInterruptRemembersWhatFinished) {
  env_->compiler = [this](const Strings& args) {
    if (args.back().ends_with("users.proto")) {
      env_->interrupt = SIGINT;
      return Error("signal: interrupt");
    }
    return env_->CompileAsProtoc(args);
  };
  EXPECT_EQ(Generate().text(),
            "interrupted by signal " + std::to_string(SIGINT));
  EXPECT_EQ(Compiled(),
            (Strings{"types.proto", "billing.proto", "users.proto"}));
  const CompileState state = DecodeState(
      env_->Content(names::StateFile("/fake/out/lib")), env_->state_key);
  Strings units;
  for (const auto& [key, unit] : state.units) units.push_back(key);
  EXPECT_EQ(units, (Strings{"lib/billing", "shared/types.proto"}));
  EXPECT_TRUE(env_->Has("/fake/out/lib/billing/index.js"));
  EXPECT_FALSE(env_->Has("/fake/out/lib/users/index.js"));

  env_->interrupt = 0;
  env_->compiler = [this](const Strings& args) {
    return env_->CompileAsProtoc(args);
  };
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(Compiled(), (Strings{"users.proto", "plain.proto"}));
}

TEST_F(PassTest, ASchemaEditedWhileItCompilesStaysOutOfDate) {
  env_->compiler = [this](const Strings& args) {
    if (args.back().ends_with("plain.proto")) {
      EXPECT_TRUE(tmp_.Write("proj/api/plain.proto",
                             std::string(kPlain) + "message Q {}\n"));
    }
    return env_->CompileAsProtoc(args);
  };
  ASSERT_EQ(Generate().text(), "");
  ASSERT_TRUE(tmp_.Write("proj/api/plain.proto", kPlain));
  env_->compiler = [this](const Strings& args) {
    return env_->CompileAsProtoc(args);
  };
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(Compiled(), Strings{"plain.proto"});
  ASSERT_EQ(Generate().text(), "");
  EXPECT_EQ(Compiled(), Strings{});
}


// The whole generation with every input held in memory: the index, its
// schema, an import found in an include directory and one found from the
// working directory, and the program live only in the fake, under a root
// that names nothing on disk, and the fake looks nothing up on disk. A
// read or write that went around the Env would find nothing there.
TEST(InMemoryPassTest, NoRealFileIsReadOrWritten) {
  const std::string root = "/quavengen-in-memory-test";
  ASSERT_FALSE(std::filesystem::exists(root));
  FakeEnv env(root);
  env.disk = false;
  env.cwd = root + "/proj";
  env.Put(root + "/proj/quaven.index",
          R"({"protos": [{"path": "api/billing.proto", "lib": "billing"}],
              "implementors": {"calc": "bin/calc"}})");
  env.Put(root + "/proj/api/billing.proto",
          "syntax = \"proto3\";\npackage billing;\n"
          "import \"acme/types.proto\";\nimport \"shared/note.proto\";\n"
          "service Billing { rpc Pay(acme.Money) returns (shared.Note); }\n");
  env.Put(root + "/proj/inc/acme/types.proto", kTypes);
  env.Put(root + "/proj/shared/note.proto",
          "syntax = \"proto3\";\npackage shared;\nmessage Note {}\n");
  env.Put(root + "/proj/bin/calc", "calc program");
  env.Put(root + "/tools/protoc", "protoc 3.12.4");
  env.Put(root + "/tools/npx", "npx");
  env.Put(root + "/tools/protoc-gen-ts", "plugin");
  env.lookup_answer = root + "/tools/protoc-gen-ts";
  env.env_vars["PATH"] = root + "/tools";

  Result<Generator> gen = NewGenerator("quaven.index", true, {"inc"}, env);
  ASSERT_TRUE(gen.ok()) << gen.err().text();
  GenerateOptions options;
  options.out = "web";
  options.depfile = "web.d";
  options.inputs = "web.inputs";
  ASSERT_EQ(gen.value().GenerateJS(options).text(), "");

  const std::string p = root + "/proj";
  // The children: no plugin lookup (the rule finds it on PATH), one compile
  // of the schema with both imports, each named as the compiler finds it.
  EXPECT_EQ(env.Logged("lookup").size(), 0u);
  EXPECT_EQ(env.Logged("batch"), Strings{"acme/types.proto shared/note.proto " +
                                         p + "/api/billing.proto"});
  EXPECT_EQ(env.Logged("run"), Strings{});
  // What was written, all of it into the fake.
  EXPECT_EQ(env.Tree(p), (Strings{"api/billing.proto",
                                  "bin/calc",
                                  "inc/acme/types.proto",
                                  "quaven.index",
                                  "shared/note.proto",
                                  "web.d",
                                  "web.inputs",
                                  "web/lib/_shared/acme/types_pb.d.ts",
                                  "web/lib/_shared/acme/types_pb.js",
                                  "web/lib/_shared/acme/types_pb_service.d.ts",
                                  "web/lib/_shared/acme/types_pb_service.js",
                                  "web/lib/_shared/shared/note_pb.d.ts",
                                  "web/lib/_shared/shared/note_pb.js",
                                  "web/lib/_shared/shared/note_pb_service.d.ts",
                                  "web/lib/_shared/shared/note_pb_service.js",
                                  "web/lib/billing/acme/types_pb.d.ts",
                                  "web/lib/billing/acme/types_pb.js",
                                  "web/lib/billing/billing_pb.d.ts",
                                  "web/lib/billing/billing_pb.js",
                                  "web/lib/billing/billing_pb_service.d.ts",
                                  "web/lib/billing/billing_pb_service.js",
                                  "web/lib/billing/index.d.ts",
                                  "web/lib/billing/index.js",
                                  "web/lib/billing/shared/note_pb.d.ts",
                                  "web/lib/billing/shared/note_pb.js",
                                  "web/lib/package.json",
                                  "web/lib/zdialapp.d.ts",
                                  "web/lib/zdialapp.js"}));
  EXPECT_TRUE(env.Has(p + "/web/lib/.quavengen-state"));
  // Every input, the imports found in memory among them.
  const Strings inputs = {p + "/api/billing.proto", p + "/bin/calc",
                          p + "/inc/acme/types.proto", p + "/quaven.index",
                          p + "/shared/note.proto"};
  std::string list, rule = p + "/web/lib/zdialapp.js:";
  for (const std::string& in : inputs) {
    list += (list.empty() ? "[\"" : ",\"") + in + "\"";
    rule += " \\\n  " + in;
  }
  EXPECT_EQ(env.Content(p + "/web.inputs"), list + "]\n");
  EXPECT_EQ(env.Content(p + "/web.d"), rule + "\n");
  EXPECT_NE(env.Content(p + "/web/lib/zdialapp.js")
                .find(MD5Hex("calc program").value()),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace quaven
