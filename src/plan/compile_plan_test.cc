/*
 * Checks the planner against parse results built by hand, so no schema is read and no protoc runs.
 * Entry and Options make the input of PlanCompiles, and Calls and Forwarders flatten the resulting
 * plan into strings that are compared whole, so a change in order, grouping or search list fails a
 * test just as a wrong path does. The cases cover where an import's compiled copy lives, when
 * compiles share a step, which layouts are refused, and how the helpers over a finished plan treat
 * empty turns and unforeseen files.
 */
#include "plan/compile_plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace quaven {
namespace {

// One file of a parse: name, where it was read, which place found it, and
// its imports (space-separated).
struct F {
  std::string name;
  std::string path;
  // Index into the entry's search list: 0 is the schema's directory, then come the include roots,
  // then the working directory. Without includes the working directory is therefore 1.
  size_t found_in;
  std::string imports;
};

// Builds the entry as a parse would leave it. The entry's own schema goes into files under its
// full path, because the planner looks it up by schema_path, while imports go in under their
// import names.
PlanEntry Entry(const std::string& schema, const std::string& lib,
                const std::vector<F>& imported, const std::string& imports) {
  PlanEntry e;
  e.schema_path = schema;
  e.lib_dir = "/o/lib/" + lib;
  auto add = [&](const std::string& name, const std::string& path,
                 size_t found_in, const std::string& deps) {
    // Creates the schema on first use. A name given twice would replace the path but add to the
    // imports already there.
    PlanSchema& s = e.files[name];
    s.path = path;
    s.found_in = found_in;
    // Derived from the path, so two files of one import name still differ here, and a built-in
    // schema with no path gets "md5()".
    s.md5 = "md5(" + path + ")";
    size_t at = 0;
    // For "a b" the first pass takes [0, 1) and moves to 2; the second finds no space, takes [2,
    // 3) and moves to 4, which ends the loop. An empty string yields no imports, and the end > at
    // test drops the empty pieces between repeated spaces.
    while (at < deps.size()) {
      size_t end = deps.find(' ', at);
      if (end == std::string::npos) end = deps.size();
      if (end > at) s.imports.push_back(deps.substr(at, end - at));
      at = end + 1;
    }
  };
  // public_imports stays empty throughout, so a schema's modules require just its direct imports
  // in these tests.
  add(schema, schema, 0, imports);
  for (const F& f : imported) add(f.name, f.path, f.found_in, f.imports);
  return e;
}

PlanOptions Options(std::set<std::string> here = {},
                    std::vector<std::string> includes = {}) {
  PlanOptions o;
  o.lib_root = "/o/lib";
  o.includes = std::move(includes);
  // The set is captured by copy because the function outlives this call.
  o.exists_here = [here](const std::string& n) { return here.count(n) != 0; };
  return o;
}

// "keys -> dir: -I... inputs" for each step in turn order ("--" ends a
// turn).
std::vector<std::string> Calls(const CompilePlan& plan) {
  std::vector<std::string> out;
  for (const std::vector<CompileStep>& turn : plan.turns) {
    for (const CompileStep& step : turn) {
      std::string keys, inputs;
      for (size_t u : step) {
        const CompileUnit& unit = plan.units[u];
        keys += (keys.empty() ? "" : " + ") + unit.key;
        for (const std::string& in : unit.call.inputs) inputs += " " + in;
      }
      // Units of a step share out_dir and proto_path, so the first one speaks for them all.
      // Indexing is sound because the planner opens a step only when it has a unit to put in it.
      const CompileUnit& first = plan.units[step[0]];
      std::string line = keys + " -> " + first.call.out_dir + ":";
      for (const std::string& dir : first.call.proto_path) {
        line += " -I=" + dir;
      }
      out.push_back(line + inputs);
    }
    // Added for an empty turn too, so an entry that compiles nothing still shows up as a lone
    // "--".
    out.push_back("--");
  }
  return out;
}

// The paths of the forwarding modules in unit order, and by import name within a unit. Only the
// message modules are listed, which keeps the expectations short; their declarations are planned
// beside them.
std::vector<std::string> Forwarders(const CompilePlan& plan) {
  std::vector<std::string> out;
  for (const CompileUnit& unit : plan.units) {
    for (const Forwarder& f : unit.forwarders) {
      if (f.path.ends_with("_pb.js")) out.push_back(f.path);
    }
  }
  return out;
}

// The empty path marks a built-in copy, which the planner lists as "(built in)" among the inputs.
const F kWkt = {"google/protobuf/empty.proto", "", 0, ""};

TEST(CompilePlanTest, EntryWithoutImportsIsOneCompileWithFiveArguments) {
  Result<CompilePlan> plan =
      PlanCompiles({Entry("/p/api/Chat.proto", "chat", {kWkt},
                          "google/protobuf/empty.proto")},
                   Options());
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  // With nothing to compile among the imports, the search list is the schema's directory alone;
  // the include roots and "." are added only when the closure is not empty.
  EXPECT_EQ(Calls(plan.value()),
            (std::vector<std::string>{
                "lib/chat -> /o/lib/chat: -I=/p/api /p/api/Chat.proto", "--"}));
  const CompileUnit& unit = plan.value().units[0];
  EXPECT_EQ(unit.outputs, (std::vector<std::string>{
                              "Chat_pb.js", "Chat_pb.d.ts",
                              "Chat_pb_service.js", "Chat_pb_service.d.ts"}));
  // The well-known schema is an input (its text is read) but not compiled.
  EXPECT_EQ(
      unit.inputs,
      (std::vector<std::vector<std::string>>{
          {"/p/api/Chat.proto", "/p/api/Chat.proto", "md5(/p/api/Chat.proto)"},
          {"google/protobuf/empty.proto", "(built in)", "md5()"}}));
  EXPECT_TRUE(unit.forwarders.empty());
  const std::map<std::string, std::string>& files = plan.value().files;
  // Besides protoc's outputs, the plan claims the index files of the library and the tree-wide
  // files, so that clashes with them are found too.
  for (const char* f : {"/o/lib/chat/Chat_pb.js", "/o/lib/chat/index.js",
                        "/o/lib/chat/index.d.ts", "/o/lib/zdialapp.js",
                        "/o/lib/package.json", "/o/lib/.quavengen-state"}) {
    EXPECT_EQ(files.count(f), 1u) << f;
  }
}

TEST(CompilePlanTest, ImportsCompileOnceInTheSharedRootInTheirFirstTurn) {
  // Two libraries import the same root-named schemas, found from the
  // working directory (place 1).
  const std::vector<F> tree = {
      {"google/api/annotations.proto", "/t/google/api/annotations.proto", 1,
       "google/api/http.proto google/protobuf/descriptor.proto"},
      {"google/api/http.proto", "/t/google/api/http.proto", 1, ""},
      {"google/protobuf/descriptor.proto", "", 0, ""},
      {"a/first.proto", "/t/a/first.proto", 1, ""}};
  // The first entry needs all three schemas, http.proto only through annotations.proto, and they
  // come out sorted by name. The built-in descriptor.proto has found_in 0 but no path, so it does
  // not pull the schema's directory into the search list, which stays "-I=.". The second entry
  // finds the key shared/google/api/http.proto taken and compiles only its own schema.
  Result<CompilePlan> plan = PlanCompiles(
      {Entry("/t/svc/v1/svc.proto", "svc", tree,
             "google/api/annotations.proto a/first.proto"),
       Entry("/t/other/other.proto", "other", tree, "google/api/http.proto")},
      Options({"google/api/annotations.proto", "google/api/http.proto",
               "a/first.proto"}));
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  EXPECT_EQ(
      Calls(plan.value()),
      (std::vector<std::string>{
          "shared/a/first.proto + shared/google/api/annotations.proto + "
          "shared/google/api/http.proto -> /o/lib/_shared: -I=. "
          "a/first.proto google/api/annotations.proto "
          "google/api/http.proto",
          "lib/svc -> /o/lib/svc: -I=/t/svc/v1 -I=. /t/svc/v1/svc.proto", "--",
          "lib/other -> /o/lib/other: -I=/t/other -I=. "
          "/t/other/other.proto",
          "--"}));
  // Each library reaches the schemas it imports where its compiled modules
  // require them; what those import is required from the shared root. No
  // module requires another schema's service modules.
  EXPECT_EQ(Forwarders(plan.value()),
            (std::vector<std::string>{"/o/lib/svc/a/first_pb.js",
                                      "/o/lib/svc/google/api/annotations_pb.js",
                                      "/o/lib/other/google/api/http_pb.js"}));
  size_t seen = 0;
  for (const CompileUnit& unit : plan.value().units) {
    for (const Forwarder& f : unit.forwarders) {
      EXPECT_EQ(f.path.find("_pb_service"), std::string::npos) << f.path;
      if (f.path == "/o/lib/other/google/api/http_pb.js") {
        ++seen;
        EXPECT_EQ(f.target, "/o/lib/_shared/google/api/http_pb.js");
      }
      if (f.path == "/o/lib/other/google/api/http_pb.d.ts") {
        ++seen;
        EXPECT_EQ(f.target, "/o/lib/_shared/google/api/http_pb.d.ts");
      }
    }
  }
  // Proves that both targets were really compared: without the count, a missing forwarder would
  // pass unnoticed.
  EXPECT_EQ(seen, 2u);
  // A shared compile depends on its schema and what that imports.
  const CompileUnit& annotations = plan.value().units[1];
  // Units follow name order, so index 1 is annotations.proto after a/first.proto. Its inputs are
  // sorted by name as well.
  ASSERT_EQ(annotations.inputs.size(), 3u);
  EXPECT_EQ(annotations.inputs[0][0], "google/api/annotations.proto");
  EXPECT_EQ(annotations.inputs[1][0], "google/api/http.proto");
  EXPECT_EQ(annotations.inputs[2][0], "google/protobuf/descriptor.proto");
}

TEST(CompilePlanTest, HowImportsAreNamedAndSearched) {
  struct Case {
    const char* what;
    PlanEntry entry;
    // The names that exist relative to the working directory, which decide whether an import can
    // be passed to protoc by name.
    std::set<std::string> here;
    std::vector<std::string> includes;
    std::vector<std::string> want;
  };
  // In the last case types.proto has found_in 1, the first include root. Its shared compile leaves
  // out the schema's directory, so the index drops to 0, which is "protos" in the shorter list. In
  // the case before it, common.proto has found_in 0 and needs the schema's directory first, so it
  // can't join the step of the two g/ schemas although all three write to the shared root.
  const std::vector<Case> cases = {
      {"a sibling by its bare name, run from elsewhere",
       Entry("/p/api/chat.proto", "chat",
             {{"common.proto", "/p/api/common.proto", 0, ""}}, "common.proto"),
       {},
       {},
       {"shared/common.proto -> /o/lib/_shared: -I=/p/api -I=. common.proto",
        "lib/chat -> /o/lib/chat: -I=/p/api -I=. /p/api/chat.proto", "--"}},
      {"run from the schema's directory: protoc would call the name "
       "shadowed, so it goes by path",
       Entry("/p/root.proto", "r",
             {{"side.proto", "/p/side.proto", 0, "g/h.proto"},
              {"g/h.proto", "/p/g/h.proto", 0, ""}},
             "side.proto"),
       {"side.proto", "g/h.proto"},
       {},
       {"shared/g/h.proto + shared/side.proto -> /o/lib/_shared: -I=/p -I=. "
        "/p/g/h.proto /p/side.proto",
        "lib/r -> /o/lib/r: -I=/p -I=. /p/root.proto", "--"}},
      {"imports found in different places compile in one step per search "
       "list",
       Entry("/p/api/chat.proto", "chat",
             {{"common.proto", "/p/api/common.proto", 0, ""},
              {"g/h.proto", "/w/g/h.proto", 1, ""},
              {"g/i.proto", "/w/g/i.proto", 1, ""}},
             "common.proto g/h.proto g/i.proto"),
       {},
       {},
       {"shared/common.proto -> /o/lib/_shared: -I=/p/api -I=. common.proto",
        "shared/g/h.proto + shared/g/i.proto -> /o/lib/_shared: -I=. "
        "g/h.proto g/i.proto",
        "lib/chat -> /o/lib/chat: -I=/p/api -I=. /p/api/chat.proto", "--"}},
      {"import roots come between the schema's directory and the working "
       "directory",
       Entry("/app/main.proto", "m",
             {{"acme/types.proto", "/app/protos/acme/types.proto", 1, ""}},
             "acme/types.proto"),
       {},
       {"protos", "/vendor"},
       {"shared/acme/types.proto -> /o/lib/_shared: -I=protos -I=/vendor "
        "-I=. acme/types.proto",
        "lib/m -> /o/lib/m: -I=/app -I=protos -I=/vendor -I=. "
        "/app/main.proto",
        "--"}},
  };
  for (const Case& c : cases) {
    Result<CompilePlan> plan =
        PlanCompiles({c.entry}, Options(c.here, c.includes));
    // A failed ASSERT ends the whole test, as there is no plan to read; a failed EXPECT below lets
    // the remaining cases run.
    ASSERT_TRUE(plan.ok()) << c.what << ": " << plan.err().text();
    EXPECT_EQ(Calls(plan.value()), c.want) << c.what;
  }
}

TEST(CompilePlanTest, AnImportedEntryIsItsOwnSharedCopy) {
  // The example's layout: chat imports common/user.proto, which is also an
  // entry whose library lies exactly where chat requires it.
  Result<CompilePlan> plan = PlanCompiles(
      {Entry("/p/Chat.proto", "chat",
             {{"common/user.proto", "/p/common/user.proto", 0, ""}},
             "common/user.proto"),
       Entry("/p/common/user.proto", "chat/common", {}, ""),
       Entry("/p/admin.proto", "admin",
             {{"common/user.proto", "/p/common/user.proto", 0, ""}},
             "common/user.proto")},
      Options());
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  // Nothing goes to the shared root: a file that is itself an entry's schema has its home in that
  // entry's library. This holds for chat although the user.proto entry comes later, because paths
  // of all entries are collected before the first turn is planned.
  EXPECT_EQ(
      Calls(plan.value()),
      (std::vector<std::string>{
          "lib/chat -> /o/lib/chat: -I=/p -I=. /p/Chat.proto", "--",
          "lib/chat/common -> /o/lib/chat/common: -I=/p/common "
          "/p/common/user.proto",
          "--", "lib/admin -> /o/lib/admin: -I=/p -I=. /p/admin.proto", "--"}));
  // chat needs no forwarder, since the place it requires, chat/common/user_pb.js, is the compiled
  // module itself. admin requires the same schema under its own library and gets one.
  EXPECT_EQ(Forwarders(plan.value()),
            std::vector<std::string>{"/o/lib/admin/common/user_pb.js"});
  for (const Forwarder& f : plan.value().units[2].forwarders) {
    if (f.path.ends_with("user_pb.js")) {
      EXPECT_EQ(f.target, "/o/lib/chat/common/user_pb.js");
    }
  }
}

TEST(CompilePlanTest, Refusals) {
  struct Case {
    const char* what;
    std::vector<PlanEntry> entries;
    std::string err;
  };
  // A file that is also a directory is found after planning, by walking up from each planned file
  // in path order, which is why index.d.ts is the file named. The last case fails earlier: library
  // a records its forwarder at a/b/x_pb.js, then library a/b compiles another x.proto to the same
  // path.
  const std::vector<Case> cases = {
      {"a library named like the tree's package.json",
       {Entry("/p/x.proto", "package.json", {}, "")},
       "two outputs at lib/package.json: the tree's package.json (a file) and "
       "library \"lib/package.json\" (schema /p/x.proto) (a directory, for "
       "lib/package.json/index.d.ts)"},
      {"a library named like the registry",
       {Entry("/p/x.proto", "zdialapp.js", {}, "")},
       "two outputs at lib/zdialapp.js: the registry (a file) and library "
       "\"lib/zdialapp.js\" (schema /p/x.proto) (a directory, for "
       "lib/zdialapp.js/index.d.ts)"},
      {"a library inside another's index.js",
       {Entry("/p/s.proto", "s", {}, ""),
        Entry("/p/t.proto", "s/index.js", {}, "")},
       "two outputs at lib/s/index.js: library \"lib/s\" (schema /p/s.proto) "
       "(a file) and library \"lib/s/index.js\" (schema /p/t.proto) (a "
       "directory, for lib/s/index.js/index.d.ts)"},
      {"a forwarding module where another library's schema compiles",
       {Entry("/p/a.proto", "a", {{"b/x.proto", "/p/b/x.proto", 0, ""}},
              "b/x.proto"),
        Entry("/q/x.proto", "a/b", {}, "")},
       "two outputs at lib/a/b/x_pb.js: library \"lib/a\" (schema "
       "/p/a.proto) and library \"lib/a/b\" (schema /q/x.proto)"},
  };
  for (const Case& c : cases) {
    Result<CompilePlan> plan = PlanCompiles(c.entries, Options());
    ASSERT_FALSE(plan.ok()) << c.what;
    // The exact text also pins the order of the two writers, with the one recorded first named
    // first when both claim the same file.
    EXPECT_EQ(plan.err().text(), c.err) << c.what;
  }
}

TEST(CompilePlanTest, OneImportNameForTwoFiles) {
  // Each service imports its own sibling by one bare name. The shared root
  // holds the first; the second library gets a copy of its own, and so
  // does a library whose file of that name imports another file than the
  // shared copy's does.
  const F a_common = {"common.proto", "/p/svc1/common.proto", 0, "base.proto"};
  const F a_base = {"base.proto", "/p/svc1/base.proto", 0, ""};
  // Library three's common.proto is the very file the shared root holds, but its base.proto is
  // not, so both are copied. Its common.proto has found_in 1, yet it shares a search list with
  // base.proto because one of its inputs was found in the schema's directory. Library more means
  // the same files as the first entry and reuses the shared copies.
  Result<CompilePlan> plan = PlanCompiles(
      {Entry("/p/svc1/api.proto", "one", {a_common, a_base}, "common.proto"),
       Entry("/p/svc2/api.proto", "two",
             {{"common.proto", "/p/svc2/common.proto", 0, ""}}, "common.proto"),
       Entry("/p/svc3/api.proto", "three",
             {{"common.proto", "/p/svc1/common.proto", 1, "base.proto"},
              {"base.proto", "/p/svc3/base.proto", 0, ""}},
             "common.proto"),
       Entry("/p/svc1/more.proto", "more", {a_common, a_base}, "common.proto")},
      Options());
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  EXPECT_EQ(
      Calls(plan.value()),
      (std::vector<std::string>{
          "shared/base.proto + shared/common.proto -> /o/lib/_shared: "
          "-I=/p/svc1 -I=. base.proto common.proto",
          "lib/one -> /o/lib/one: -I=/p/svc1 -I=. /p/svc1/api.proto", "--",
          "copy/two//common.proto -> /o/lib/two: -I=/p/svc2 -I=. "
          "common.proto",
          "lib/two -> /o/lib/two: -I=/p/svc2 -I=. /p/svc2/api.proto", "--",
          "copy/three//base.proto + copy/three//common.proto -> "
          "/o/lib/three: -I=/p/svc3 -I=. base.proto common.proto",
          "lib/three -> /o/lib/three: -I=/p/svc3 -I=. "
          "/p/svc3/api.proto",
          "--", "lib/more -> /o/lib/more: -I=/p/svc1 -I=. /p/svc1/more.proto",
          "--"}));
  // Libraries two and three have no forwarders, as their copies already lie where their modules
  // require them. base.proto gets none in one or more either, since neither api.proto nor
  // more.proto imports it directly.
  EXPECT_EQ(Forwarders(plan.value()),
            (std::vector<std::string>{"/o/lib/one/common_pb.js",
                                      "/o/lib/more/common_pb.js"}));
}

TEST(CompilePlanTest, FlatStepsCallsAndOwners) {
  // Units are numbered in planning order: 0 is x.proto, 1 is y.proto, 2 is library a's schema and
  // 3 is library b's.
  Result<CompilePlan> plan = PlanCompiles(
      {Entry(
           "/p/a.proto", "a",
           {{"x.proto", "/p/x.proto", 0, ""}, {"y.proto", "/p/y.proto", 0, ""}},
           "x.proto y.proto"),
       Entry("/p/a.proto", "a", {}, ""), Entry("/p/b.proto", "b", {}, "")},
      Options());
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  const CompilePlan& p = plan.value();
  // The second entry compiles nothing: one task, first and last of its
  // turn.
  const std::vector<PlanStep> steps = FlatSteps(p);
  // Must hold before the loop, which indexes want by the position in steps.
  ASSERT_EQ(steps.size(), 4u);
  const std::vector<std::tuple<size_t, CompileStep, bool, bool>> want = {
      {0, {0, 1}, true, false},
      {0, {2}, false, true},
      {1, {}, true, true},
      {2, {3}, true, true}};
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(std::tuple(steps[i].entry, steps[i].units, steps[i].first,
                         steps[i].last),
              want[i])
        << i;
  }
  // Inputs keep the order of the unit list, here 2 before 0, while the directory and search list
  // come from the arguments and not from the units' own calls.
  const ProtocCall call = CallFor(p, {2, 0}, {"/p", "."}, "/o/lib/.stage");
  EXPECT_EQ(call.inputs, (std::vector<std::string>{"/p/a.proto", "x.proto"}));
  EXPECT_EQ(call.out_dir, "/o/lib/.stage");
  EXPECT_EQ(call.proto_path, (std::vector<std::string>{"/p", "."}));
  // An output belongs to the unit that foresees it; one nobody foresaw to
  // the first, unless asked strictly.
  EXPECT_EQ(OwnerOf(p, {0, 1}, "y_pb.d.ts", false), std::optional<size_t>(1));
  EXPECT_EQ(OwnerOf(p, {0, 1}, "z_pb.js", false), std::optional<size_t>(0));
  EXPECT_EQ(OwnerOf(p, {0, 1}, "z_pb.js", true), std::nullopt);
  // Many files at once say what each says alone.
  const std::vector<std::string> files = {"y_pb.d.ts", "z_pb.js",
                                          p.units[0].outputs[0]};
  for (bool strict : {false, true}) {
    // Swapping 0 and 1 moves the fallback to unit 1, {1} leaves the file of unit 0 unforeseen, and
    // the empty list has no first unit to fall back on, so it gives nullopt with or without
    // strict.
    for (const std::vector<size_t>& units :
         std::vector<std::vector<size_t>>{{0, 1}, {1, 0}, {1}, {}}) {
      std::vector<std::optional<size_t>> one_by_one;
      for (const std::string& f : files) {
        one_by_one.push_back(OwnerOf(p, units, f, strict));
      }
      EXPECT_EQ(OwnersOf(p, units, files, strict), one_by_one)
          << strict << " " << units.size();
    }
  }
}

TEST(CompilePlanTest, TheSameEntryTwiceCompilesOnce) {
  const PlanEntry e = Entry("/p/a.proto", "a", {}, "");
  Result<CompilePlan> plan = PlanCompiles({e, e}, Options());
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  EXPECT_EQ(plan.value().units.size(), 1u);
  // The second turn is empty but still present: turns has one element per entry, so it can be
  // indexed by entry number.
  EXPECT_EQ(plan.value().turns,
            (std::vector<std::vector<CompileStep>>{{{0}}, {}}));
}

}  // namespace
}  // namespace quaven
