// The generation pass run through the built program, with stub npx and
// protoc (tests/stubs) as the only programs on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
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

// chat.proto mixes both kinds of import: common.proto is a sibling that resolves from the schema's
// own directory and has to be compiled, while google/protobuf/empty.proto is well known and must
// not show up as a compile of its own.
const char kChat[] =
    "syntax = \"proto3\";\n"
    "package chat;\n"
    "import \"common.proto\";\n"
    "import \"google/protobuf/empty.proto\";\n"
    "message Ping { Common c = 1; }\n"
    "service Talk { rpc Say(Ping) returns (google.protobuf.Empty); }\n";
// Shares package chat with chat.proto, which is why Ping can name Common there without a
// qualifier.
const char kCommon[] =
    "syntax = \"proto3\";\npackage chat;\nmessage Common {}\n";
// First argument wanted in the protoc calls the tests compare in full. The path in it is the
// answer wanted from the plugin lookup.
const char kPlugin[] = "--plugin=protoc-gen-ts=/stub/bin/protoc-gen-ts";
const char kLookupFailed[] =
    "Can't find protoc-gen-ts, you can run \"npm install -D ts-protoc-gen\"";

// The project lives in proj/ (also the working directory), the stubs in
// bin/, and the stubs' logs in log/.
class GenerateTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs on a half-written
  // project. Writing log/.keep is what creates log/, and it is why an untouched log directory
  // lists as exactly ".keep".
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(tmp_.Write("log/.keep", ""));
    ASSERT_TRUE(tmp_.Write("proj/api/chat.proto", kChat));
    ASSERT_TRUE(tmp_.Write("proj/api/common.proto", kCommon));
  }

  // Joins by plain text, so a trailing slash in `rel` survives: P("proj/") ends in "/" and
  // P("proj") doesn't. The placeholder replacements below depend on that difference.
  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  // Copies the stub programs into bin/, protoc only when asked.
  void InstallStubs(bool with_protoc = true) {
    std::vector<std::string> names = {"npx"};
    if (with_protoc) names.push_back("protoc");
    // ASSERT in a helper returns from the helper only. The calling test is marked as failed but
    // carries on with its next line.
    ASSERT_TRUE(quaven::testing::InstallStubs(P("bin"), names));
  }

  // Runs in proj/ unless `cwd` names another directory, one compiler at a
  // time (so that the stubs' logs have one order) unless `args` says
  // otherwise, one step at a time (the protoc call of each step, which is
  // also how a batch runs again; batches have tests of their own).
  RunResult Run(std::vector<std::string> args,
                const std::vector<std::string>& env = {},
                const std::string& cwd = "") {
    RunSpec spec;
    // The caller's arguments follow these defaults, so Run({"-j", "4"}) starts the program with
    // "-j 1 -j 4" and the later value has to win.
    spec.argv = {"quavengen", "-j", "1"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = cwd.empty() ? P("proj") : cwd;
    spec.env = BaseEnv(spec.cwd);
    // Overwrites element 0, so BaseEnv must put its PATH entry first; any other variable in that
    // place would be lost. With bin/ as the whole PATH, a stub that needs a system tool has to
    // call it by absolute path.
    spec.env[0] = "PATH=" + P("bin");
    spec.env.push_back("STUB_LOG=" + P("log"));
    spec.env.push_back("QUAVENGEN_NO_BATCH=1");
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    RunResult r = RunBinary(QUAVENGEN_BIN, spec);
    // Must be EXPECT and not ASSERT: ASSERT returns without a value, which doesn't compile in a
    // function that returns a RunResult.
    EXPECT_EQ(r.error, "");
    return r;
  }

  std::string Read(const std::string& rel) const { return ReadFile(P(rel)); }

  // An index of chat.proto, b.proto and c.proto (no package), the last
  // with `c_body`.
  void ThreeEntries(const std::string& c_body) {
    ASSERT_TRUE(tmp_.Write("proj/api/b.proto",
                           "syntax = \"proto3\";\npackage b;\nmessage B {}\n"));
    ASSERT_TRUE(
        tmp_.Write("proj/api/c.proto", "syntax = \"proto3\";\n" + c_body));
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           R"({"protos": [{"path": "api/chat.proto"},
                                          {"path": "api/b.proto"},
                                          {"path": "api/c.proto"}]})"));
  }

  // protoc's argument lists, one per run; the directory each run wrote
  // into (a fresh one inside the library root) shows as @STAGE@.
  std::vector<std::vector<std::string>> ProtocCalls() const {
    // The six characters after the prefix differ from run to run, so they are replaced before any
    // comparison: "out/lib/.quavengen-stage-Ab12Cd" becomes "out/lib/@STAGE@".
    static const std::regex kStage(R"(/\.quavengen-stage-[A-Za-z0-9]{6})");
    // Starts with one open list, so back() always has an element. A "--" line ends the current
    // call and opens the next list; two logged calls therefore leave three lists, the last one
    // empty.
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream in(Read("log/protoc.calls"));
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        calls.emplace_back();
      } else {
        calls.back().push_back(std::regex_replace(line, kStage, "/@STAGE@"));
      }
    }
    // Drops the list opened by the final "--". With no logged lines it drops the initial list
    // instead, so no calls gives an empty result and not one empty call.
    calls.pop_back();
    return calls;
  }

  // The lines of the plugin lookups made so far.
  size_t Lookups() const {
    // Each lookup logs one line such as "which protoc-gen-ts", so counting line feeds counts
    // lookups.
    const std::string calls = Read("log/npx.calls");
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), '\n'));
  }

  // For tests that run the program several times in one directory: without it the calls of earlier
  // rows would be counted again. The error_code overloads keep a log that was never written from
  // throwing, and log/.keep stays.
  void ClearLogs() {
    std::error_code ec;
    fs::remove(P("log/protoc.calls"), ec);
    fs::remove(P("log/npx.calls"), ec);
  }

  // googletest builds a new fixture for each test, so tests don't share this directory. Rows of a
  // table inside one test do share it, which is why the loops remove leftovers by hand.
  TempDir tmp_;
};

TEST_F(GenerateTest, WritesEveryEntryInFileOrder) {
  InstallStubs();
  // The space in the directory name checks that a path reaches protoc as one argument, and the
  // missing package gives the progress line its two spaces.
  ASSERT_TRUE(tmp_.Write("proj/my dir/plain.proto",
                         "syntax = \"proto3\";\nmessage Note {}\n"));
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "api/chat.proto"},
                                        {"path": "my dir/plain.proto",
                                         "lib": "x/Y"}]})"));
  // The sibling import of chat.proto resolves from its own directory,
  // although the working directory is proj/.
  RunResult r = Run({"-out", "gen/../out/"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  // Each progress line stands before what its compiles print (the import
  // first, then the schema); no package leaves two spaces. The plugin is
  // looked up once for the run.
  EXPECT_EQ(r.out,
            "Generating chat chat\nprotoc ran\nprotoc ran\n"
            "Generating  x/Y\nprotoc ran\n");
  EXPECT_EQ(Read("log/npx.calls"), "which protoc-gen-ts\n");

  const std::string out = P("proj/out");
  const std::string stage = out + "/lib/@STAGE@";
  // The import goes first and by its import name, found through the -I of chat.proto's directory;
  // the entries go by absolute path. plain.proto imports nothing, so its call has no "-I=.".
  const std::vector<std::vector<std::string>> want = {
      {kPlugin, "--ts_out=service=grpc-web:" + stage,
       "--js_out=import_style=commonjs,binary:" + stage, "-I=" + P("proj/api"),
       "-I=.", "common.proto"},
      {kPlugin, "--ts_out=service=grpc-web:" + stage,
       "--js_out=import_style=commonjs,binary:" + stage, "-I=" + P("proj/api"),
       "-I=.", P("proj/api/chat.proto")},
      {kPlugin, "--ts_out=service=grpc-web:" + stage,
       "--js_out=import_style=commonjs,binary:" + stage,
       "-I=" + P("proj/my dir"), P("proj/my dir/plain.proto")},
  };
  EXPECT_EQ(ProtocCalls(), want);

  // The listing must match name for name and includes dot files, so a staging directory left
  // behind would fail here too.
  EXPECT_EQ(tmp_.List("proj/out/lib"),
            (std::vector<std::string>{".quavengen-state", "_shared", "chat",
                                      "package.json", "x", "zdialapp.d.ts",
                                      "zdialapp.js"}));
  EXPECT_EQ(Read("proj/out/lib/package.json"), "{}");
  // The import is compiled once, into the shared root; the library gets
  // modules that hand its messages on where its own compiled modules
  // require them (nothing requires another schema's service modules).
  EXPECT_EQ(tmp_.List("proj/out/lib/_shared"),
            (std::vector<std::string>{"common_pb.js", "common_pb_service.js"}));
  EXPECT_EQ(tmp_.List("proj/out/lib/chat"),
            (std::vector<std::string>{"chat_pb.js", "chat_pb_service.js",
                                      "common_pb.d.ts", "common_pb.js",
                                      "index.d.ts", "index.js"}));
  EXPECT_EQ(Read("proj/out/lib/chat/common_pb.js"),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "module.exports = require(\"../_shared/common_pb.js\");\n");
  EXPECT_EQ(tmp_.List("proj/out/lib/x/Y"),
            (std::vector<std::string>{"index.d.ts", "index.js", "plain_pb.js",
                                      "plain_pb_service.js"}));
  // "gen/../out/" has to be shortened as text to "out". Creating the path step by step would leave
  // a gen directory behind.
  EXPECT_FALSE(fs::exists(P("proj/gen")));
}

// The index lacks even a "protos" key, and that has to count as no entries. With nothing to
// compile there is no plugin lookup either, so the stubs' log directory stays as SetUp left it.
TEST_F(GenerateTest, EmptyIndexWritesOnlyTheRegistry) {
  InstallStubs();
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", "{}"));
  RunResult r = Run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tmp_.List("proj/lib"),
            (std::vector<std::string>{".quavengen-state", "package.json",
                                      "zdialapp.d.ts", "zdialapp.js"}));
  EXPECT_EQ(tmp_.List("log"), std::vector<std::string>{".keep"});
}

// The digests come from OpenSSL's built-in MD5: a system configuration
// that names a provider module (here one that can't be loaded) is not read.
TEST_F(GenerateTest, OpenSslConfigurationIsNotRead) {
  InstallStubs();
  // Seven bytes without a line feed; the digest checked at the end is that of exactly this
  // content.
  ASSERT_TRUE(tmp_.Write("proj/bin/x", "program"));
  ASSERT_TRUE(
      tmp_.Write("proj/quaven.index", R"({"implementors": {"x": "bin/x"}})"));
  // config_diagnostics tells OpenSSL to report configuration errors that it would otherwise pass
  // over, so a run that did read this file would have trouble loading the missing module and not
  // go unnoticed.
  ASSERT_TRUE(
      tmp_.Write("openssl.cnf",
                 "config_diagnostics = 1\n"
                 "openssl_conf = init\n"
                 "[init]\nproviders = providers\n"
                 "[providers]\ngone = gone\n"
                 "[gone]\nmodule = /nonexistent/gone.so\nactivate = 1\n"));
  RunResult r = Run({}, {"OPENSSL_CONF=" + P("openssl.cnf")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // md5sum of "program".
  EXPECT_NE(Read("proj/lib/zdialapp.js")
                .find("hash: \"a9c449d4fa44e9e5a41c574ae55ce4d9\""),
            std::string::npos);
}

// The program path has to be refused before the registry is touched. Each row puts down an older
// registry first and finds it unchanged after exit code 2.
TEST_F(GenerateTest, ProgramPathsWebpackCantLoadAreRefused) {
  InstallStubs();
  struct Case {
    std::string json_path;  // as written in the index, JSON-escaped
    std::string want_err;   // "@P@" stands for proj/
  };
  const Case cases[] = {
      {"bin/a\\u0000b",
       "panic: program of app \"z\": webpack can't load \"@P@bin/a\\x00b\" (it "
       "holds a NUL byte)\n"},
      {"bin/q?x=1",
       "panic: program of app \"z\": webpack can't load \"@P@bin/q?x=1\" (it "
       "holds a '?')\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tmp_.Write("proj/lib/zdialapp.js", "older"));
    // These two files sit where the paths would end if cut short: "bin/a" before the NUL and
    // "bin/q" before the '?'. A program that opened the shortened path would find a file and
    // succeed, so the refusal can't be confused with a missing file.
    ASSERT_TRUE(tmp_.Write("proj/bin/a", "short path"));
    ASSERT_TRUE(tmp_.Write("proj/bin/q", "short path"));
    ASSERT_TRUE(
        tmp_.Write("proj/quaven.index",
                   "{\"implementors\": {\"z\": \"" + c.json_path + "\"}}"));
    RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 2) << c.json_path;
    std::string want = c.want_err;
    // Here the marker includes the slash, so it is replaced by P("proj/"); the tables further down
    // write "@P@/" and use P("proj").
    want.replace(want.find("@P@"), 3, P("proj/"));
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(Read("proj/lib/zdialapp.js"), "older");
  }
}

// One row of the failure table: what the stubs are told to do, and how far the run must have come
// when it stops, seen from its output, the library directory and the logged protoc calls.
struct FailureCase {
  const char* what;
  std::vector<std::string> env;
  bool with_protoc;
  const char* schema;
  std::string want_out;
  std::string want_err;  // "@TMP@" stands for the temp directory
  // True when the run got as far as creating proj/lib/chat. That happens after the plugin lookup
  // and before protoc is started, so it is false for lookup failures and true when protoc is
  // missing.
  bool lib_dir_made;
  size_t protoc_runs;
  // Last and with a default, so that only the row that needs it has to name it.
  bool node_modules = false;  // proj/ has one
};

// The lookup's hint when the working directory is in no project.
const char kNoProject[] =
    " (looked up from @TMP@/proj: run quavengen where the app's "
    "node_modules holds ts-protoc-gen)";

// The rows pin the order of the steps: schema parsed, progress line, plugin lookup, library
// directory, protoc. A missing schema therefore prints no progress line, and a failed lookup
// prints one but leaves no library directory.
TEST_F(GenerateTest, FailuresEndTheRunAndKeepTheOldRegistry) {
  // A good run of chat.proto calls protoc twice, for common.proto and then for the schema itself.
  // Rows in which protoc fails want one call and one "protoc ran", because the failed import has
  // to stop the schema's compile.
  const std::vector<FailureCase> cases = {
      {"plugin lookup fails",
       {"STUB_NPX_FAIL=1"},
       true,
       "api/chat.proto",
       "Generating chat chat\n",
       std::string("npx: no protoc-gen-ts\npanic: ") + kLookupFailed +
           kNoProject + "\n",
       false,
       0},
      {"plugin lookup fails in a project",
       {"STUB_NPX_FAIL=1"},
       true,
       "api/chat.proto",
       "Generating chat chat\n",
       std::string("npx: no protoc-gen-ts\npanic: ") + kLookupFailed + "\n",
       false,
       0,
       true},
      {"plugin lookup answers nothing",
       {"STUB_NPX_EMPTY=1"},
       true,
       "api/chat.proto",
       "Generating chat chat\n",
       std::string("panic: ") + kLookupFailed + kNoProject + "\n",
       false,
       0},
      {"no protoc on PATH",
       {},
       false,
       "api/chat.proto",
       "Generating chat chat\n",
       "panic: exec: \"protoc\": executable file not found in $PATH; "
       "quavengen needs a protoc that writes JavaScript: 3.20.x or older "
       "(--js_out built in), or 21.0 and later with protoc-gen-js on PATH "
       "(\"npx quavengen-toolchain\" installs one for the build plugins)\n",
       true,
       0},
      {"protoc exits 3",
       {"STUB_PROTOC_EXIT=3"},
       true,
       "api/chat.proto",
       "Generating chat chat\nprotoc ran\n",
       "panic: exit status 3\n",
       true,
       1},
      // protoc ends some messages without a line feed; the panic line still
      // starts a line of its own, and a complete line gets no extra one.
      {"protoc's last line unfinished",
       {"STUB_PROTOC_EXIT=1", "STUB_PROTOC_STDERR=x.proto: no optional"},
       true,
       "api/chat.proto",
       "Generating chat chat\nprotoc ran\n",
       "x.proto: no optional\npanic: exit status 1\n",
       true,
       1},
      {"protoc's last line finished",
       {"STUB_PROTOC_EXIT=1", "STUB_PROTOC_STDERR=x.proto: no optional\n"},
       true,
       "api/chat.proto",
       "Generating chat chat\nprotoc ran\n",
       "x.proto: no optional\npanic: exit status 1\n",
       true,
       1},
      {"protoc without a JavaScript generator",
       {"STUB_PROTOC_EXIT=1",
        "STUB_PROTOC_STDERR=protoc-gen-js: program not found or is not "
        "executable\n"},
       true,
       "api/chat.proto",
       "Generating chat chat\nprotoc ran\n",
       "protoc-gen-js: program not found or is not executable\npanic: exit "
       "status 1; this protoc has no JavaScript generator: install "
       "protoc-gen-js (3.21 or later) on PATH, or put protoc 3.20.x or older "
       "first on PATH (\"npx quavengen-toolchain\" installs one for the "
       "build plugins)\n",
       true,
       1},
      {"missing schema",
       {},
       true,
       "api/gone.proto",
       "",
       "panic: open @TMP@/proj/api/gone.proto: no such file or directory\n",
       false,
       0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // bin/ is emptied for each row because InstallStubs only adds programs: a protoc from an
    // earlier row would still be found in the row that must have none.
    fs::remove_all(P("bin"), ec);
    fs::remove_all(P("proj/lib"), ec);
    fs::remove_all(P("proj/node_modules"), ec);
    // Its mere presence in the working directory marks a project, and the lookup's error then
    // leaves out the hint about where to run.
    if (c.node_modules) fs::create_directories(P("proj/node_modules"));
    fs::remove(P("log/protoc.calls"), ec);
    InstallStubs(c.with_protoc);
    // Has to come after proj/lib is removed. It also creates proj/lib again, which is why the
    // check below looks at lib/chat and not at lib itself.
    ASSERT_TRUE(tmp_.Write("proj/lib/zdialapp.js", "// older run\n"));
    ASSERT_TRUE(tmp_.Write(
        "proj/quaven.index",
        std::string(R"({"protos": [{"path": ")") + c.schema + R"("}]})"));
    RunResult r = Run({}, c.env);
    std::string want_err = c.want_err;
    // A row holds the marker once at most, so one replacement is enough; 5 is the length of
    // "@TMP@". Rows without it skip the replace, which would throw on npos.
    if (size_t at = want_err.find("@TMP@"); at != std::string::npos) {
      want_err.replace(at, 5, tmp_.path());
    }
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_EQ(r.err, want_err);
    EXPECT_EQ(fs::is_directory(P("proj/lib/chat")), c.lib_dir_made);
    EXPECT_EQ(ProtocCalls().size(), c.protoc_runs);
    EXPECT_EQ(Read("proj/lib/zdialapp.js"), "// older run\n");
    // A failed run must not leave the other root file either: package.json, like the registry,
    // appears only when the entries have all succeeded.
    EXPECT_FALSE(fs::exists(P("proj/lib/package.json")));
  }
}

// The plugin the lookup rule finds (the first node_modules/.bin/protoc-gen-ts
// from the working directory up, else PATH) is used without starting npx,
// also where npx fails (a pnpm project whose package.json names pnpm in
// devEngines makes npx refuse to run); npx answers only when the rule finds
// nothing. Paths are under the temp directory; the working directory is
// proj/.
TEST_F(GenerateTest, TheLookupRuleFindsThePluginWithoutNpx) {
  struct Case {
    const char* what;
    std::vector<std::string> plugins;  // programs written; a trailing '/'
                                       // makes a directory of that name
    std::vector<std::string> env;
    std::string want_plugin;  // "" : npx's own answer
    size_t lookups;
  };
  const std::vector<Case> cases = {
      {"in the project's node_modules",
       {"proj/node_modules/.bin/protoc-gen-ts"},
       {},
       "proj/node_modules/.bin/protoc-gen-ts",
       0},
      {"npx fails, the project's node_modules has it",
       {"proj/node_modules/.bin/protoc-gen-ts"},
       {"STUB_NPX_FAIL=1"},
       "proj/node_modules/.bin/protoc-gen-ts",
       0},
      {"npx fails, a directory above has it",
       {"node_modules/.bin/protoc-gen-ts"},
       {"STUB_NPX_FAIL=1"},
       "node_modules/.bin/protoc-gen-ts",
       0},
      {"npx fails, PATH has it",
       {"bin/protoc-gen-ts"},
       {"STUB_NPX_FAIL=1"},
       "bin/protoc-gen-ts",
       0},
      {"the nearest node_modules before the farther one and PATH",
       {"node_modules/.bin/protoc-gen-ts",
        "proj/node_modules/.bin/protoc-gen-ts", "bin/protoc-gen-ts"},
       {},
       "proj/node_modules/.bin/protoc-gen-ts",
       0},
      {"a directory of the plugin's name is none: npx answers",
       {"proj/node_modules/.bin/protoc-gen-ts/"},
       {},
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const char* dir : {"bin", "node_modules", "proj/node_modules",
                            "proj/lib"}) {
      fs::remove_all(P(dir), ec);
    }
    ClearLogs();
    InstallStubs();
    for (const std::string& p : c.plugins) {
      if (p.ends_with("/")) {
        fs::create_directories(P(p));
        continue;
      }
      ASSERT_TRUE(tmp_.Write(p, "#!/bin/sh\nexit 1\n"));
      ASSERT_EQ(chmod(P(p).c_str(), 0755), 0);
    }
    ASSERT_TRUE(tmp_.Write("proj/package.json",
                           R"({"devEngines": {"packageManager": )"
                           R"({"name": "pnpm"}}})"));
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           R"({"protos": [{"path": "api/chat.proto"}]})"));
    RunResult r = Run({}, c.env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lookups(), c.lookups);
    const std::string plugin = "--plugin=protoc-gen-ts=" +
                               (c.want_plugin.empty() ? "/stub/bin/protoc-gen-ts"
                                                      : P(c.want_plugin));
    const std::vector<std::vector<std::string>> calls = ProtocCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const std::vector<std::string>& call : calls) {
      ASSERT_FALSE(call.empty());
      EXPECT_EQ(call[0], plugin);
    }
  }
}

// `imports` is a list of names separated by spaces, empty for none; each name becomes an import
// statement of its own.
std::string Proto(const std::string& package, const std::string& imports,
                  const std::string& body = "") {
  return quaven::testing::ProtoText(package, imports, body);
}

// One row of the import table: a small source tree, the schema listed as the index's single entry,
// and the protoc calls it must lead to, in order.
struct ImportCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // under proj/
  std::string cwd;                                         // under proj/
  std::string schema;                                      // under proj/
  // Each protoc run's arguments after --js_out; "@P@" stands for proj/.
  std::vector<std::vector<std::string>> want;
};

// The imported schemas compile once each, together, before the entry, in
// byte order of name; what protoc is given is planned in compile_plan_test.
// These rows prove it through the built program with the real parse.
TEST_F(GenerateTest, ImportedSchemasCompileBeforeTheEntry) {
  // Used by two rows. Its own import is a well-known one, so it adds http.proto to a compile and
  // nothing further.
  const std::string http =
      Proto("google.api", "google/protobuf/descriptor.proto");
  // In the first row http.proto is reached through both annotations.proto and zz/last.proto but is
  // listed once, and a/first.proto leads although it is imported last. The empty, any and
  // descriptor schemas are dropped, leaving four names in one call and the entry in a second.
  const std::vector<ImportCase> cases = {
      {"root-named imports, transitive, unique, without the well-known ones",
       {{"google/api/svc.proto",
         Proto("svc",
               "google/api/annotations.proto zz/last.proto "
               "google/protobuf/empty.proto a/first.proto")},
        {"google/api/annotations.proto",
         Proto("google.api",
               "google/api/http.proto google/protobuf/any.proto")},
        {"google/api/http.proto", http},
        {"zz/last.proto", Proto("zz", "google/api/http.proto")},
        {"a/first.proto", Proto("a", "")}},
       "",
       "google/api/svc.proto",
       {{"-I=.", "a/first.proto", "google/api/annotations.proto",
         "google/api/http.proto", "zz/last.proto"},
        {"-I=@P@/google/api", "-I=.", "@P@/google/api/svc.proto"}}},
      {"entry in the working directory: protoc would call the names "
       "shadowed, so they go by path",
       {{"root.proto", Proto("r", "side.proto google/api/http.proto")},
        {"side.proto", Proto("r", "")},
        {"google/api/http.proto", http}},
       "",
       "root.proto",
       {{"-I=@P@", "-I=.", "@P@/google/api/http.proto", "@P@/side.proto"},
        {"-I=@P@", "-I=.", "@P@/root.proto"}}},
      {"only well-known imports: the five arguments",
       {{"api/t.proto", Proto("t", "google/protobuf/timestamp.proto")}},
       "",
       "api/t.proto",
       {{"-I=@P@/api", "@P@/api/t.proto"}}},
  };
  InstallStubs();
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Removes the schemas SetUp wrote as well, so that a row's imports can resolve only to the
    // files the row names.
    fs::remove_all(P("proj"), ec);
    fs::remove_all(P("out"), ec);
    ClearLogs();
    for (const auto& [name, text] : c.files) {
      ASSERT_TRUE(tmp_.Write("proj/" + name, text));
    }
    ASSERT_TRUE(tmp_.Write(
        "proj/quaven.index",
        R"({"protos": [{"path": ")" + c.schema + R"(", "lib": "l"}]})"));
    RunResult r = Run({"-index", P("proj/quaven.index"), "-out", P("out")}, {},
                      P("proj/" + c.cwd));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::vector<std::string>> want;
    for (const std::vector<std::string>& call : c.want) {
      // The plugin and the two output arguments are the same in each call, so they are put in
      // front here. With the two arguments of the last row they make the five that its title
      // speaks of.
      want.push_back(
          {kPlugin, "--ts_out=service=grpc-web:" + P("out/lib/@STAGE@"),
           "--js_out=import_style=commonjs,binary:" + P("out/lib/@STAGE@")});
      // Taken by value because the marker is replaced in the copy; the table itself is const.
      for (std::string arg : call) {
        if (size_t at = arg.find("@P@"); at != std::string::npos) {
          arg.replace(at, 3, P("proj"));
        }
        want.back().push_back(arg);
      }
    }
    EXPECT_EQ(ProtocCalls(), want);
    // Holds for rows with two protoc calls too: the lookup's answer is reused within a run. The
    // count is per row only because the logs were cleared above.
    EXPECT_EQ(Lookups(), 1u);
  }
}

// One row of the refusal table: `protos` is raw JSON pasted into the index, and `want_err` is the
// panic text without its "panic: " prefix and line feed.
struct RefusalCase {
  const char* what;
  const char* protos;    // the index's "protos" array
  std::string want_err;  // "@P@" stands for proj/
};

// Checks on the whole index come before any output. Several rows put a good entry first, and even
// that one must not be announced, looked up or compiled.
TEST_F(GenerateTest, BadLibrariesAndImportNamesStopBeforeAnything) {
  // The two files differ in directory and package but share a file name. The default library name
  // comes from the file name, so both ask for lib/service.
  ASSERT_TRUE(tmp_.Write("proj/a/service.proto", Proto("a", "")));
  ASSERT_TRUE(tmp_.Write("proj/b/service.proto", Proto("b", "")));
  // The refused name is the second import, after the syntax line, the package line and the first
  // import, hence position 4:1 in the message. The file it points at does exist under proj/, so it
  // is the form of the name that is refused.
  ASSERT_TRUE(
      tmp_.Write("proj/api/dot.proto",
                 Proto("d", "google/protobuf/empty.proto ./api/common.proto")));
  // Library names are compared and checked after shortening: "x/./y/" equals "x/y", and
  // "a/../../x" becomes "../x", outside the root. in:c/x.proto is never created, so its refusal
  // has to come before the schema is opened, or the error would be about a missing file.
  const std::vector<RefusalCase> cases = {
      {"two schemas, one default library name",
       R"([{"path": "api/chat.proto"}, {"path": "a/service.proto"},
           {"path": "b/service.proto"}])",
       "library \"lib/service\" has two schemas: @P@/a/service.proto and "
       "@P@/b/service.proto"},
      {"two schemas, one library written two ways",
       R"([{"path": "a/service.proto", "lib": "x/y"},
           {"path": "b/service.proto", "lib": "x/./y/"}])",
       "library \"lib/x/y\" has two schemas: @P@/a/service.proto and "
       "@P@/b/service.proto"},
      {"the library root's parent",
       R"([{"path": "api/chat.proto", "lib": ".."}])",
       "schema @P@/api/chat.proto: lib \"..\" leaves @P@/lib"},
      {"a sibling of the library root, after a good entry",
       R"([{"path": "a/service.proto"},
           {"path": "api/chat.proto", "lib": "../x"}])",
       "schema @P@/api/chat.proto: lib \"../x\" leaves @P@/lib"},
      {"climbing out through a name",
       R"([{"path": "api/chat.proto", "lib": "a/../../x"}])",
       "schema @P@/api/chat.proto: lib \"a/../../x\" leaves @P@/lib"},
      {"an import name protoc refuses, at its statement",
       R"([{"path": "api/dot.proto"}])",
       "@P@/api/dot.proto:4:1: import \"./api/common.proto\": \".\" and "
       "\"..\" segments and empty ones (\"//\", a trailing \"/\") are not "
       "allowed in an import name"},
      {"a schema directory protoc would split at its ':'",
       R"([{"path": "api/chat.proto"}, {"path": "in:c/x.proto"}])",
       "schema @P@/in:c/x.proto: its directory @P@/in:c holds \":\", which "
       "protoc reads as a separator of directories: rename or move it"},
  };
  InstallStubs();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           std::string(R"({"protos": )") + c.protos + "}"));
    RunResult r = Run({});
    std::string want_err = "panic: " + c.want_err + "\n";
    // Replaces every marker, as the messages about two schemas hold two. The search starts over
    // each time and ends because the inserted path doesn't contain the marker.
    for (size_t at; (at = want_err.find("@P@")) != std::string::npos;) {
      want_err.replace(at, 3, P("proj"));
    }
    EXPECT_EQ(r.err, want_err);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(P("proj/lib")));
    EXPECT_FALSE(fs::exists(P("lib")));
    EXPECT_EQ(tmp_.List("log"), std::vector<std::string>{".keep"});
  }
}

TEST_F(GenerateTest, LibrariesThatStayInsideAndRepeatedEntries) {
  InstallStubs();
  // The same entry twice is one schema, compiled once; an absolute lib and
  // one with ".." that ends inside stay under lib/. chat.proto imports
  // common.proto, whose first entry's library holds its one compiled copy.
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "api/chat.proto"},
                                        {"path": "api/common.proto",
                                         "lib": "/abs"},
                                        {"path": "./api/chat.proto"},
                                        {"path": "api/common.proto",
                                         "lib": "a/../b"}]})"));
  RunResult r = Run({});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  // Four progress lines but three compiles. The first entry doesn't compile common.proto, because
  // that is left to its own entry; the repeated chat.proto is announced and then has nothing to
  // do; the fourth entry compiles common.proto again for its own library.
  EXPECT_EQ(r.out,
            "Generating chat chat\nprotoc ran\nGenerating chat /abs\n"
            "protoc ran\nGenerating chat chat\n"
            "Generating chat a/../b\nprotoc ran\n");
  // There is no _shared directory, because the import's compiled copy lives in abs, and no "a"
  // directory, because "a/../b" is shortened to "b" before anything is created.
  EXPECT_EQ(tmp_.List("proj/lib"),
            (std::vector<std::string>{".quavengen-state", "abs", "b", "chat",
                                      "package.json", "zdialapp.d.ts",
                                      "zdialapp.js"}));
  EXPECT_EQ(Read("proj/lib/chat/common_pb.js"),
            "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n"
            "module.exports = require(\"../abs/common_pb.js\");\n");
  EXPECT_EQ(tmp_.List("proj/lib/abs"),
            (std::vector<std::string>{"common_pb.js", "common_pb_service.js",
                                      "index.d.ts", "index.js"}));
}

// Anything already at that path counts as present: a file with other content in the first root,
// even a directory in the second. Both must survive, and neither may stop the registry from being
// written.
TEST_F(GenerateTest, PackageJSONIsWrittenOnlyWhenAbsent) {
  InstallStubs();
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", "{}"));
  ASSERT_TRUE(tmp_.Write("proj/lib/package.json", "{\"type\": \"module\"}\n"));
  fs::create_directories(P("proj/out/lib/package.json"));
  for (const char* out : {".", "out"}) {
    RunResult r = Run({"-out", out});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  EXPECT_EQ(Read("proj/lib/package.json"), "{\"type\": \"module\"}\n");
  EXPECT_TRUE(fs::is_directory(P("proj/out/lib/package.json")));
  EXPECT_TRUE(fs::exists(P("proj/out/lib/zdialapp.js")));
}

// Of the four protoc calls, for common, chat, b and c, only the last fails. The finished libraries
// stay, while the registry and package.json, which belong to a complete run, are absent.
TEST_F(GenerateTest, FailureAtThirdEntryKeepsTheFirstTwo) {
  InstallStubs();
  ThreeEntries("message C {}\n");
  RunResult r = Run({"-out", P("proj/out"), "-j", "1"},
                    {"STUB_PROTOC_FAIL_ON=c.proto", "STUB_PROTOC_EXIT=3"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out,
            "Generating chat chat\nprotoc ran\nprotoc ran\n"
            "Generating b b\nprotoc ran\nGenerating  c\nprotoc ran\n");
  EXPECT_EQ(r.err, "panic: exit status 3\n");
  EXPECT_EQ(tmp_.List("proj/out/lib"),
            (std::vector<std::string>{".quavengen-state", "_shared", "b", "c",
                                      "chat"}));
  EXPECT_EQ(tmp_.List("proj/out/lib/b"),
            (std::vector<std::string>{"b_pb.js", "b_pb_service.js",
                                      "index.d.ts", "index.js"}));
  // The directory of the failed library exists but is empty: the compiler's files are moved in
  // only after it has succeeded.
  EXPECT_EQ(tmp_.List("proj/out/lib/c"), std::vector<std::string>{});
  EXPECT_EQ(ProtocCalls().size(), 4u);
}

// Every schema is parsed before anything runs: a schema error in the third
// entry writes nothing at all.
TEST_F(GenerateTest, SchemaErrorInTheThirdEntryStopsBeforeAnything) {
  InstallStubs();
  ThreeEntries("message C { Nope n = 1; }\n");
  RunResult r = Run({"-out", P("proj/out")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "panic: " + P("proj/api/c.proto") +
                       ":2:13: \"Nope\" is not defined.\n");
  EXPECT_FALSE(fs::exists(P("proj/out")));
  EXPECT_EQ(tmp_.List("log"), std::vector<std::string>{".keep"});
}

// A protoc that takes longer for earlier schemas and prints to both
// streams: with -j 4 the output still reads as one run after another.
const char kSlowProtoc[] = R"(#!/bin/sh
for a in "$@"; do last=$a; done
name=${last##*/}
name=${name%.proto}
echo "$$" >> "$STUB_LOG/pids"
case $name in
  a) /bin/sleep 0.4 ;;
  b) /bin/sleep 0.2 ;;
  c) /bin/sleep 0.1 ;;
esac
echo "out $name"
printf 'err %s' "$name" >&2
[ "$name" = "$STUB_PROTOC_FAIL_ON" ] && exit 5
exit 0
)";

// With four compilers at once the sleeps of 0.4, 0.2, 0.1 and 0 seconds make d finish first and a
// last, so output shown in order of completion would come out reversed.
TEST_F(GenerateTest, ParallelCompilersShowTheirOutputInIndexOrder) {
  InstallStubs();
  // Replaces only the protoc stub; npx stays the ordinary one and still answers the plugin lookup.
  // The mode is set next because the script must be executable to be started.
  ASSERT_TRUE(tmp_.Write("bin/protoc", kSlowProtoc));
  ASSERT_EQ(chmod(P("bin/protoc").c_str(), 0755), 0);
  std::string protos;
  for (const char* n : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(
        tmp_.Write(std::string("proj/s/") + n + ".proto", Proto(n, "")));
    protos += std::string(protos.empty() ? "" : ", ") + R"({"path": "s/)" + n +
              R"(.proto"})";
  }
  ASSERT_TRUE(
      tmp_.Write("proj/quaven.index", "{\"protos\": [" + protos + "]}"));
  RunResult r = Run({"-j", "4"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Generating a a\nout a\nGenerating b b\nout b\n"
            "Generating c c\nout c\nGenerating d d\nout d\n");
  // The script ends its stderr text without a line feed, so the program has to add one after each
  // compiler; otherwise "err b" would continue the line of "err a".
  EXPECT_EQ(r.err, "err a\nerr b\nerr c\nerr d\n");

  // The first failing entry in index order decides; nothing is shown after
  // it, every child is waited for, and what came before stays.
  std::error_code ec;
  // The first run left a complete library for each entry and a registry, so the checks below that
  // b/index.js and zdialapp.js don't exist would fail on old files.
  fs::remove_all(P("proj/lib"), ec);
  fs::remove(P("log/pids"), ec);
  // b fails after about 0.2 seconds while a still sleeps until 0.4. The run must nevertheless wait
  // for a, show its output first and keep its library.
  r = Run({"-j", "4"}, {"STUB_PROTOC_FAIL_ON=b"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Generating a a\nout a\nGenerating b b\nout b\n");
  EXPECT_EQ(r.err, "err a\nerr b\npanic: exit status 5\n");
  EXPECT_TRUE(fs::exists(P("proj/lib/a/index.js")));
  EXPECT_FALSE(fs::exists(P("proj/lib/b/index.js")));
  EXPECT_FALSE(fs::exists(P("proj/lib/zdialapp.js")));
  std::istringstream pids(Read("log/pids"));
  int started = 0;
  for (std::string pid; std::getline(pids, pid);) {
    ++started;
    // Signal 0 delivers nothing and only asks whether the process exists, so a result of 0 would
    // mean that a compiler outlived the run.
    EXPECT_NE(kill(std::stoi(pid), 0), 0) << "protoc " << pid << " lives on";
  }
  // a and b must both have started, since their output was shown. Whether c and d did before the
  // failure depends on timing, so no exact number is asked for.
  EXPECT_GE(started, 2);
}

// A link at an output path is replaced by the file, never written through:
// the compiler writes into a directory of its own and its files are moved
// into place.
TEST_F(GenerateTest, OutputsReplaceLinksAndNeverWriteThroughThem) {
  InstallStubs();
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "api/chat.proto"}]})"));
  // All the links point at this one file outside the project, so a single look at its content
  // afterwards covers every output.
  ASSERT_TRUE(tmp_.Write("victim.txt", "precious"));
  fs::create_directories(P("proj/lib/chat"));
  // The first two names are files the compiler produces; index.js is written by quavengen itself,
  // as is the registry linked below. Both ways of writing have to replace the link.
  for (const char* out : {"chat_pb.js", "chat_pb_service.js", "index.js"}) {
    fs::create_symlink(P("victim.txt"), P("proj/lib/chat/") + out);
  }
  fs::create_symlink(P("victim.txt"), P("proj/lib/zdialapp.js"));
  RunResult r = Run({});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Read("victim.txt"), "precious");
  for (const char* out : {"chat/chat_pb.js", "chat/chat_pb_service.js",
                          "chat/index.js", "zdialapp.js"}) {
    // symlink_status looks at the path itself. The plain is_regular_file(path) follows links and
    // would also pass if the link to victim.txt were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(P("proj/lib/") + out)))
        << out;
  }
}

}  // namespace
}  // namespace quaven
