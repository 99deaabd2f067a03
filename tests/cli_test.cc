// The command line as a user meets it: the built program run in a scratch
// directory, its bytes on both streams and its exit status checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"

namespace quaven {
namespace {

using testing::kUsageText;
using testing::RunResult;
using testing::RunSpec;
using testing::StdoutMode;
using Args = std::vector<std::string>;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  RunResult Run(const Args& args, StdoutMode mode = StdoutMode::kCapture) {
    RunSpec spec;
    spec.argv.push_back("./quavengen");
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir_.path();
    spec.env = testing::BaseEnv(dir_.path());
    spec.stdout_mode = mode;
    RunResult r = testing::RunBinary(QUAVENGEN_BIN, spec);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.signal, 0) << r.err;
    return r;
  }

  testing::TempDir dir_;
};

// Run in an empty directory: a read of the index would show as a panic.
TEST_F(CliTest, HelpRequestPrintsUsageOnly) {
  const Args cases[] = {
      {"-h"}, {"-help"}, {"--help"}, {"-h=x"}, {"-dep", "--h", "-x"}};
  for (const Args& args : cases) {
    RunResult r = Run(args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(r.exit_code, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, kUsageText) << label;
  }
}

// The version wins over everything else given: no index is read.
TEST_F(CliTest, VersionPrintsNameAndVersionOnly) {
  const Args cases[] = {{"-version"},
                        {"--version=true"},
                        {"-index", "missing.index", "-version", "-dep"}};
  for (const Args& args : cases) {
    RunResult r = Run(args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(r.exit_code, 0) << label;
    EXPECT_EQ(r.out, "quavengen " QUAVEN_VERSION "\n") << label;
    EXPECT_EQ(r.err, "") << label;
  }
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

// One row per kind of option error; the option parser's own tests have the
// rest.
TEST_F(CliTest, OptionErrorPrintsLineThenUsage) {
  struct Case {
    Args args;
    std::string line;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--rel=\x01"}, "invalid boolean value \"\\x01\" for -rel: parse error"},
      {{"-out"}, "flag needs an argument: -out"},
      {{"-j", "x"}, "invalid value \"x\" for flag -j: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, c.line + "\n" + kUsageText) << label;
  }
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

// Index mistakes a new user makes: an unknown key is named on stderr and
// the run goes on; an entry without a path ends a generation before
// anything is written (-dep lists the index's directory for it, as ever).
TEST_F(CliTest, IndexMistakesAreNamed) {
  const struct {
    std::string index;
    std::string err;  // for -dep
    int exit_code;
  } cases[] = {
      {R"({"proto":[{"path":"a.proto"}]})",
       "warning: my.index: unknown key \"proto\" (did you mean \"protos\"?)\n",
       0},
      {R"({"protos":[{"lib":"a"}],"nmae":"x"})",
       "warning: my.index: unknown key \"nmae\" (did you mean \"name\"?)\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_TRUE(testing::WriteFile(dir_.path() + "/my.index", c.index));
    RunResult r = Run({"-index", "my.index", "-dep"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              c.exit_code == 0 ? "null\n" : "[\"" + dir_.path() + "\"]\n");
    EXPECT_EQ(r.err, c.err);
    if (c.exit_code != 0) {
      r = Run({"-index", "my.index"});
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err + "panic: protos[0] has no \"path\"\n");
      EXPECT_EQ(dir_.List(), std::vector<std::string>{"my.index"});
    }
  }
}

TEST_F(CliTest, MissingIndexPanicsWithAbsolutePath) {
  const std::string& d = dir_.path();
  struct Case {
    Args args;
    std::string path;
  };
  const Case cases[] = {
      {{}, d + "/quaven.index"},
      {{"-dep"}, d + "/quaven.index"},
      {{"-index", "sub/../other.idx", "-out", "o"}, d + "/other.idx"},
      {{"-dep", "--index=/nonexistent/q.idx"}, "/nonexistent/q.idx"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, "panic: open " + c.path + ": no such file or directory\n")
        << label;
  }
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

// The working directory is taken from PWD, so a directory reached through a
// symbolic link keeps the name the user knows it by.
TEST_F(CliTest, RelativeIndexIsTakenAgainstPwd) {
  ASSERT_TRUE(dir_.Write("real/.keep", ""));
  ASSERT_EQ(
      symlink((dir_.path() + "/real").c_str(), (dir_.path() + "/link").c_str()),
      0);
  RunSpec spec;
  spec.argv = {"quavengen", "-dep"};
  spec.cwd = dir_.path() + "/link";
  spec.env = testing::BaseEnv(spec.cwd);
  RunResult r = testing::RunBinary(QUAVENGEN_BIN, spec);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "panic: open " + dir_.path() +
                       "/link/quaven.index: no such file or directory\n");
}

// An exec with no arguments at all must not crash the option handling.
TEST_F(CliTest, EmptyArgumentVector) {
  RunSpec spec;
  spec.cwd = dir_.path();
  spec.env = testing::BaseEnv(dir_.path());
  RunResult r = testing::RunBinary(QUAVENGEN_BIN, spec);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "panic: open " + dir_.path() +
                       "/quaven.index: no such file or directory\n");
}

// With an empty index the dependency mode prints "null" and writes nothing;
// the generation mode prints nothing and writes the registry module under
// the output directory.
TEST_F(CliTest, OptionsSelectTheMode) {
  ASSERT_TRUE(dir_.Write("quaven.index", "{}"));
  struct Case {
    Args args;
    bool dep;
    std::string out_dir;  // generation mode only
  };
  const Case cases[] = {
      {{"-dep"}, true, ""},
      {{"--dep=T"}, true, ""},
      {{"-dep=false", "-dep"}, true, ""},
      {{"-out", "o", "-rel=0", "-dep"}, true, ""},
      {{"-dep", "-dep=0"}, false, "."},
      {{"-rel", "false", "-dep"}, false, "."},
      {{"--", "-dep"}, false, "."},
      {{"extra", "-dep"}, false, "."},
      {{"-out", "-dep"}, false, "-dep"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    EXPECT_EQ(r.err, "") << label;
    if (c.dep) {
      EXPECT_EQ(r.out, "null\n") << label;
      EXPECT_EQ(dir_.List(), std::vector<std::string>{"quaven.index"}) << label;
    } else {
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(dir_.List(c.out_dir + "/lib"),
                (std::vector<std::string>{".quavengen-state", "package.json",
                                          "zdialapp.d.ts", "zdialapp.js"}))
          << label;
    }
    for (const std::string& name : dir_.List()) {
      if (name != "quaven.index") {
        std::filesystem::remove_all(dir_.path() + "/" + name);
      }
    }
  }
}

// -rel reaches the registry module: relative loader paths unless turned off
// with a value, and "-rel false" is no way to turn them off.
TEST_F(CliTest, RelOptionReachesGeneration) {
  ASSERT_TRUE(
      dir_.Write("quaven.index", R"({"implementors": {"calc": "bin/calc"}})"));
  ASSERT_TRUE(dir_.Write("bin/calc", "prog"));
  const std::string rel = "outputPath=quavens!../bin/calc';";
  const std::string abs = "outputPath=quavens!" + dir_.path() + "/bin/calc';";
  struct Case {
    Args args;
    std::string want;
  };
  const Case cases[] = {
      {{}, rel},
      {{"-rel", "false", "-dep"}, rel},
      {{"-rel=0"}, abs},
      {{"-rel=false", "-rel"}, rel},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    ASSERT_EQ(r.exit_code, 0) << label << r.err;
    const std::string js = testing::ReadFile(dir_.path() + "/lib/zdialapp.js");
    EXPECT_NE(js.find(c.want), std::string::npos) << label << "\n" << js;
  }
}

TEST_F(CliTest, DependencyModeWritesEscapedArray) {
  ASSERT_TRUE(dir_.Write(
      "quaven.index",
      R"({"protos": [{"path": "a&b.proto"}, {"path": "/abs/<x>.proto"}],
          "implementors": {"calc": "bin/calc"}})"));
  RunResult r = Run({"-dep", "-out", "gen"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "[\"" + dir_.path() +
                       "/a\\u0026b.proto\","
                       "\"/abs/\\u003cx\\u003e.proto\","
                       "\"" +
                       dir_.path() + "/bin/calc\"]\n");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"quaven.index"});
}

// A failed write of the list is a run error, never a silent success or a
// death by signal.
TEST_F(CliTest, DependencyWriteFailureIsReported) {
  ASSERT_TRUE(
      dir_.Write("quaven.index", R"({"protos": [{"path": "a.proto"}]})"));
  struct Case {
    StdoutMode mode;
    std::string reason;
  };
  const Case cases[] = {
      {StdoutMode::kDevFull, "no space left on device"},
      {StdoutMode::kClosed, "bad file descriptor"},
      {StdoutMode::kBrokenPipe, "broken pipe"},
  };
  for (const Case& c : cases) {
    RunResult r = Run({"-dep"}, c.mode);
    EXPECT_EQ(r.exit_code, 2) << c.reason;
    EXPECT_EQ(r.err.rfind("panic: ", 0), 0u) << r.err;
    const std::string tail = ": " + c.reason + "\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// Entries parse side by side at -j above 1, and the run still fails as a
// parse of one entry after another does: at the first failing entry in the
// index's order (a later one fails too, and quicker), with the same line
// and the same files read (none of the entries after it).
TEST_F(CliTest, ParseErrorsAtManyJobsAreTheSerialOnes) {
  std::string index = R"({"protos": [)";
  for (int e = 0; e < 40; ++e) {
    const std::string name = "e" + std::to_string(e);
    index += std::string(e == 0 ? "" : ", ") + R"({"path": ")" + name +
             R"(.proto"})";
    std::string text = "syntax = \"proto3\";\npackage " + name +
                       ";\nimport \"common.proto\";\n";
    if (e == 17) text += "message Broken {\n  int32 x = ;\n}\n";
    if (e == 31) text += "import \"missing.proto\";\n";
    // Read only by a parse of an entry after the failing one.
    if (e > 17) {
      text += "import \"late" + std::to_string(e) + ".proto\";\n";
      ASSERT_TRUE(testing::WriteFile(
          dir_.path() + "/late" + std::to_string(e) + ".proto",
          "syntax = \"proto3\";\npackage late;\n"));
    }
    // Many fields make the entries before the failing one slow to parse.
    text += "message M {\n";
    for (int f = 1; f <= (e < 17 ? 400 : 1); ++f) {
      text += "  common.C f" + std::to_string(f) + " = " + std::to_string(f) +
              ";\n";
    }
    text += "}\n";
    ASSERT_TRUE(testing::WriteFile(dir_.path() + "/" + name + ".proto", text));
  }
  ASSERT_TRUE(testing::WriteFile(dir_.path() + "/quaven.index", index + "]}"));
  ASSERT_TRUE(testing::WriteFile(dir_.path() + "/common.proto",
                                 "syntax = \"proto3\";\npackage common;\n"
                                 "message C {}\n"));
  const Args args = {"-compiler", "builtin", "-inputs", "inputs.json", "-out",
                     "out"};
  Args serial = args;
  serial.insert(serial.end(), {"-j", "1"});
  const RunResult want = Run(serial);
  EXPECT_EQ(want.exit_code, 2);
  EXPECT_EQ(want.err, "panic: " + dir_.path() +
                          "/e17.proto:5:13: Expected field number.\n");
  const std::string want_inputs =
      testing::ReadFile(dir_.path() + "/inputs.json");
  EXPECT_NE(want_inputs.find("/common.proto\""), std::string::npos);
  EXPECT_EQ(want_inputs.find("/late"), std::string::npos);
  for (const char* jobs : {"4", "16", "4", "16"}) {
    SCOPED_TRACE(jobs);
    Args parallel = args;
    parallel.insert(parallel.end(), {"-j", jobs});
    const RunResult got = Run(parallel);
    EXPECT_EQ(got.exit_code, want.exit_code);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(testing::ReadFile(dir_.path() + "/inputs.json"), want_inputs);
  }
}

}  // namespace
}  // namespace quaven
