// The generation pass run through the built program, with stub npx and
// protoc (tests/stubs) as the only programs on PATH.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

const char kChat[] =
    "syntax = \"proto3\";\n"
    "package chat;\n"
    "import \"common.proto\";\n"
    "import \"google/protobuf/empty.proto\";\n"
    "message Ping { Common c = 1; }\n"
    "service Talk { rpc Say(Ping) returns (google.protobuf.Empty); }\n";
const char kCommon[] =
    "syntax = \"proto3\";\npackage chat;\nmessage Common {}\n";
const char kPlugin[] = "--plugin=protoc-gen-ts=/stub/bin/protoc-gen-ts";
const char kLookupFailed[] =
    "Can't find protoc-gen-ts, you can run \"npm install -D ts-protoc-gen\"";

// The project lives in proj/ (also the working directory), the stubs in
// bin/, and the stubs' logs in log/.
class GenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(tmp_.Write("log/.keep", ""));
    ASSERT_TRUE(tmp_.Write("proj/api/chat.proto", kChat));
    ASSERT_TRUE(tmp_.Write("proj/api/common.proto", kCommon));
  }

  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  // Copies the stub programs into bin/, protoc only when asked.
  void InstallStubs(bool with_protoc = true) {
    fs::create_directories(P("bin"));
    std::vector<std::string> names = {"npx"};
    if (with_protoc) names.push_back("protoc");
    for (const std::string& name : names) {
      const std::string to = P("bin/" + name);
      ASSERT_TRUE(fs::copy_file(
          std::string(QUAVEN_SOURCE_DIR) + "/tests/stubs/" + name, to,
          fs::copy_options::overwrite_existing));
      ASSERT_EQ(chmod(to.c_str(), 0755), 0);
    }
  }

  RunResult Run(std::vector<std::string> args,
                const std::vector<std::string>& env = {}) {
    RunSpec spec;
    spec.argv = {"quavengen"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = P("proj");
    spec.env = BaseEnv(spec.cwd);
    spec.env[0] = "PATH=" + P("bin");
    spec.env.push_back("STUB_LOG=" + P("log"));
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    RunResult r = RunBinary(QUAVENGEN_BIN, spec);
    EXPECT_EQ(r.error, "");
    return r;
  }

  std::string Read(const std::string& rel) const { return ReadFile(P(rel)); }

  // protoc's argument lists, one per run.
  std::vector<std::vector<std::string>> ProtocCalls() const {
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream in(Read("log/protoc.calls"));
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        calls.emplace_back();
      } else {
        calls.back().push_back(line);
      }
    }
    calls.pop_back();
    return calls;
  }

  TempDir tmp_;
};

TEST_F(GenerateTest, WritesEveryEntryInFileOrder) {
  InstallStubs();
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
  // Each progress line stands before what its protoc prints; no package
  // leaves two spaces.
  EXPECT_EQ(r.out,
            "Generating chat chat\nprotoc ran\n"
            "Generating  x/Y\nprotoc ran\n");
  EXPECT_EQ(Read("log/npx.calls"), "which protoc-gen-ts\nwhich protoc-gen-ts\n");

  const std::string out = P("proj/out");
  const std::vector<std::vector<std::string>> want = {
      {kPlugin, "--ts_out=service=grpc-web:" + out + "/lib/chat",
       "--js_out=import_style=commonjs,binary:" + out + "/lib/chat",
       "-I=" + P("proj/api"), P("proj/api/chat.proto")},
      {kPlugin, "--ts_out=service=grpc-web:" + out + "/lib/x/Y",
       "--js_out=import_style=commonjs,binary:" + out + "/lib/x/Y",
       "-I=" + P("proj/my dir"), P("proj/my dir/plain.proto")},
  };
  EXPECT_EQ(ProtocCalls(), want);

  EXPECT_EQ(tmp_.List("proj/out/lib"),
            (std::vector<std::string>{"chat", "x", "zdialapp.d.ts",
                                      "zdialapp.js"}));
  EXPECT_EQ(tmp_.List("proj/out/lib/chat"),
            (std::vector<std::string>{"chat_pb.js", "chat_pb_service.js",
                                      "index.d.ts", "index.js"}));
  EXPECT_EQ(tmp_.List("proj/out/lib/x/Y"),
            (std::vector<std::string>{"index.d.ts", "index.js", "plain_pb.js",
                                      "plain_pb_service.js"}));
  EXPECT_FALSE(fs::exists(P("proj/gen")));
}

TEST_F(GenerateTest, EmptyIndexWritesOnlyTheRegistry) {
  InstallStubs();
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", "{}"));
  RunResult r = Run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tmp_.List("proj/lib"),
            (std::vector<std::string>{"zdialapp.d.ts", "zdialapp.js"}));
  EXPECT_EQ(tmp_.List("log"), std::vector<std::string>{".keep"});
}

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
    ASSERT_TRUE(tmp_.Write("proj/bin/a", "short path"));
    ASSERT_TRUE(tmp_.Write("proj/bin/q", "short path"));
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           "{\"implementors\": {\"z\": \"" + c.json_path + "\"}}"));
    RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 2) << c.json_path;
    std::string want = c.want_err;
    want.replace(want.find("@P@"), 3, P("proj/"));
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(Read("proj/lib/zdialapp.js"), "older");
  }
}

struct FailureCase {
  const char* what;
  std::vector<std::string> env;
  bool with_protoc;
  const char* schema;
  std::string want_out;
  std::string want_err;  // "@TMP@" stands for the temp directory
  bool lib_dir_made;
  size_t protoc_runs;
};

TEST_F(GenerateTest, FailuresEndTheRunAndKeepTheOldRegistry) {
  const std::vector<FailureCase> cases = {
      {"plugin lookup fails", {"STUB_NPX_FAIL=1"}, true, "api/chat.proto",
       "Generating chat chat\n",
       std::string("npx: no protoc-gen-ts\npanic: ") + kLookupFailed + "\n",
       false, 0},
      {"no protoc on PATH", {}, false, "api/chat.proto",
       "Generating chat chat\n",
       "panic: exec: \"protoc\": executable file not found in $PATH\n", true,
       0},
      {"protoc exits 3", {"STUB_PROTOC_EXIT=3"}, true, "api/chat.proto",
       "Generating chat chat\nprotoc ran\n", "panic: exit status 3\n", true, 1},
      {"missing schema", {}, true, "api/gone.proto", "",
       "panic: open @TMP@/proj/api/gone.proto: no such file or directory\n",
       false, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(P("bin"), ec);
    fs::remove_all(P("proj/lib"), ec);
    fs::remove(P("log/protoc.calls"), ec);
    InstallStubs(c.with_protoc);
    ASSERT_TRUE(tmp_.Write("proj/lib/zdialapp.js", "// older run\n"));
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           std::string(R"({"protos": [{"path": ")") +
                               c.schema + R"("}]})"));
    RunResult r = Run({}, c.env);
    std::string want_err = c.want_err;
    if (size_t at = want_err.find("@TMP@"); at != std::string::npos) {
      want_err.replace(at, 5, tmp_.path());
    }
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_EQ(r.err, want_err);
    EXPECT_EQ(fs::is_directory(P("proj/lib/chat")), c.lib_dir_made);
    EXPECT_EQ(ProtocCalls().size(), c.protoc_runs);
    EXPECT_EQ(Read("proj/lib/zdialapp.js"), "// older run\n");
  }
}

TEST_F(GenerateTest, FailureAtThirdEntryKeepsTheFirstTwo) {
  InstallStubs();
  ASSERT_TRUE(tmp_.Write("proj/api/b.proto",
                         "syntax = \"proto3\";\npackage b;\nmessage B {}\n"));
  ASSERT_TRUE(tmp_.Write("proj/api/c.proto",
                         "syntax = \"proto3\";\nmessage C { Nope n = 1; }\n"));
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "api/chat.proto"},
                                        {"path": "api/b.proto"},
                                        {"path": "api/c.proto"}]})"));
  RunResult r = Run({"-out", P("proj/out")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out,
            "Generating chat chat\nprotoc ran\nGenerating b b\nprotoc ran\n");
  EXPECT_EQ(r.err,
            "panic: " + P("proj/api/c.proto") +
                ":2:13: \"Nope\" is not defined.\n");
  EXPECT_EQ(tmp_.List("proj/out/lib"),
            (std::vector<std::string>{"b", "chat"}));
  EXPECT_EQ(tmp_.List("proj/out/lib/b"),
            (std::vector<std::string>{"b_pb.js", "b_pb_service.js",
                                      "index.d.ts", "index.js"}));
  EXPECT_EQ(ProtocCalls().size(), 2u);
}

}  // namespace
}  // namespace quaven
