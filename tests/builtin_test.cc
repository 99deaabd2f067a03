// The built-in compiler against protoc mode with the real toolchain
// (scripts/toolchain.sh): the same trees, transcripts and exit codes, and
// runs after them that find everything current. The builtin runs have no
// PATH at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"
#include "test_util.h"

namespace quaven::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRoot = QUAVEN_SOURCE_DIR;

bool HaveToolchain() {
  return fs::exists(kRoot + "/.toolchain/bin/protoc") &&
         fs::exists(kRoot + "/node_modules/.bin/protoc-gen-ts");
}

#define REQUIRE_TOOLCHAIN()                                        \
  do {                                                             \
    if (!HaveToolchain()) {                                        \
      if (std::getenv("QUAVEN_DIFFERENTIAL_REQUIRED") != nullptr) { \
        FAIL() << "no toolchain: run scripts/toolchain.sh";        \
      }                                                            \
      GTEST_SKIP() << "no toolchain: run scripts/toolchain.sh";    \
    }                                                              \
  } while (0)

// Every file below `dir` but the state, by relative path, with `dir`
// itself written as "@" (absolute loader paths, a depfile).
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), dir).string();
    if (rel.ends_with(".quavengen-state") || rel.starts_with(".cache/")) {
      continue;
    }
    std::string text = ReadFile(e.path().string());
    for (size_t at; (at = text.find(dir)) != std::string::npos;) {
      text.replace(at, dir.size(), "@");
    }
    out[rel] = text;
  }
  return out;
}

// The same files with the same bytes; names the ones that differ.
void ExpectSameTree(const std::map<std::string, std::string>& got,
                    const std::map<std::string, std::string>& want) {
  std::vector<std::string> got_names, want_names;
  for (const auto& [name, text] : got) got_names.push_back(name);
  for (const auto& [name, text] : want) want_names.push_back(name);
  ASSERT_EQ(got_names, want_names);
  for (const auto& [name, text] : want) {
    EXPECT_TRUE(got.at(name) == text) << name << " differs";
  }
}

// The schema a warning line is about ("x.proto:3:1: warning: ..."), or
// empty for another line.
std::string WarnedSchema(const std::string& line) {
  if (line.find(": warning: ") == std::string::npos) return "";
  return line.substr(0, line.find(':'));
}

// stderr without protoc's own log lines, which the built-in compiler
// leaves out, with the project's directory as "@", and each schema's run
// of warnings sorted: protoc's order among them varies from run to run.
std::string Transcript(std::string text, const std::string& dir) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    if (!line.starts_with("[libprotobuf ")) lines.push_back(line);
    at = end;
  }
  for (size_t i = 0; i < lines.size();) {
    size_t j = i + 1;
    const std::string schema = WarnedSchema(lines[i]);
    while (!schema.empty() && j < lines.size() &&
           WarnedSchema(lines[j]) == schema) {
      ++j;
    }
    std::sort(lines.begin() + i, lines.begin() + j);
    i = j;
  }
  std::string out;
  for (const std::string& line : lines) out += line;
  for (size_t at; (at = out.find(dir)) != std::string::npos;) {
    out.replace(at, dir.size(), "@");
  }
  return out;
}

struct Project {
  std::string name;
  std::map<std::string, std::string> files;  // relative path -> text
  std::vector<std::string> args;             // after the compiler's
};

class BuiltinTest : public ::testing::Test {
 protected:
  // Runs quavengen in `dir` with -compiler `compiler` and `args`.
  RunResult Run(const std::string& dir, const std::string& compiler,
                const std::vector<std::string>& args) {
    RunSpec spec;
    spec.argv = {QUAVENGEN_BIN, "-compiler", compiler};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir;
    spec.env = BaseEnv(dir);
    for (std::string& var : spec.env) {
      if (!var.starts_with("PATH=")) continue;
      var = compiler == "protoc"
                ? "PATH=" + kRoot + "/.toolchain/bin:" + kRoot +
                      "/node_modules/.bin:/usr/local/bin:/usr/bin:/bin"
                : "PATH=";
    }
    spec.timeout = 120;
    return RunBinary(QUAVENGEN_BIN, spec);
  }

  // Writes `p` under `dir`.
  void Lay(const Project& p, const std::string& dir) {
    for (const auto& [rel, text] : p.files) {
      ASSERT_TRUE(WriteFile(fs::path(dir) / rel, text)) << rel;
    }
  }

  // Both compilers over `p`, each in a directory of its own: equal trees,
  // transcripts and exit codes; then a second builtin run that finds it
  // all current and rewrites nothing, as protoc mode's second run does.
  // Returns the builtin tree.
  std::map<std::string, std::string> Compare(const Project& p) {
    SCOPED_TRACE(p.name);
    const std::string a = tmp_.path() + "/" + p.name + "-protoc";
    const std::string b = tmp_.path() + "/" + p.name + "-builtin";
    Lay(p, a);
    Lay(p, b);
    const RunResult want = Run(a, "protoc", p.args);
    const RunResult got = Run(b, "builtin", p.args);
    EXPECT_EQ(want.exit_code, 0) << want.err;
    EXPECT_EQ(got.exit_code, want.exit_code) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(Transcript(got.err, b), Transcript(want.err, a));
    const auto tree = Tree(b);
    ExpectSameTree(tree, Tree(a));

    const auto before = fs::last_write_time(fs::path(b) / "out/lib");
    const RunResult again = Run(b, "builtin", p.args);
    const RunResult again_want = Run(a, "protoc", p.args);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, again_want.out);
    EXPECT_EQ(Transcript(again.err, b), Transcript(again_want.err, a));
    ExpectSameTree(Tree(b), tree);
    EXPECT_EQ(fs::last_write_time(fs::path(b) / "out/lib"), before);
    return tree;
  }

  TempDir tmp_;
};

// The example app, as its README runs it.
TEST_F(BuiltinTest, ExampleAppAsProtocWritesIt) {
  REQUIRE_TOOLCHAIN();
  Project p{"chat", {}, {"-out", "out", "-depfile", "deps.d", "-inputs",
                         "inputs.json"}};
  const std::string example = kRoot + "/examples/chat";
  for (const auto& e : fs::recursive_directory_iterator(example)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), example).string();
    if (rel.starts_with("gen/")) continue;
    p.files[rel] = ReadFile(e.path().string());
  }
  Compare(p);

  // Switching compilers in one tree compiles every unit again and leaves
  // the same tree.
  const std::string a = tmp_.path() + "/chat-protoc";
  const auto before = Tree(a);
  for (const std::string compiler : {"builtin", "protoc"}) {
    std::vector<std::string> args = p.args;
    args.push_back("-explain");
    const RunResult r = Run(a, compiler, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* unit : {"lib/chat", "lib/chat/common"}) {
      EXPECT_NE(r.err.find(std::string("quavengen explain: ") + unit +
                           ": its command line, toolchain or schemas changed"),
                std::string::npos)
          << compiler << ": " << r.err;
    }
    ExpectSameTree(Tree(a), before);
  }
}

// Imports through -I shared by two entries (one public, one of a
// well-known type), an entry that imports another entry's schema (a
// forwarder to that library), two files of one import name (a copy in the
// library of the second), and an imported schema in the entry's own
// directory.
TEST_F(BuiltinTest, SharedImportsForwardersAndCopies) {
  REQUIRE_TOOLCHAIN();
  const std::string index = R"({"name": "t", "protos": [
      {"path": "a/a.proto", "permissions": ["p"]},
      {"path": "b/b.proto", "lib": "deep/b"},
      {"path": "c/c.proto"},
      {"path": "d/d.proto"}],
    "implementors": {}})";
  Project p{"imports",
            {{"quaven.index", index},
             {"inc/common/user.proto",
              ProtoText("common", "google/protobuf/timestamp.proto",
                        "message User { string name = 1; "
                        "google.protobuf.Timestamp at = 2; }\n")},
             {"inc/common/all.proto",
              "syntax = \"proto3\";\npackage common;\n"
              "import public \"common/user.proto\";\n"
              "message Group { repeated User users = 1; }\n"},
             {"a/a.proto",
              ProtoText("a", "common/all.proto",
                        "message A { common.User u = 1; common.Group g = 2; }\n"
                        "service S { rpc Get(A) returns (A); "
                        "rpc Watch(A) returns (stream A); }\n")},
             {"b/b.proto",
              ProtoText("b", "common/user.proto a/a.proto",
                        "message B { common.User u = 1; a.A a = 2; }\n")},
             {"c/c.proto", ProtoText("c", "local.proto",
                                     "message C { local.L l = 1; }\n")},
             {"c/local.proto",
              ProtoText("local", "", "message L { int32 x = 1; }\n")},
             {"d/d.proto", ProtoText("d", "local.proto",
                                     "message D { local.L l = 1; }\n")},
             {"d/local.proto",
              ProtoText("local", "", "message L { string y = 1; }\n")}},
            {"-out", "out", "-I", "inc", "-I", "."}};
  const auto tree = Compare(p);
  // What the case is about is there.
  for (const char* file :
       {"out/lib/_shared/common/user_pb.js", "out/lib/_shared/common/all_pb.js",
        "out/lib/deep/b/a/a_pb.js", "out/lib/c/local_pb.js",
        "out/lib/d/local_pb.js"}) {
    EXPECT_EQ(tree.count(file), 1u) << file;
  }
}

// protoc's warnings of unused imports, in its words at its places: in an
// entry (an import indented, one after a tab, one public and so never
// unused), in two shared schemas of one step (one imports the other) and
// in a schema imported by two entries (warned once, in the first's turn).
TEST_F(BuiltinTest, UnusedImportsWarnAsProtocWarns) {
  REQUIRE_TOOLCHAIN();
  const std::string index = R"({"name": "w", "protos": [
      {"path": "a.proto"}, {"path": "b.proto"}]})";
  Project p{"warnings",
            {{"quaven.index", index},
             {"a.proto",
              "syntax = \"proto3\";\npackage a;\n"
              "  import \"x/one.proto\";\n"
              "\timport \"x/two.proto\";\n"
              "import public \"x/three.proto\";\n"
              "import \"google/protobuf/empty.proto\";\n"
              "message A { x.Two t = 1; }\n"},
             {"b.proto", ProtoText("b", "x/one.proto x/two.proto",
                                   "message B { x.One o = 1; }\n")},
             {"x/one.proto",
              ProtoText("x", "x/two.proto google/protobuf/any.proto",
                        "message One {}\n")},
             {"x/two.proto",
              ProtoText("x", "x/three.proto", "message Two {}\n")},
             {"x/three.proto", ProtoText("x", "", "message Three {}\n")}},
            {"-out", "out"}};
  const std::string b = tmp_.path() + "/warnings-builtin";
  Compare(p);
  const RunResult r = Run(b, "builtin", {"-out", "out", "-force"});
  EXPECT_NE(r.err.find("a.proto:3:3: warning: Import x/one.proto is unused.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("x/one.proto:3:1: warning: Import x/two.proto is "
                       "unused.\n"),
            std::string::npos)
      << r.err;
}

// The well-known schemas that protoc extends with helper functions under
// their import names, compiled as entries: an entry is named by its path
// under its own directory (`any.proto`), so protoc writes them without the
// helpers and the built-in compiler must too. No google-protobuf package
// is installed in the project: the builtin run reads none. One more entry
// imports one of them through -I, which takes it from the package.
TEST_F(BuiltinTest, WellKnownSchemasAsEntries) {
  REQUIRE_TOOLCHAIN();
  const std::string include = kRoot + "/.toolchain/protobuf/usr/include/";
  Project p{"wellknown",
            {{"quaven.index", R"({"protos": [
                 {"path": "p/google/protobuf/any.proto", "lib": "any"},
                 {"path": "p/google/protobuf/struct.proto", "lib": "struct"},
                 {"path": "p/google/protobuf/timestamp.proto", "lib": "ts"},
                 {"path": "use.proto"}]})"},
             {"use.proto",
              ProtoText("use", "google/protobuf/struct.proto",
                        "message U { google.protobuf.Struct s = 1; }\n")}},
            {"-out", "out", "-I", "p", "-depfile", "deps.d", "-inputs",
             "inputs.json"}};
  const struct {
    const char* schema;
    const char* module;
    const char* helper;  // protoc's, under the import name only
  } kCases[] = {
      {"any", "out/lib/any/any_pb.js", "Any.prototype.pack"},
      {"struct", "out/lib/struct/struct_pb.js", "Struct.fromJavaScript"},
      {"timestamp", "out/lib/ts/timestamp_pb.js", "Timestamp.fromDate"},
  };
  for (const auto& c : kCases) {
    const std::string rel = std::string("google/protobuf/") + c.schema + ".proto";
    p.files["p/" + rel] = ReadFile(include + rel);
  }
  const auto tree = Compare(p);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.schema);
    ASSERT_EQ(tree.count(c.module), 1u);
    const std::string& text = tree.at(c.module);
    EXPECT_TRUE(text.ends_with(
        "goog.object.extend(exports, proto.google.protobuf);\n"));
    EXPECT_EQ(text.find(c.helper), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(tmp_.path() + "/wellknown-builtin/node_modules"));
}

// proto3 `optional`: protoc mode fails as the toolchain does, its last line
// naming the schema and the compiler that takes it; builtin generates the
// field with its presence, in an entry and in a shared import alike.
TEST_F(BuiltinTest, Proto3OptionalOnlyBuiltin) {
  REQUIRE_TOOLCHAIN();
  Project p{"optional",
            {{"quaven.index", R"({"protos": [{"path": "a.proto"}]})"},
             {"a.proto", ProtoText("a", "inc/o.proto",
                                   "message A { optional int32 x = 1; "
                                   "o.O o = 2; }\n")},
             {"inc/o.proto",
              ProtoText("o", "", "message O { optional string s = 1; }\n")}},
            {"-out", "out"}};
  for (const std::string compiler : {"protoc", "builtin"}) {
    const std::string dir = tmp_.path() + "/optional-" + compiler;
    Lay(p, dir);
    const RunResult r = Run(dir, compiler, p.args);
    if (compiler == "protoc") {
      EXPECT_EQ(r.exit_code, 2) << r.err;
      EXPECT_TRUE(r.err.ends_with(
          "\npanic: exit status 1 (inc/o.proto has proto3 optional fields, "
          "which this protoc refuses: -compiler builtin generates them)\n"))
          << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string a = ReadFile(dir + "/out/lib/a/a_pb.js");
    const std::string o = ReadFile(dir + "/out/lib/_shared/inc/o_pb.js");
    EXPECT_NE(a.find("proto.a.A.prototype.hasX = function"), std::string::npos);
    EXPECT_NE(o.find("proto.o.O.prototype.hasS = function"), std::string::npos);
    EXPECT_NE(ReadFile(dir + "/out/lib/a/a_pb.d.ts").find("x?: number"),
              std::string::npos);
  }
}

// Units compiled ahead of their turns on -j workers are written in place
// then; a run that fails at an earlier turn, a run after it, and one that
// drops an entry leave the trees, transcripts and exit codes of -j 1.
TEST_F(BuiltinTest, WorkersAheadOfTheirTurnsLeaveWhatOneJobLeaves) {
  std::string index = R"({"protos": [)";
  std::map<std::string, std::string> files;
  for (int e = 0; e < 12; ++e) {
    const std::string name = "e" + std::to_string(e);
    index += (e ? "," : "") + std::string(R"({"path": ")") + name + "/" +
             name + ".proto\"}";
    files[name + "/" + name + ".proto"] = ProtoText(
        name, "inc/c.proto google/protobuf/empty.proto",
        "message M { c.C c = 1; }\n"
        "service S { rpc Get(M) returns (google.protobuf.Empty); }\n");
  }
  files["inc/c.proto"] = ProtoText("c", "", "message C { int32 x = 1; }\n");
  const std::string dropped =
      index.substr(0, index.rfind(',')) + "]}";
  files["quaven.index"] = index + "]}";
  files["less.index"] = dropped;

  // Every file and directory below `dir`/out, the state aside.
  auto listing = [](const std::string& dir) {
    std::map<std::string, std::string> out = Tree(dir + "/out");
    for (const auto& e : fs::recursive_directory_iterator(dir + "/out")) {
      if (e.is_directory()) out[fs::relative(e.path(), dir).string()] = "/";
    }
    return out;
  };
  // The directories the state says a failed run made.
  auto made_dirs = [](const std::string& dir) {
    std::string out;
    std::istringstream state(ReadFile(dir + "/out/lib/.quavengen-state"));
    for (std::string line; std::getline(state, line);) {
      if (line.starts_with("1:D ")) out += line + "\n";
    }
    return out;
  };
  struct Step {
    std::string what;
    std::vector<std::string> args;
  };
  const std::vector<Step> steps = {
      {"a directory in the way of a module of the ninth entry", {}},
      {"after it is gone", {}},
      {"an entry dropped", {"-index", "less.index"}},
  };
  std::vector<std::string> dirs;
  for (const std::string jobs : {"1", "8"}) {
    const std::string dir = tmp_.path() + "/ahead-" + jobs;
    dirs.push_back(dir);
    Lay(Project{"ahead", files, {}}, dir);
    ASSERT_TRUE(fs::create_directories(dir + "/out/lib/e8/e8_pb.js"));
  }
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::vector<RunResult> runs;
    for (const std::string& dir : dirs) {
      if (step.what == "after it is gone") {
        fs::remove_all(dir + "/out/lib/e8/e8_pb.js");
      }
      std::vector<std::string> args = {"-out", "out", "-j",
                                       dir.ends_with("-1") ? "1" : "8"};
      if (step.args.empty()) args.insert(args.end(), {"-index", "quaven.index"});
      args.insert(args.end(), step.args.begin(), step.args.end());
      runs.push_back(Run(dir, "builtin", args));
    }
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code) << runs[1].err;
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(Transcript(runs[1].err, dirs[1]), Transcript(runs[0].err, dirs[0]));
    ExpectSameTree(listing(dirs[1]), listing(dirs[0]));
    EXPECT_EQ(made_dirs(dirs[1]), made_dirs(dirs[0]));
    if (step.what.starts_with("a directory")) {
      EXPECT_NE(runs[0].exit_code, 0);
      EXPECT_FALSE(fs::exists(dirs[1] + "/out/lib/e11"));
    } else {
      EXPECT_EQ(runs[0].exit_code, 0) << runs[0].err;
    }
  }
  EXPECT_FALSE(fs::exists(dirs[1] + "/out/lib/e11"));
  EXPECT_TRUE(fs::exists(dirs[1] + "/out/lib/e10/e10_pb_service.js"));
}

}  // namespace
}  // namespace quaven::testing
