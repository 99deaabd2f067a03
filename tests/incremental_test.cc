// Runs one after another into one tree, through the built program with the
// stub npx and protoc: what compiles again, what is left alone, what is
// tidied up, and the depfile as GNU Make and Ninja read it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plan/state_file.h"
#include "run/runner.h"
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

std::string Schema(const std::string& package, const std::string& imports,
                   const std::string& body = "") {
  return quaven::testing::ProtoText(package, imports, body);
}

// A root-named tree under proj/ (also the working directory): two
// libraries share acme/common/types.proto, which imports acme/base.proto.
class IncrementalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Write("log/.keep", ""));
    ASSERT_TRUE(tmp_.Write("proj/acme/base.proto", Schema("acme", "")));
    ASSERT_TRUE(tmp_.Write(
        "proj/acme/common/types.proto",
        Schema("acme.common", "acme/base.proto", "message Money {}\n")));
    ASSERT_TRUE(tmp_.Write(
        "proj/acme/billing/v1/billing.proto",
        Schema("acme.billing.v1", "acme/common/types.proto",
               "service Billing { rpc Pay(acme.common.Money) returns "
               "(acme.common.Money); }\n")));
    ASSERT_TRUE(
        tmp_.Write("proj/acme/users/v1/users.proto",
                   Schema("acme.users.v1", "acme/common/types.proto",
                          "message User { acme.common.Money m = 1; }\n")));
    ASSERT_TRUE(tmp_.Write("proj/bin/app", "program"));
    WriteIndex("billing", "users");
    ASSERT_TRUE(quaven::testing::InstallStubs(
        P("bin"), {"npx", "protoc", "protoc-gen-ts"}));
  }

  void WriteIndex(const std::string& billing_lib,
                  const std::string& users_lib) {
    ASSERT_TRUE(tmp_.Write(
        "proj/quaven.index",
        R"({"protos": [{"path": "acme/billing/v1/billing.proto", "lib": ")" +
            billing_lib +
            R"("}, {"path": "acme/users/v1/users.proto", "lib": ")" +
            users_lib + R"("}], "implementors": {"app": "bin/app"}})"));
  }

  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  RunResult Run(std::vector<std::string> args = {},
                const std::vector<std::string>& env = {},
                quaven::testing::StdoutMode mode =
                    quaven::testing::StdoutMode::kCapture) {
    std::error_code ec;
    fs::remove(P("log/protoc.calls"), ec);
    fs::remove(P("log/npx.calls"), ec);
    RunSpec spec;
    spec.argv = {"quavengen", "-out", out_};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = P("proj");
    spec.env = BaseEnv(spec.cwd);
    spec.env[0] = "PATH=" + P("bin") + ":/usr/bin:/bin";
    spec.env.push_back("STUB_LOG=" + P("log"));
    // The decisions of one step at a time (batches: batch_test.cc).
    spec.env.push_back("QUAVENGEN_NO_BATCH=1");
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    spec.stdout_mode = mode;
    RunResult r = RunBinary(QUAVENGEN_BIN, spec);
    EXPECT_EQ(r.error, "");
    return r;
  }

  // The schemas the protoc runs compiled (their inputs, by last name),
  // sorted: runs may overlap, and one run may compile several.
  std::vector<std::string> Compiled() const {
    std::vector<std::string> inputs;
    std::istringstream in(ReadFile(P("log/protoc.calls")));
    for (std::string line; std::getline(in, line);) {
      if (line != "--" && !line.starts_with("-")) {
        inputs.push_back(line.substr(line.rfind('/') + 1));
      }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
  }

  size_t Lookups() const {
    const std::string calls = ReadFile(P("log/npx.calls"));
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), '\n'));
  }

  // Every file of the output tree with its inode and mtime.
  std::map<std::string, std::pair<ino_t, timespec>> Ids() const {
    std::map<std::string, std::pair<ino_t, timespec>> ids;
    for (const auto& e : fs::recursive_directory_iterator(P("proj/out"))) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ids[e.path().string()] = {st.st_ino, st.st_mtim};
      }
    }
    return ids;
  }

  // Every file below proj/`out`, the state aside, with its bytes.
  std::map<std::string, std::string> Contents(const std::string& out) const {
    std::map<std::string, std::string> files;
    const std::string root = P("proj/" + out);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file() || e.path().filename() == ".quavengen-state") {
        continue;
      }
      files[e.path().string().substr(root.size())] = ReadFile(e.path());
    }
    return files;
  }

  std::string out_ = "out";  // -out
  TempDir tmp_;
};

bool SameIds(const std::map<std::string, std::pair<ino_t, timespec>>& a,
             const std::map<std::string, std::pair<ino_t, timespec>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [p, id] : a) {
    auto it = b.find(p);
    if (it == b.end() || it->second.first != id.first ||
        it->second.second.tv_sec != id.second.tv_sec ||
        it->second.second.tv_nsec != id.second.tv_nsec) {
      return false;
    }
  }
  return true;
}

TEST_F(IncrementalTest, SharedSchemasCompileOnceAndUnchangedRunsDoNothing) {
  RunResult cold = Run();
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  // The plugin is on PATH, where the lookup rule finds it: npx is not run.
  EXPECT_EQ(Lookups(), 0u);
  EXPECT_EQ(Compiled(),
            (std::vector<std::string>{"base.proto", "billing.proto",
                                      "types.proto", "users.proto"}));
  // Both libraries reach the one compiled copy where their modules require
  // it.
  for (const char* lib : {"billing", "users"}) {
    EXPECT_EQ(ReadFile(P("proj/out/lib/") + lib + "/acme/common/types_pb.js"),
              "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
              "module.exports = "
              "require(\"../../../_shared/acme/common/types_pb.js\");\n");
  }
  // (The stub writes its modules after the input's last name.)
  EXPECT_TRUE(fs::exists(P("proj/out/lib/_shared/types_pb.js")));

  const auto ids = Ids();
  RunResult again = Run();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out,
            "Generating acme.billing.v1 billing\n"
            "Generating acme.users.v1 users\n");
  EXPECT_EQ(Lookups(), 0u);
  EXPECT_EQ(Compiled(), std::vector<std::string>{});
  EXPECT_TRUE(SameIds(Ids(), ids));

  // Touching a schema without changing it compiles nothing either; only
  // the state takes the schema's new stamp.
  ASSERT_TRUE(tmp_.Write("proj/acme/base.proto", Schema("acme", "")));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Compiled(), std::vector<std::string>{});
  auto touched = Ids();
  auto untouched = ids;
  touched.erase(P("proj/out/lib/.quavengen-state"));
  untouched.erase(P("proj/out/lib/.quavengen-state"));
  EXPECT_TRUE(SameIds(touched, untouched));

  // An edit deep down compiles it and what imports it, each once.
  ASSERT_TRUE(tmp_.Write("proj/acme/base.proto",
                         Schema("acme", "", "message Id {}\n")));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Lookups(), 0u);
  EXPECT_EQ(Compiled(),
            (std::vector<std::string>{"base.proto", "billing.proto",
                                      "types.proto", "users.proto"}));
  ASSERT_TRUE(
      tmp_.Write("proj/acme/users/v1/users.proto",
                 Schema("acme.users.v1", "acme/common/types.proto",
                        "message User { acme.common.Money m = 2; }\n")));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Compiled(), std::vector<std::string>{"users.proto"});

  // A permission changes index.js alone.
  const auto before = Ids();
  ASSERT_TRUE(tmp_.Write(
      "proj/quaven.index",
      R"({"protos": [{"path": "acme/billing/v1/billing.proto", "lib": "billing",
                      "permissions": ["pay"]},
                     {"path": "acme/users/v1/users.proto", "lib": "users"}],
          "implementors": {"app": "bin/app"}})"));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Compiled(), std::vector<std::string>{});
  const auto after = Ids();
  for (const auto& [p, id] : after) {
    const bool changed = !SameIds({{p, id}}, {{p, before.at(p)}});
    EXPECT_EQ(changed, p == P("proj/out/lib/billing/index.js") ||
                           p == P("proj/out/lib/.quavengen-state"))
        << p;
  }

  // -force compiles everything again, still without npx.
  ASSERT_EQ(Run({"-force"}).exit_code, 0);
  EXPECT_EQ(Lookups(), 0u);
  EXPECT_EQ(Compiled().size(), 4u);
}

// One edit after another, with each compiler: every run's output, exit
// status and files are a cold run's over the same inputs, whichever
// entries it parsed again and whichever it took from the last run.
TEST_F(IncrementalTest, EachEditLeavesWhatAColdRunLeaves) {
  const std::string users_index =
      R"({"protos": [{"path": "acme/users/v1/users.proto", "lib": "users",
                      "permissions": ["read"]},
                     {"path": "acme/billing/v1/billing.proto", "lib": "billing"}],
          "implementors": {"app": "bin/app"}})";
  const std::string billing_text = ReadFile(P("proj/acme/billing/v1/billing.proto"));
  const struct {
    const char* what;
    std::function<void()> change;
  } edits[] = {
      {"a leaf",
       [&] {
         ASSERT_TRUE(tmp_.Write(
             "proj/acme/users/v1/users.proto",
             Schema("acme.users.v1", "acme/common/types.proto",
                    "message User { acme.common.Money m = 2; }\n")));
       }},
      {"an import two levels down",
       [&] {
         ASSERT_TRUE(tmp_.Write("proj/acme/base.proto",
                                Schema("acme", "", "message Id {}\n")));
       }},
      {"a file that shadows an import, in the entry's directory",
       [&] {
         ASSERT_TRUE(tmp_.Write(
             "proj/acme/billing/v1/acme/base.proto",
             Schema("acme", "", "message Id {}\nmessage Other {}\n")));
       }},
      {"the shadowing file gone",
       [&] { fs::remove(P("proj/acme/billing/v1/acme/base.proto")); }},
      {"the index reordered, a permission added",
       [&] { ASSERT_TRUE(tmp_.Write("proj/quaven.index", users_index)); }},
      {"a schema broken",
       [&] {
         ASSERT_TRUE(tmp_.Write("proj/acme/billing/v1/billing.proto",
                                "syntax = \"proto3\"; x"));
       }},
      {"and mended",
       [&] {
         ASSERT_TRUE(
             tmp_.Write("proj/acme/billing/v1/billing.proto", billing_text));
       }},
  };
  // types.proto imports base.proto and uses nothing of it: both compilers
  // warn of it in billing's turn (the stub protoc as protoc does).
  const std::vector<std::string> warn = {"STUB_PROTOC_WARN_ON=types.proto"};
  const auto merged = quaven::testing::StdoutMode::kMerged;
  // The stub protoc's line on stdout tells a compile ran, which a run that
  // keeps the unit doesn't.
  auto without_ran = [](const std::string& text) {
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line != "protoc ran") lines += line + "\n";
    }
    return lines;
  };
  for (const bool builtin : {false, true}) {
    SCOPED_TRACE(builtin ? "builtin" : "protoc");
    std::vector<std::string> args;
    if (builtin) args = {"-compiler", "builtin"};
    WriteIndex("billing", "users");
    ASSERT_TRUE(tmp_.Write("proj/acme/billing/v1/billing.proto", billing_text));
    fs::remove_all(P("proj/out"));
    const RunResult first = Run(args, warn, merged);
    ASSERT_EQ(first.exit_code, 0);
    ASSERT_NE(first.out.find("types.proto:"), std::string::npos) << first.out;
    for (const auto& edit : edits) {
      SCOPED_TRACE(edit.what);
      edit.change();
      out_ = "out";
      const RunResult incremental = Run(args, warn, merged);
      // Nothing moved since: the settled run's lines.
      const RunResult settled = Run(args, warn, merged);
      fs::remove_all(P("proj/cold"));
      out_ = "cold";
      const RunResult cold = Run(args, warn, merged);
      out_ = "out";
      EXPECT_EQ(incremental.exit_code, cold.exit_code);
      EXPECT_EQ(settled.exit_code, cold.exit_code);
      // Every line, stdout and stderr as they come, a kept unit's warnings
      // at their place among the progress lines.
      EXPECT_EQ(without_ran(incremental.out), without_ran(cold.out));
      EXPECT_EQ(without_ran(settled.out), without_ran(cold.out));
      // A failed run leaves the last tree; a cold one made none.
      if (cold.exit_code == 0) {
        EXPECT_EQ(Contents("out"), Contents("cold"));
      }
    }
  }
}

// Units compiled in one protoc run print as that run does: an edit to one
// of them compiles them all again when another warns, so that its warning
// shows where a cold run shows it; with each compiler.
TEST_F(IncrementalTest, AStepPartlyOutOfDateShowsItsOtherUnitsWarnings) {
  ASSERT_TRUE(tmp_.Write("proj/acme/extra.proto", Schema("acme.extra", "")));
  ASSERT_TRUE(tmp_.Write(
      "proj/acme/billing/v1/billing.proto",
      Schema("acme.billing.v1", "acme/common/types.proto acme/extra.proto",
             "service Billing { rpc Pay(acme.common.Money) returns "
             "(acme.common.Money); }\n")));
  const std::vector<std::string> warn = {"STUB_PROTOC_WARN_ON=types.proto"};
  const auto merged = quaven::testing::StdoutMode::kMerged;
  auto without_ran = [](const std::string& text) {
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line != "protoc ran") lines += line + "\n";
    }
    return lines;
  };
  for (const bool builtin : {false, true}) {
    SCOPED_TRACE(builtin ? "builtin" : "protoc");
    std::vector<std::string> args;
    if (builtin) args = {"-compiler", "builtin"};
    fs::remove_all(P("proj/out"));
    ASSERT_TRUE(tmp_.Write("proj/acme/extra.proto", Schema("acme.extra", "")));
    ASSERT_EQ(Run(args, warn, merged).exit_code, 0);
    ASSERT_TRUE(tmp_.Write("proj/acme/extra.proto",
                           Schema("acme.extra", "", "message More {}\n")));
    const RunResult incremental = Run(args, warn, merged);
    if (!builtin) {
      EXPECT_EQ(Compiled(),
                (std::vector<std::string>{"base.proto", "billing.proto",
                                          "extra.proto", "types.proto"}));
    }
    fs::remove_all(P("proj/cold"));
    out_ = "cold";
    const RunResult cold = Run(args, warn, merged);
    out_ = "out";
    ASSERT_EQ(cold.exit_code, 0);
    EXPECT_EQ(incremental.exit_code, 0);
    ASSERT_NE(cold.out.find("types.proto:"), std::string::npos) << cold.out;
    EXPECT_EQ(without_ran(incremental.out), without_ran(cold.out));
    EXPECT_EQ(Contents("out"), Contents("cold"));
  }
}

// A settled run writes nothing, the state included: the run after the one
// that recorded the tree leaves the state's file as it was. Also when
// <out>/lib is a link to the tree, which the user may make it.
TEST_F(IncrementalTest, ASettledTreeAlsoBehindALinkedLibraryRoot) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "lib a link" : "lib a directory");
    fs::remove_all(P("proj/out"));
    fs::remove_all(P("proj/real-lib"));
    if (linked) {
      fs::create_directories(P("proj/real-lib"));
      fs::create_directories(P("proj/out"));
      fs::create_directory_symlink(P("proj/real-lib"), P("proj/out/lib"));
    }
    ASSERT_EQ(Run().exit_code, 0);
    const std::string state = P("proj/out/lib/.quavengen-state");
    const std::string key = ReadFile(P("proj/.cache/quavengen/state-key"));
    EXPECT_NE(DecodeState(ReadFile(state), key).settled.key, "");
    struct stat before, after;
    ASSERT_EQ(stat(state.c_str(), &before), 0);
    RunResult r = Run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Generating acme.billing.v1 billing\n"
              "Generating acme.users.v1 users\n");
    ASSERT_EQ(stat(state.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // Pointed elsewhere, it is another tree: the whole pass, which compiles
    // what is missing there.
    if (linked) {
      fs::rename(P("proj/real-lib"), P("proj/moved-lib"));
      fs::create_directories(P("proj/real-lib"));
      ASSERT_EQ(Run().exit_code, 0);
      EXPECT_EQ(Compiled().size(), 4u);
      fs::remove_all(P("proj/moved-lib"));
    }
  }
}

TEST_F(IncrementalTest, DamagedStateCompilesEverythingWithoutAnError) {
  ASSERT_EQ(Run().exit_code, 0);
  const std::string state = P("proj/out/lib/.quavengen-state");
  const std::string good = ReadFile(state);
  for (const std::string& bad :
       {good.substr(0, good.size() / 2), std::string("\0\xff garbage", 10),
        std::string("quavengen state 999\n"), std::string()}) {
    ASSERT_TRUE(tmp_.Write("proj/out/lib/.quavengen-state", bad));
    RunResult r = Run();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Compiled().size(), 4u);
  }
  // A directory in its place can't be read or replaced: the run says so.
  fs::remove(state);
  fs::create_directories(state);
  RunResult r = Run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "panic: open " + state + ": is a directory\n");
}

TEST_F(IncrementalTest, ARenamedLibraryGoesAndTheUsersFilesStay) {
  ASSERT_EQ(Run().exit_code, 0);
  ASSERT_TRUE(tmp_.Write("proj/out/lib/users/NOTES.md", "mine"));
  WriteIndex("billing", "people");
  RunResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Compiled(), std::vector<std::string>{"users.proto"});
  EXPECT_EQ(r.err,
            "warning: kept lib/users/NOTES.md: quavengen did not "
            "write it\n");
  EXPECT_EQ(tmp_.List("proj/out/lib/users"),
            std::vector<std::string>{"NOTES.md"});
  EXPECT_TRUE(fs::exists(P("proj/out/lib/people/index.js")));
  // Dropping a library removes every directory that empties.
  ASSERT_TRUE(fs::exists(P("proj/out/lib/people/acme/common/types_pb.js")));
  ASSERT_TRUE(tmp_.Write(
      "proj/quaven.index",
      R"({"protos": [{"path": "acme/billing/v1/billing.proto", "lib": "billing"}]})"));
  r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tmp_.List("proj/out/lib"),
            (std::vector<std::string>{".quavengen-state", "_shared", "billing",
                                      "package.json", "users", "zdialapp.d.ts",
                                      "zdialapp.js"}));
}

// The depfile names every input, imports two levels down and programs
// included, and both readers take it back; the paths hold a space, '#'
// and '$'.
TEST_F(IncrementalTest, DepfileAsMakeAndNinjaReadIt) {
  Result<std::string> make = LookPath("make");
  Result<std::string> ninja = LookPath("ninja");
  if (!make.ok() || !ninja.ok()) GTEST_SKIP() << "make or ninja is missing";
  ASSERT_TRUE(tmp_.Write("proj/bin/my app #1 $x", "program"));
  ASSERT_TRUE(tmp_.Write(
      "proj/quaven.index",
      R"({"protos": [{"path": "acme/billing/v1/billing.proto", "lib": "billing"}],
          "implementors": {"app": "bin/my app #1 $x"}})"));
  // Ninja runs the generator with the depfile; its log then holds the list.
  const std::string q = QUAVENGEN_BIN;
  ASSERT_TRUE(tmp_.Write("proj/build.ninja",
                         "rule gen\n"
                         "  command = " +
                             q +
                             " -out out -depfile out.d\n"
                             "  depfile = out.d\n"
                             "  deps = gcc\n"
                             "build " +
                             P("proj/out/lib/zdialapp.js") + ": gen\n"));
  RunSpec spec;
  spec.cwd = P("proj");
  spec.env = BaseEnv(spec.cwd);
  spec.env[0] = "PATH=" + P("bin") + ":/usr/bin:/bin";
  spec.env.push_back("STUB_LOG=" + P("log"));
  spec.env.push_back("QUAVENGEN_NO_BATCH=1");  // one step at a time
  spec.argv = {"ninja"};
  RunResult built = RunBinary(ninja.value(), spec);
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  spec.argv = {"ninja", "-t", "deps"};
  RunResult deps = RunBinary(ninja.value(), spec);
  std::vector<std::string> read;
  std::istringstream lines(deps.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("    ")) read.push_back(line.substr(4));
  }
  const std::vector<std::string> want = {
      P("proj/acme/base.proto"), P("proj/acme/billing/v1/billing.proto"),
      P("proj/acme/common/types.proto"), P("proj/bin/my app #1 $x"),
      P("proj/quaven.index")};
  EXPECT_EQ(read, want);
  // A second ninja has nothing to do; editing an import runs it again.
  spec.argv = {"ninja", "-n", "-d", "explain"};
  RunResult idle = RunBinary(ninja.value(), spec);
  EXPECT_NE(idle.out.find("no work to do"), std::string::npos) << idle.out;
  ASSERT_TRUE(tmp_.Write("proj/acme/base.proto",
                         Schema("acme", "", "message Edited {}\n")));
  struct timespec later[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  later[0].tv_sec = later[1].tv_sec = time(nullptr) + 5;
  later[0].tv_nsec = later[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, P("proj/acme/base.proto").c_str(), later, 0),
            0);
  RunResult rerun = RunBinary(ninja.value(), spec);
  EXPECT_EQ(rerun.out.find("no work to do"), std::string::npos) << rerun.out;

  // Make reads the same file: out of date as soon as one input is newer.
  ASSERT_EQ(Run({"-depfile", "out.mk"}).exit_code, 0);
  ASSERT_TRUE(tmp_.Write(
      "proj/Makefile",
      "include out.mk\n" + P("proj/out/lib/zdialapp.js") + ":\n\t@true\n"));
  auto set_time = [](const std::string& p, time_t t) {
    const timespec ts[2] = {{t, 0}, {t, 0}};
    return utimensat(AT_FDCWD, p.c_str(), ts, 0) == 0;
  };
  for (const std::string& p : want) ASSERT_TRUE(set_time(p, 1'700'000'000));
  ASSERT_TRUE(set_time(P("proj/out/lib/zdialapp.js"), 1'700'000'100));
  spec.argv = {"make", "-q", P("proj/out/lib/zdialapp.js")};
  EXPECT_EQ(RunBinary(make.value(), spec).exit_code, 0);
  for (const std::string& p : want) {
    ASSERT_TRUE(set_time(p, 1'700'000'200));
    EXPECT_EQ(RunBinary(make.value(), spec).exit_code, 1) << p;
    ASSERT_TRUE(set_time(p, 1'700'000'000));
  }
}

TEST_F(IncrementalTest, DepfileIsWrittenOnlyBySuccessfulRunsAndWhenChanged) {
  ASSERT_EQ(Run({"-depfile", "deps/out.d"}).exit_code, 0);
  const std::string depfile = P("proj/deps/out.d");
  const std::string text = ReadFile(depfile);
  EXPECT_TRUE(text.starts_with(P("proj/out/lib/zdialapp.js") + ": \\\n"))
      << text;
  struct stat st1, st2;
  ASSERT_EQ(stat(depfile.c_str(), &st1), 0);
  ASSERT_EQ(Run({"-depfile", "deps/out.d"}).exit_code, 0);
  ASSERT_EQ(stat(depfile.c_str(), &st2), 0);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);

  // A failed run leaves it as it was.
  ASSERT_TRUE(tmp_.Write("proj/acme/base.proto", "syntax = \"proto3\"; x"));
  RunResult r = Run({"-depfile", "deps/out.d"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(ReadFile(depfile), text);

  // A path the syntax can't carry ends the run before anything is written.
  ASSERT_TRUE(tmp_.Write("proj/acme/base.proto", Schema("acme", "")));
  ASSERT_TRUE(tmp_.Write("proj/bin/a\nb", "program"));
  ASSERT_TRUE(tmp_.Write(
      "proj/quaven.index",
      R"({"protos": [{"path": "acme/billing/v1/billing.proto", "lib": "other"}],
          "implementors": {"app": "bin/a\nb"}})"));
  r = Run({"-depfile", "deps/out.d"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "panic: depfile: make and ninja can't read \"" +
                       P("proj/bin/a\\nb") + "\" (it holds a control byte)\n");
  EXPECT_FALSE(fs::exists(P("proj/out/lib/other")));
  EXPECT_EQ(ReadFile(depfile), text);
}

// The README's Make and Ninja rules, run for real: after an edit one
// build runs the generator, and the next one has nothing to do, though the
// registry's bytes did not change.
TEST_F(IncrementalTest, MakeAndNinjaSettleAfterOneRebuild) {
  Result<std::string> make = LookPath("make");
  Result<std::string> ninja = LookPath("ninja");
  if (!make.ok() || !ninja.ok()) GTEST_SKIP() << "make or ninja is missing";
  fs::create_symlink(QUAVENGEN_BIN, P("bin/quavengen"));
  ASSERT_TRUE(tmp_.Write("proj/Makefile",
                         "GEN := $(CURDIR)/gen/lib/zdialapp.js\n"
                         "all: $(GEN)\n"
                         "$(GEN):\n"
                         "\tquavengen -out gen -depfile gen.d\n"
                         "-include gen.d\n"));
  ASSERT_TRUE(tmp_.Write("proj/build.ninja",
                         "rule quavengen\n"
                         "  command = quavengen -out gen -depfile gen.d\n"
                         "  depfile = gen.d\n"
                         "  deps = gcc\n"
                         "build " +
                             P("proj/gen/lib/zdialapp.js") + ": quavengen\n"));
  const struct {
    std::string tool;
    std::string idle;  // what it says when there is nothing to do
  } tools[] = {{make.value(), "Nothing to be done"},
               {ninja.value(), "no work to do"}};
  for (const auto& t : tools) {
    SCOPED_TRACE(t.tool);
    fs::remove_all(P("proj/gen"));
    std::error_code ec;
    fs::remove(P("proj/gen.d"), ec);
    RunSpec spec;
    spec.argv = {t.tool};
    spec.cwd = P("proj");
    spec.env = BaseEnv(spec.cwd);
    spec.env[0] = "PATH=" + P("bin") + ":/usr/bin:/bin";
    spec.env.push_back("STUB_LOG=" + P("log"));
    spec.env.push_back("QUAVENGEN_NO_BATCH=1");  // one step at a time
    auto build = [&] {
      fs::remove(P("log/protoc.calls"), ec);
      RunResult r = RunBinary(t.tool, spec);
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      return r.out;
    };
    EXPECT_EQ(build().find(t.idle), std::string::npos);
    EXPECT_NE(build().find(t.idle), std::string::npos);
    // An edit two imports down that leaves zdialapp.js's bytes as they were.
    const std::string registry = ReadFile(P("proj/gen/lib/zdialapp.js"));
    ASSERT_TRUE(tmp_.Write(
        "proj/acme/base.proto",
        Schema("acme", "",
               "message " + std::string(t.tool == make.value() ? "M" : "N") +
                   " {}\n")));
    EXPECT_EQ(build().find(t.idle), std::string::npos);
    EXPECT_EQ(Compiled(),
              (std::vector<std::string>{"base.proto", "billing.proto",
                                        "types.proto", "users.proto"}));
    EXPECT_EQ(ReadFile(P("proj/gen/lib/zdialapp.js")), registry);
    EXPECT_NE(build().find(t.idle), std::string::npos);
    EXPECT_EQ(Compiled(), std::vector<std::string>{});
  }
}

// -inputs lists every file the run read as one JSON array, after a
// success and after a parse that failed two imports down (the file that
// failed included, so a watcher sees its fix); with a path refused before
// any parse, what the index names.
TEST_F(IncrementalTest, InputsListWhatTheRunRead) {
  const std::vector<std::string> all = {P("proj/acme/base.proto"),
                                        P("proj/acme/billing/v1/billing.proto"),
                                        P("proj/acme/common/types.proto"),
                                        P("proj/acme/users/v1/users.proto"),
                                        P("proj/bin/app"),
                                        P("proj/quaven.index")};
  auto json = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& p : list)
      out += (out.empty() ? "[\"" : ",\"") + p + "\"";
    return out + "]\n";
  };
  ASSERT_EQ(Run({"-inputs", "deps/in.json"}).exit_code, 0);
  EXPECT_EQ(ReadFile(P("proj/deps/in.json")), json(all));

  ASSERT_TRUE(tmp_.Write("proj/acme/base.proto", "syntax = \"proto3\"; x"));
  RunResult r = Run({"-inputs", "deps/in.json"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.err.starts_with("panic: acme/base.proto:1:")) << r.err;
  EXPECT_EQ(ReadFile(P("proj/deps/in.json")), json(all));

  ASSERT_TRUE(tmp_.Write("proj/acme/base.proto", Schema("acme", "")));
  r = Run({"-inputs", "deps/in.json", "-I", "in:c"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "panic: -I in:c holds \":\", which protoc reads as a "
            "separator of directories: rename or move it\n");
  EXPECT_EQ(ReadFile(P("proj/deps/in.json")),
            json({P("proj/acme/billing/v1/billing.proto"),
                  P("proj/acme/users/v1/users.proto"), P("proj/bin/app"),
                  P("proj/quaven.index")}));
}

}  // namespace
}  // namespace quaven
