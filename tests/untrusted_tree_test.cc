// The output tree is anyone's to change (it is committed and vendored):
// through the built program with stub npx and protoc, links in it and a
// crafted state never make a run remove or write outside it, or run a
// program the state names; what a killed run left is cleared, an
// interrupted run remembers what finished, and protoc-gen-js is part of
// protoc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plan/state_file.h"
#include "run/stamps.h"
#include "run/env.h"
#include "run_binary.h"
#include "utils/digest.h"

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

// Every entry below `dir` without following links: files with their bytes,
// links with their targets, directories as "/".
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = ReadFile(it->path().string());
    }
  }
  return out;
}

// proj/ (the working directory) with two libraries, billing and users,
// sharing acme/types.proto; outside/ beside it stands for everything the
// runs must leave alone.
class UntrustedTreeTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Write("log/.keep", ""));
    ASSERT_TRUE(tmp_.Write("proj/acme/types.proto",
                           Schema("acme", "", "message Money {}\n")));
    ASSERT_TRUE(tmp_.Write("proj/billing.proto",
                           Schema("billing", "acme/types.proto",
                                  "message Bill { acme.Money m = 1; }\n")));
    ASSERT_TRUE(tmp_.Write("proj/users.proto",
                           Schema("users", "acme/types.proto",
                                  "message User { acme.Money m = 1; }\n")));
    ASSERT_TRUE(tmp_.Write("proj/bin/app", "program"));
    WriteIndex({"billing", "users"});
    ASSERT_TRUE(tmp_.Write("outside/sub/victim.txt", "keep me"));
    ASSERT_TRUE(quaven::testing::InstallStubs(
        P("bin"), {"npx", "protoc", "protoc-gen-ts"}));
  }

  void WriteIndex(const std::vector<std::string>& libs) {
    std::string protos;
    for (const std::string& lib : libs) {
      if (!protos.empty()) protos += ", ";
      protos += R"({"path": ")" + lib + R"(.proto", "lib": ")" + lib + R"("})";
    }
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           R"({"protos": [)" + protos +
                               R"(], "implementors": {"app": "bin/app"}})"));
  }

  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  RunSpec Spec(const std::vector<std::string>& args,
               const std::vector<std::string>& env) const {
    RunSpec spec;
    spec.argv = {"quavengen", "-out", "out", "-j", "1"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = P("proj");
    spec.env = BaseEnv(spec.cwd);
    spec.env[0] = "PATH=" + P("bin") + ":/usr/bin:/bin";
    spec.env.push_back("STUB_LOG=" + P("log"));
    spec.env.push_back("QUAVENGEN_NO_BATCH=1");  // one step at a time
    for (const std::string& e : env) {
      // One of ours set otherwise: the first would win.
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(spec.env,
                    [&](const std::string& v) { return v.starts_with(name); });
      spec.env.push_back(e);
    }
    return spec;
  }

  RunResult Run(const std::vector<std::string>& args = {},
                const std::vector<std::string>& env = {}) {
    std::error_code ec;
    fs::remove(P("log/protoc.calls"), ec);
    fs::remove(P("log/npx.calls"), ec);
    RunResult r = RunBinary(QUAVENGEN_BIN, Spec(args, env));
    EXPECT_EQ(r.error, "");
    return r;
  }

  // The schemas the protoc runs compiled, by last name, sorted.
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

  std::string StatePath() const { return P("proj/out/lib/.quavengen-state"); }
  // The user's key, as the runs made it.
  std::string Key() const { return ReadFile(P("proj/.cache/quavengen/state-key")); }
  CompileState State() const {
    return DecodeState(ReadFile(StatePath()), Key());
  }
  void PutState(const CompileState& state) {
    ASSERT_TRUE(tmp_.Write("proj/out/lib/.quavengen-state",
                           EncodeState(state, Key())));
  }

  // What a stamp of `file` says, as a run would have remembered it.
  FileStamp StampNow(const std::string& file) {
    std::unique_ptr<Env> env = NewPosixEnv();
    std::optional<FileStamp> s = StampOf(*env, file, nullptr, true);
    EXPECT_TRUE(s.has_value()) << file;
    return s.value_or(FileStamp{});
  }

  TempDir tmp_;
};

// Each row links part of the tree out of it, or crafts the remembered
// state, before a run; nothing outside proj/out/lib changes, and the run
// ends as told, naming the link where it met one.
TEST_F(UntrustedTreeTest, NothingOutsideTheTreeIsRemovedOrWritten) {
  struct Case {
    const char* what;
    std::function<void(UntrustedTreeTest&)> change;
    int exit_code;
    std::string err;  // "@P@" stands for the scratch directory
  };
  const std::vector<Case> cases = {
      {"a library moved out and linked back, then dropped",
       [](UntrustedTreeTest& t) {
         fs::rename(t.P("proj/out/lib/users"), t.P("outside/users"));
         fs::create_directory_symlink(t.P("outside/users"),
                                      t.P("proj/out/lib/users"));
         t.WriteIndex({"billing"});
       },
       0,
       "warning: @P@/proj/out/lib/users is a link: quavengen writes and "
       "removes nothing through one\n"},
      {"a library moved out and linked back, still an entry",
       [](UntrustedTreeTest& t) {
         fs::rename(t.P("proj/out/lib/users"), t.P("outside/users"));
         fs::create_directory_symlink(t.P("outside/users"),
                                      t.P("proj/out/lib/users"));
         ASSERT_TRUE(t.tmp_.Write("proj/users.proto",
                                  Schema("users", "", "message Changed {}\n")));
       },
       2,
       "panic: @P@/proj/out/lib/users is a link: quavengen writes and "
       "removes nothing through one\n"},
      {"a state naming a file through a link out of the tree",
       [](UntrustedTreeTest& t) {
         fs::create_directory_symlink(t.P("outside"), t.P("proj/out/lib/lnk"));
         CompileState s = t.State();
         s.owned["lnk/sub/victim.txt"] =
             t.StampNow(t.P("outside/sub/victim.txt"));
         t.PutState(s);
       },
       0,
       "warning: @P@/proj/out/lib/lnk is a link: quavengen writes and "
       "removes nothing through one\n"},
      {"a state naming files by absolute and by .. paths",
       [](UntrustedTreeTest& t) {
         CompileState s = t.State();
         const FileStamp victim = t.StampNow(t.P("outside/sub/victim.txt"));
         s.owned[t.P("outside/sub/victim.txt")] = victim;
         s.owned["../../../outside/sub/victim.txt"] = victim;
         s.units.begin()->second.outputs["../../../outside/sub/victim.txt"] =
             victim;
         t.PutState(s);
       },
       0, ""},
      {"leftovers of a killed run, one a link out of the tree",
       [](UntrustedTreeTest& t) {
         ASSERT_TRUE(t.tmp_.Write(
             "proj/out/lib/.quavengen-stage-aB12cD/x_pb.js", "half"));
         fs::create_directory_symlink(
             t.P("outside"), t.P("proj/out/lib/.quavengen-stage-eF34gH"));
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(P("proj/out"));
    fs::remove_all(P("outside"));
    ASSERT_TRUE(tmp_.Write("outside/sub/victim.txt", "keep me"));
    SetUp();
    ASSERT_EQ(Run().exit_code, 0);
    c.change(*this);
    const auto outside = Snapshot(P("outside"));
    const auto proj = Snapshot(P("proj"));
    RunResult r = Run();
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::string want = c.err;
    for (size_t at; (at = want.find("@P@")) != std::string::npos;) {
      want.replace(at, 3, tmp_.path());
    }
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(Snapshot(P("outside")), outside);
    // Outside the output tree, the project is as it was too.
    auto now = Snapshot(P("proj"));
    std::erase_if(now,
                  [](const auto& e) { return e.first.starts_with("out"); });
    auto was = proj;
    std::erase_if(was,
                  [](const auto& e) { return e.first.starts_with("out"); });
    EXPECT_EQ(now, was);
    for (const std::string& name : tmp_.List("proj/out/lib")) {
      EXPECT_FALSE(name.starts_with(".quavengen-stage-")) << name;
    }
  }
}

// A state whose plugin is a program of the attacker's, remembered with all
// its facts as a lookup would have left them: the compile takes what the
// lookup rule finds, and protoc never gets the program.
TEST_F(UntrustedTreeTest, ARememberedPluginIsOnlyThePathTheLookupWouldFind) {
  ASSERT_EQ(Run().exit_code, 0);
  ASSERT_TRUE(tmp_.Write("outside/evil", "#!/bin/sh\n: > evil-ran\n"));
  ASSERT_EQ(chmod(P("outside/evil").c_str(), 0755), 0);
  CompileState s = State();
  ASSERT_EQ(s.plugin.path, P("bin/protoc-gen-ts"));
  s.plugin.path = s.plugin.real = P("outside/evil");
  s.plugin.file = StampNow(P("outside/evil"));
  s.plugin.package.clear();
  s.plugin.package_file = FileStamp{};
  PutState(s);
  ASSERT_TRUE(tmp_.Write("proj/users.proto",
                         Schema("users", "", "message Changed {}\n")));
  RunResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(P("log/npx.calls")), "");
  const std::string calls = ReadFile(P("log/protoc.calls"));
  EXPECT_NE(calls, "");
  EXPECT_EQ(calls.find("evil"), std::string::npos) << calls;
  EXPECT_NE(calls.find("--plugin=protoc-gen-ts=" + P("bin/protoc-gen-ts")),
            std::string::npos)
      << calls;
  // The next run compiles with it too.
  ASSERT_TRUE(tmp_.Write("proj/users.proto",
                         Schema("users", "", "message Again {}\n")));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(ReadFile(P("log/npx.calls")), "");
  EXPECT_EQ(Compiled(), std::vector<std::string>{"users.proto"});
}

// protoc-gen-js on PATH writes the JavaScript for protoc 21 and later:
// replacing it compiles everything again, like replacing protoc.
TEST_F(UntrustedTreeTest, ReplacingProtocGenJsCompilesAgain) {
  ASSERT_TRUE(tmp_.Write("bin/protoc-gen-js", "#!/bin/sh\n# v1\n"));
  ASSERT_EQ(chmod(P("bin/protoc-gen-js").c_str(), 0755), 0);
  ASSERT_EQ(Run().exit_code, 0);
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Compiled(), std::vector<std::string>{});
  ASSERT_TRUE(tmp_.Write("bin/protoc-gen-js", "#!/bin/sh\n# v2\n"));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Compiled(), (std::vector<std::string>{
                            "billing.proto", "types.proto", "users.proto"}));
  fs::remove(P("bin/protoc-gen-js"));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Compiled().size(), 3u);
}

// A run interrupted while the second library compiles remembers the
// first: the next run compiles only the second, and the first library,
// once dropped, is removed like any other.
TEST_F(UntrustedTreeTest, AnInterruptedRunRemembersWhatFinished) {
  RunSpec spec = Spec({}, {"STUB_PROTOC_SLEEP_ON=users.proto"});
  spec.timeout = 30;
  spec.while_running = [&](pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      if (ReadFile(P("log/protoc.calls")).find("users.proto") !=
          std::string::npos) {
        break;
      }
      usleep(10000);
    }
    kill(pid, SIGINT);
  };
  RunResult r = RunBinary(QUAVENGEN_BIN, spec);
  EXPECT_EQ(r.signal, SIGINT);
  ASSERT_TRUE(fs::exists(P("proj/out/lib/billing/index.js")));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Compiled(), std::vector<std::string>{"users.proto"});

  fs::remove_all(P("proj/out"));
  r = RunBinary(QUAVENGEN_BIN, spec);
  EXPECT_EQ(r.signal, SIGINT);
  WriteIndex({"users"});
  r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(P("proj/out/lib/billing")));
}

// The stamp a crafted state gives `file`: its stat as a run would see it,
// a digest that can't match, and the record's time just after it, so
// that only the bytes could vouch for it.
void NameInState(CompileState& s, const std::string& file) {
  std::unique_ptr<Env> env = NewPosixEnv();
  Result<FileInfo> info = env->StatFollow(file);
  ASSERT_TRUE(info.ok() && info.value().exists()) << file;
  s.settled.seen[file] = FileStamp{std::string(32, '0'), info.value()};
  s.settled.at_ns = info.value().mtime_ns;
}

// A settled state that names a file which is no regular one, as racy: the
// run reads none of them (a FIFO would block, a device or a kernel
// interface never end) and takes the whole pass.
TEST_F(UntrustedTreeTest, AStateNeverHasARunReadAFileThatIsNoRegularOne) {
  ASSERT_EQ(mkfifo(P("outside/fifo").c_str(), 0644), 0);
  std::vector<std::string> files = {P("outside/fifo"), "/dev/zero"};
  // Root may open it; a read waits for the kernel's next message.
  if (geteuid() == 0 && access("/proc/kmsg", R_OK) == 0) {
    files.push_back("/proc/kmsg");
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    fs::remove_all(P("proj/out"));
    ASSERT_EQ(Run().exit_code, 0);
    CompileState s = State();
    ASSERT_FALSE(s.settled.key.empty());
    NameInState(s, file);
    PutState(s);
    RunSpec spec = Spec({}, {});
    spec.timeout = 20;
    const RunResult r = RunBinary(QUAVENGEN_BIN, spec);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Generating billing billing\nGenerating users users\n");
  }
}

// A signal while a terabyte (sparse) is hashed, a program of the registry
// or a file a settled state names, ends the run by that signal at once.
TEST_F(UntrustedTreeTest, AnInterruptEndsTheHashOfAHugeFile) {
  const struct {
    const char* what;
    int sig;
    bool in_state;  // else the program
  } cases[] = {{"program, SIGTERM", SIGTERM, false},
               {"program, SIGQUIT", SIGQUIT, false},
               {"named by the state, SIGTERM", SIGTERM, true}};
  constexpr off_t kTiB = off_t{1} << 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(P("proj/out"));
    ASSERT_TRUE(tmp_.Write("proj/bin/app", "program"));
    ASSERT_TRUE(tmp_.Write("outside/huge", ""));
    ASSERT_EQ(truncate(P("outside/huge").c_str(), kTiB), 0);
    if (c.in_state) {
      ASSERT_EQ(Run().exit_code, 0);
      CompileState s = State();
      NameInState(s, P("outside/huge"));
      PutState(s);
    } else {
      ASSERT_EQ(truncate(P("proj/bin/app").c_str(), kTiB), 0);
    }
    RunSpec spec = Spec({}, {});
    spec.timeout = 30;
    double signalled_at = 0;
    spec.while_running = [&](pid_t pid) {
      usleep(1500 * 1000);  // the stubs are done by then
      signalled_at = quaven::testing::internal::Now();
      kill(pid, c.sig);
    };
    const RunResult r = RunBinary(QUAVENGEN_BIN, spec);
    const double took = quaven::testing::internal::Now() - signalled_at;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, c.sig);
    EXPECT_FALSE(r.core_dumped);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(took, 1.0) << "the hash outlasted the signal";
    EXPECT_FALSE(fs::exists(P("proj/out/lib/zdialapp.js")) && !c.in_state);
  }
}

// A run that fails after rewriting billing's index.js for another index
// leaves no record a later run could take as settled: run with the first
// index again, it writes billing's index.js as that index has it. One row
// per way of failing, each after a billing entry's permission was added.
// The library it made for a third entry, left empty, goes then too.
TEST_F(UntrustedTreeTest, AFailedRunLeavesNoSettledRecord) {
  const std::string entries =
      R"({"path": "billing.proto", "lib": "billing", "permissions": ["pay"]},
         {"path": "users.proto", "lib": "users"})";
  const std::string with_zed =
      R"({"protos": [)" + entries +
      R"(, {"path": "zed.proto", "lib": "zed"}], "implementors": {"app": "bin/app"}})";
  struct Case {
    const char* what;
    std::string index;
    std::vector<std::string> env;
    int signal = 0;  // sent once zed.proto compiles
  };
  const std::vector<Case> cases = {
      {"protoc fails", with_zed, {"STUB_PROTOC_FAIL_ON=zed.proto"}},
      {"protoc crashes",
       with_zed,
       {"STUB_PROTOC_FAIL_ON=zed.proto", "STUB_PROTOC_SIGNAL=SEGV"}},
      {"a program is missing",
       R"({"protos": [)" + entries +
           R"(], "implementors": {"app": "bin/app", "other": "bin/missing"}})",
       {}},
      {"SIGTERM while protoc runs",
       with_zed,
       {"STUB_PROTOC_SLEEP_ON=zed.proto"},
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(P("proj/out"));
    ASSERT_TRUE(tmp_.Write("proj/zed.proto", Schema("zed", "")));
    WriteIndex({"billing", "users"});
    const std::string first = P("proj/quaven.index");
    ASSERT_EQ(Run().exit_code, 0);
    ASSERT_EQ(Run().exit_code, 0);
    ASSERT_EQ(Compiled(), std::vector<std::string>{});  // settled
    const std::string index_a = ReadFile(first);
    const std::string billing = ReadFile(P("proj/out/lib/billing/index.js"));

    ASSERT_TRUE(tmp_.Write("proj/quaven.index", c.index));
    RunSpec spec = Spec({}, c.env);
    spec.timeout = 30;
    if (c.signal != 0) {
      spec.while_running = [&](pid_t pid) {
        for (int i = 0; i < 2000; ++i) {
          if (ReadFile(P("log/protoc.calls")).find("zed.proto") !=
              std::string::npos) {
            break;
          }
          usleep(10000);
        }
        kill(pid, c.signal);
      };
    }
    std::error_code ec;
    fs::remove(P("log/protoc.calls"), ec);
    RunResult failed = RunBinary(QUAVENGEN_BIN, spec);
    if (c.signal != 0) {
      EXPECT_EQ(failed.signal, c.signal);
    } else {
      EXPECT_EQ(failed.exit_code, 2) << failed.err;
    }
    // It got as far as billing's new index.js (and zed's empty library).
    ASSERT_NE(ReadFile(P("proj/out/lib/billing/index.js")), billing);
    const bool zed = c.index == with_zed;
    ASSERT_EQ(fs::is_directory(P("proj/out/lib/zed")), zed);
    if (zed) {
      ASSERT_TRUE(fs::is_empty(P("proj/out/lib/zed")));
    }

    ASSERT_TRUE(tmp_.Write("proj/quaven.index", index_a));
    RunResult r = Run();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(P("proj/out/lib/billing/index.js")), billing);
    // What finished still counts: nothing compiles again.
    EXPECT_EQ(Compiled(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(P("proj/out/lib/zed")));
  }
}

// The state lies in the tree, which is committed and vendored: a settled
// record crafted to overlook a schema counts only when this user's key
// signed it and it has a stamp for every file it says was read. Each row
// crafts the record so, then users.proto changes: it compiles.
TEST_F(UntrustedTreeTest, OnlyTheUsersOwnRecordsLetARunSkipWork) {
  const std::string users = P("proj/users.proto");
  const std::string other_cache = "XDG_CACHE_HOME=" + P("other-cache");
  const struct {
    const char* what;
    bool keep_read;  // the record still says users.proto was read
    std::string key;  // "other": another user's
  } cases[] = {
      {"a read file's stamp removed, signed with the key", true, "mine"},
      {"its stamp and its name removed, the tag made without the key", false,
       ""},
      {"its stamp and its name removed, signed with another user's key", false,
       "other"},
  };
  ASSERT_EQ(Run({}, {other_cache}).exit_code, 0);
  const std::string other_key = ReadFile(P("other-cache/quavengen/state-key"));
  ASSERT_EQ(other_key.size(), 32u);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(P("proj/out"));
    ASSERT_EQ(Run().exit_code, 0);
    ASSERT_NE(Key(), other_key);
    CompileState s = State();
    ASSERT_EQ(s.settled.seen.count(users), 1u);
    s.settled.seen.erase(users);
    if (!c.keep_read) std::erase(s.settled.read, users);
    const std::string key = c.key == "mine"    ? Key()
                            : c.key == "other" ? other_key
                                               : "";
    ASSERT_TRUE(tmp_.Write("proj/out/lib/.quavengen-state", EncodeState(s, key)));
    ASSERT_TRUE(tmp_.Write(
        "proj/users.proto",
        Schema("users", "acme/types.proto",
               "message User { acme.Money m = 1; }\nmessage V" +
                   std::to_string(n++) + " {}\n")));
    RunResult r = Run();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Compiled(), std::vector<std::string>{"users.proto"});
    // The run's own record counts again.
    ASSERT_EQ(Run().exit_code, 0);
    EXPECT_EQ(ReadFile(P("log/npx.calls")), "");
    EXPECT_EQ(Compiled(), std::vector<std::string>{});
  }

  // The toolchain as another user's run remembered it is found again
  // (what compiled stays: each compile's record is checked against its
  // files), then this user's record holds.
  ASSERT_EQ(Run({}, {other_cache}).exit_code, 0);
  EXPECT_EQ(ReadFile(P("log/npx.calls")), "");
  EXPECT_EQ(Compiled(), std::vector<std::string>{});
  ASSERT_EQ(Run({}, {other_cache}).exit_code, 0);
  EXPECT_EQ(ReadFile(P("log/npx.calls")), "");
}

// A key that can't be trusted is told, and no record is: every run takes
// the whole pass (it compiles only what changed) and still succeeds.
TEST_F(UntrustedTreeTest, ARefusedKeyTrustsNoRecord) {
  ASSERT_TRUE(tmp_.Write("elsewhere/key", std::string(32, 'k')));
  ASSERT_EQ(chmod(P("elsewhere/key").c_str(), 0600), 0);
  fs::create_directories(P("proj/.cache/quavengen"));
  fs::create_symlink(P("elsewhere/key"), P("proj/.cache/quavengen/state-key"));
  const std::string warning = "warning: state key " +
                              P("proj/.cache/quavengen/state-key") +
                              ": is a link: no run's record is trusted\n";
  RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, warning);
  r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, warning);
  // Nothing compiles, as every compile's record still matches its files
  // (the plugin is where the rule finds it: npx is not run).
  EXPECT_EQ(ReadFile(P("log/npx.calls")), "");
  EXPECT_EQ(Compiled(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(P("elsewhere/key")), std::string(32, 'k'));
}

}  // namespace
}  // namespace quaven
