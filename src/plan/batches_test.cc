/*
 * Checks the planning of shared protoc runs against made-up schemas and a made-up disk: the files
 * are a set of absolute paths and nothing is started, so every answer depends on the tables alone.
 * The helpers build parsed entries, and from one set of files the options for both the compile
 * plan and the batches, so the two never disagree on what exists. The tests then follow the course
 * of a run: which units may share a search list, how many runs the groups are split into and how
 * much each takes in, and how a run's output is handed back to units and steps. Most tests are
 * tables of named cases, and the name is printed when a case fails.
 */
#include "plan/batches.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quaven {
namespace {

using Strings = std::vector<std::string>;

// One imported file of a parse: name, path, where found, imports.
struct F {
  // The name as the importing schema writes it, which is also the key it gets in the entry's
  // files.
  std::string name;
  // Where the schema lies on disk; empty for one that protoc brings itself, as the
  // google/protobuf/empty.proto of one case.
  std::string path;
  // The place in the entry's search list where the name was found: 0 is the entry's own directory,
  // 1 the working directory that follows it. So /p/svc1/common.proto imported by /p/svc1/api.proto
  // has 0, and /p/acme/common.proto imported from /p/a/v1 has 1.
  size_t found_in;
  Strings imports;
};

// Builds an entry as if its schema had been parsed. The schema itself is filed under its path and
// the imported ones under their import names; `imports` holds the direct imports only, while
// `imported` must list every file reached, such as base.proto behind mid.proto.
PlanEntry Entry(const std::string& schema, const std::string& lib,
                const std::vector<F>& imported, const Strings& imports) {
  PlanEntry e;
  e.schema_path = schema;
  // This must lie below the lib_root that PlanOptionsFor sets: "/o/lib/a" is what makes the unit's
  // key "lib/a" in the expected groups.
  e.lib_dir = "/o/lib/" + lib;
  e.files[schema] = PlanSchema{schema, 0, "m", imports, {}};
  for (const F& f : imported) {
    e.files[f.name] = PlanSchema{f.path, f.found_in, "m", f.imports, {}};
  }
  return e;
}

// The groups the units fall into, in turn order, as their keys, and why
// each unit did not join an earlier group.
struct Grouped {
  // Runs parallel to the BatchGroup list in Group: groups[g] holds the keys of the units that
  // group g accepted.
  std::vector<Strings> groups;
  // One line for each group that turned a unit down, so a unit refused by two groups would appear
  // twice.
  Strings refusals;
};

// Places units first fit: each is offered to the groups in the order they were opened and stays in
// the first that takes it. In the sibling case shared/common.proto opens group 0 and lib/one joins
// it; copy/two//common.proto is refused there and opens group 1; lib/two is refused by group 0 and
// then joins group 1. That gives two groups and two refusals. The groups keep references to `plan`
// and `options`, so both must outlive them.
Grouped Group(const CompilePlan& plan, const BatchOptions& options) {
  Grouped out;
  std::vector<BatchGroup> groups;
  for (size_t u = 0; u < plan.units.size(); ++u) {
    bool placed = false;
    for (size_t g = 0; g < groups.size() && !placed; ++g) {
      std::optional<std::string> why = groups[g].Add(u);
      if (!why) {
        out.groups[g].push_back(plan.units[u].key);
        placed = true;
      } else {
        // Add leaves a group unchanged when it refuses, so the same group can go on to be offered
        // later units.
        out.refusals.push_back(plan.units[u].key + ": " + *why);
      }
    }
    if (placed) continue;
    groups.emplace_back(plan, options);
    // An empty group has nothing to clash with, so a refusal here would mean that the unit can't
    // even run alone.
    EXPECT_EQ(groups.back().Add(u), std::nullopt) << plan.units[u].key;
    out.groups.push_back({plan.units[u].key});
  }
  return out;
}

// The names in each directory of `files` (every directory on the way).
std::map<std::string, std::set<std::string>> Listings(
    const std::set<std::string>& files) {
  // Walks each path up to the root, entering the last component in its parent. "/p/a/x.proto" puts
  // "x.proto" in "/p/a", "a" in "/p" and "p" in "/", then stops. Paths must be absolute, since
  // only those arrive at "/", which ends the loop.
  std::map<std::string, std::set<std::string>> names;
  for (const std::string& f : files) {
    for (std::string p = f; p != "/";) {
      const size_t slash = p.rfind('/');
      // A slash at 0 means the parent is the root; cutting there would give an empty string
      // instead of "/", and the loop would not end.
      const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
      names[dir].insert(p.substr(slash + 1));
      p = dir;
    }
  }
  return names;
}

// `listed`: the directories' names are known (else every name is asked of
// every directory).
BatchOptions Options(const std::set<std::string>& files,
                     const std::string& cwd = "/p", bool listed = true) {
  BatchOptions o;
  o.tail = {"."};
  o.cwd = cwd;
  // The files and the working directory are captured by value because the options outlive this
  // call. A relative path is only joined to the working directory, not tidied: "acme/common.proto"
  // is looked up as "/p/acme/common.proto".
  o.exists = [files, cwd](const std::string& p) {
    return files.count(p[0] == '/' ? p : cwd + "/" + p) != 0;
  };
  if (listed) {
    // The closure owns both the listings and the empty set, and returns pointers into itself. Such
    // a pointer is good only as long as the function object it came from.
    o.list = [names = Listings(files), empty = std::set<std::string>(),
              cwd](const std::string& dir) -> const std::set<std::string>* {
      auto it = names.find(dir[0] == '/' ? dir : cwd + "/" + dir);
      // A directory without files is reported as known and empty. Returning nullptr would mean
      // that its names are unknown, and every name would be asked of it.
      return it == names.end() ? &empty : &it->second;
    };
  }
  o.weight = [](size_t) -> uint64_t { return 1; };
  return o;
}

// The plan sees the same files.
PlanOptions PlanOptionsFor(const BatchOptions& o) {
  PlanOptions po;
  po.lib_root = "/o/lib";
  // Shares the batches' view of the disk, so that a schema the plan finds is also found when the
  // groups look for it.
  po.exists_here = o.exists;
  return po;
}

// Runs each case through the plan and then through Group, comparing the reasons along with the
// groups: two cases can split alike while resting on different rules, and only the text tells
// which rule spoke.
TEST(BatchesTest, WhichUnitsMayShareARun) {
  struct Case {
    const char* what;
    std::vector<PlanEntry> entries;
    std::set<std::string> files;  // every file on disk, absolute
    // The keys by group, in turn order. An imported schema is a unit of its own and comes before
    // the entries importing it: "shared/" and its name, or "copy/two//common.proto" where a second
    // file has a name already taken.
    std::vector<Strings> groups;
    Strings refusals;
  };
  const F kCommon = {"acme/common.proto", "/p/acme/common.proto", 1, {}};
  // The order of entries matters, since a group's first directories are searched in the order its
  // units brought them. With /p/a before /p, /p/a/x.proto is named "x.proto" and /p/y.proto is
  // still found as "y.proto". With /p first, the same file would be named "a/x.proto", so lib/x is
  // refused. That is why several cases come in pairs with the entries swapped.
  const std::vector<Case> cases = {
      {"services in their own directories importing root-named schemas "
       "found from the working directory",
       {Entry("/p/a/v1/a.proto", "a", {kCommon}, {"acme/common.proto"}),
        Entry("/p/b/v1/b.proto", "b", {kCommon}, {"acme/common.proto"})},
       {"/p/a/v1/a.proto", "/p/b/v1/b.proto", "/p/acme/common.proto"},
       {{"shared/acme/common.proto", "lib/a", "lib/b"}},
       {}},
      {"one bare name for two siblings, and two inputs protoc names alike",
       {Entry("/p/svc1/api.proto", "one",
              {{"common.proto", "/p/svc1/common.proto", 0, {}}},
              {"common.proto"}),
        Entry("/p/svc2/api.proto", "two",
              {{"common.proto", "/p/svc2/common.proto", 0, {}}},
              {"common.proto"})},
       {"/p/svc1/api.proto", "/p/svc1/common.proto", "/p/svc2/api.proto",
        "/p/svc2/common.proto"},
       {{"shared/common.proto", "lib/one"},
        {"copy/two//common.proto", "lib/two"}},
       {"copy/two//common.proto: a second input \"common.proto\"",
        "lib/two: /p/svc2/api.proto is shadowed by /p/svc1/api.proto"}},
      {"an import of another directory's schema by its own name",
       {Entry("/p/one/x.proto", "x", {}, {}),
        Entry("/p/two/y.proto", "y", {{"x.proto", "/p/two/x.proto", 0, {}}},
              {"x.proto"})},
       {"/p/one/x.proto", "/p/two/x.proto", "/p/two/y.proto"},
       {{"lib/x"}, {"shared/x.proto", "lib/y"}},
       {"shared/x.proto: a second input \"x.proto\"",
        "lib/y: \"x.proto\" would be read from /p/one/x.proto"}},
      {"an entry that another imports: protoc would name it otherwise",
       {Entry("/p/Chat.proto", "chat",
              {{"common/user.proto", "/p/common/user.proto", 0, {}}},
              {"common/user.proto"}),
        Entry("/p/common/user.proto", "chat/common", {}, {})},
       {"/p/Chat.proto", "/p/common/user.proto"},
       {{"lib/chat"}, {"lib/chat/common"}},
       {"lib/chat/common: protoc would name /p/common/user.proto "
        "\"common/user.proto\", not \"user.proto\""}},
      {"one file under two names",
       {Entry("/p/x/a.proto", "a", {{"b.proto", "/p/x/b.proto", 0, {}}},
              {"b.proto"}),
        Entry("/p/y/c.proto", "c", {{"x/b.proto", "/p/x/b.proto", 1, {}}},
              {"x/b.proto"})},
       {"/p/x/a.proto", "/p/x/b.proto", "/p/y/c.proto"},
       {{"shared/b.proto", "lib/a"}, {"shared/x/b.proto", "lib/c"}},
       {"shared/x/b.proto: /p/x/b.proto under two names, \"b.proto\" and "
        "\"x/b.proto\"",
        "lib/c: /p/x/b.proto under two names, \"b.proto\" and "
        "\"x/b.proto\""}},
      {"a directory below another: the inner one first keeps both names",
       {Entry("/p/a/x.proto", "x", {}, {}), Entry("/p/y.proto", "y", {}, {})},
       {"/p/a/x.proto", "/p/y.proto"},
       {{"lib/x", "lib/y"}},
       {}},
      {"a directory below another: the outer one first would rename",
       {Entry("/p/y.proto", "y", {}, {}), Entry("/p/a/x.proto", "x", {}, {})},
       {"/p/a/x.proto", "/p/y.proto"},
       {{"lib/y"}, {"lib/x"}},
       {"lib/x: protoc would name /p/a/x.proto \"a/x.proto\", not "
        "\"x.proto\""}},
      {"a schema directory holding a well-known name",
       {Entry("/p/a/a.proto", "a", {{"google/protobuf/empty.proto", "", 0, {}}},
              {"google/protobuf/empty.proto"}),
        Entry("/p/b/b.proto", "b", {}, {})},
       {"/p/a/a.proto", "/p/b/b.proto", "/p/b/google/protobuf/empty.proto"},
       {{"lib/a"}, {"lib/b"}},
       {"lib/b: \"google/protobuf/empty.proto\" would be read from "
        "/p/b/google/protobuf/empty.proto"}},
      {"a later schema directory holding an earlier one's import",
       {Entry("/p/a/a.proto", "a", {kCommon}, {"acme/common.proto"}),
        Entry("/p/b/b.proto", "b", {}, {})},
       {"/p/a/a.proto", "/p/acme/common.proto", "/p/b/b.proto",
        "/p/b/acme/common.proto"},
       {{"shared/acme/common.proto", "lib/a"}, {"lib/b"}},
       {"lib/b: \"acme/common.proto\" would be read from "
        "/p/b/acme/common.proto"}},
      {"an earlier schema directory holding a later one's import",
       {Entry("/p/b/b.proto", "b", {}, {}),
        Entry("/p/a/a.proto", "a", {kCommon}, {"acme/common.proto"})},
       {"/p/a/a.proto", "/p/acme/common.proto", "/p/b/b.proto",
        "/p/b/acme/common.proto"},
       {{"lib/b"}, {"shared/acme/common.proto", "lib/a"}},
       {"shared/acme/common.proto: acme/common.proto is shadowed by "
        "/p/b/acme/common.proto",
        "lib/a: \"acme/common.proto\" would be read from "
        "/p/b/acme/common.proto"}},
      {"a directory holding the first part of a name but not the name",
       {Entry("/p/a/a.proto", "a", {kCommon}, {"acme/common.proto"}),
        Entry("/p/b/b.proto", "b", {}, {})},
       {"/p/a/a.proto", "/p/acme/common.proto", "/p/b/b.proto",
        "/p/b/acme/other.proto"},
       {{"shared/acme/common.proto", "lib/a", "lib/b"}},
       {}},
      {"an imported schema given by its path below a later directory",
       {Entry("/p/x.proto", "x", {{"d/y.proto", "/p/d/y.proto", 0, {}}},
              {"d/y.proto"}),
        Entry("/p/d/z.proto", "z", {}, {})},
       {"/p/x.proto", "/p/d/y.proto", "/p/d/z.proto"},
       {{"shared/d/y.proto", "lib/x"}, {"lib/z"}},
       {"lib/z: protoc would name its input /p/d/y.proto after /p/d"}},
  };
  // Listing the directories only spares probes: the same groups, for the
  // same reasons, as asking every directory for every name.
  for (const Case& c : cases) {
    for (bool listed : {true, false}) {
      // Must stay alive through Group, whose groups refer to it.
      const BatchOptions o = Options(c.files, "/p", listed);
      Result<CompilePlan> plan = PlanCompiles(c.entries, PlanOptionsFor(o));
      ASSERT_TRUE(plan.ok()) << c.what << ": " << plan.err().text();
      const Grouped got = Group(plan.value(), o);
      EXPECT_EQ(got.groups, c.groups) << c.what << (listed ? "" : ", unlisted");
      EXPECT_EQ(got.refusals, c.refusals)
          << c.what << (listed ? "" : ", unlisted");
    }
  }
}

TEST(BatchesTest, RunsFillTheJobsBalancedWithImportsFirst) {
  // A base schema, two that import it and three plain entries.
  const F base = {"base.proto", "/p/base.proto", 0, {}};
  // Imports base.proto, which makes a chain of three: base, then mid, then s1. Units sharing a run
  // must keep that order.
  const F mid = {"mid.proto", "/p/mid.proto", 0, {"base.proto"}};
  std::vector<PlanEntry> entries = {
      Entry("/p/s1.proto", "s1", {base, mid}, {"mid.proto"}),
      Entry("/p/s2.proto", "s2", {}, {}), Entry("/p/s3.proto", "s3", {}, {}),
      Entry("/p/s4.proto", "s4", {}, {})};
  BatchOptions o = Options({"/p/base.proto", "/p/mid.proto", "/p/s1.proto",
                            "/p/s2.proto", "/p/s3.proto", "/p/s4.proto"});
  Result<CompilePlan> plan = PlanCompiles(entries, PlanOptionsFor(o));
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  // A reference into `plan`, which the weight function below captures in turn, so `plan` has to
  // outlive the calls to PlanBatches.
  const CompilePlan& p = plan.value();
  // s1 is the heaviest.
  o.weight = [&p](size_t u) -> uint64_t {
    return p.units[u].key == "lib/s1" ? 5 : 1;
  };
  std::vector<size_t> all;
  for (size_t u = 0; u < p.units.size(); ++u) all.push_back(u);
  auto keys = [&](const std::vector<Batch>& batches) {
    std::vector<Strings> out;
    for (const Batch& b : batches) {
      out.emplace_back();
      // Keeps the order within each batch, so the comparison also checks that mid comes after base
      // when both are in one run.
      for (size_t u : b.units) out.back().push_back(p.units[u].key);
    }
    return out;
  };
  // The weights add up to 10: 5 for s1 and 1 for each of the other five units. Two jobs get runs
  // of 5 and 5. Three jobs get 5, 3 and 2, because s1 can't be divided and the other five units
  // are dealt out over two runs. The expected batches are listed heaviest first.
  struct Case {
    int jobs;
    std::vector<Strings> want;
  };
  for (const Case& c :
       std::vector<Case>{{1,
                          {{"shared/base.proto", "lib/s2", "lib/s3", "lib/s4",
                            "shared/mid.proto", "lib/s1"}}},
                         {2,
                          {{"lib/s1"},
                           {"shared/base.proto", "lib/s2", "lib/s3", "lib/s4",
                            "shared/mid.proto"}}},
                         {3,
                          {{"lib/s1"},
                           {"shared/base.proto", "lib/s2", "lib/s4"},
                           {"lib/s3", "shared/mid.proto"}}}}) {
    o.jobs = c.jobs;
    const std::vector<Batch> batches = PlanBatches(p, all, o);
    EXPECT_EQ(keys(batches), c.want) << "-j " << c.jobs;
    for (const Batch& b : batches) {
      // All the schemas lie in /p, so whichever units a run gets, it needs that one directory and
      // the tail.
      EXPECT_EQ(b.proto_path, (Strings{"/p", "."})) << "-j " << c.jobs;
    }
  }
}

// Follows the end of the busiest core as groups are split. For weights 80, 10 and 10 on four
// cores, one run of the heavy group ends at 80 and two at 40. Three make about 27 each, with both
// light groups on the fourth core, so the end is 27. Four runs of 20 would fill every core and
// push the light groups on top, ending at 30. Hence {3, 1, 1}.
TEST(BatchesTest, HowManyRunsEachGroupTakes) {
  struct Case {
    const char* what;
    std::vector<uint64_t> weights;
    // Caps the runs of a group: weight 100 in two units gives two runs even on eight cores.
    std::vector<size_t> sizes;
    // Runs that can't be split but take up cores. Beside one of 60 on three cores, a group of 90
    // ends at 60 with two runs of 45; three runs of 30 would end no earlier, so the smaller count
    // wins. Beside five runs of 10 on two cores, a group of 50 already ends at 50, and halving it
    // would end at 55.
    std::vector<uint64_t> others;
    int jobs;
    // Added to every run, so splitting has a price. With 12 and 10 on two cores and a cost of 5,
    // the runs end at 17; splitting the first group makes runs of 11, 11 and 15, and two of them
    // on one core end at 22.
    uint64_t run_cost;
    // The count for each group, in the order of `weights`. For two groups of 10 on three cores,
    // the counts {1, 1}, {2, 1} and {2, 2} all end at 10, and only {3, 3} comes down to about 7.
    // The search must therefore go on past splits that gain nothing.
    std::vector<size_t> want;
  };
  const std::vector<Case> cases = {
      {"one core", {90, 10}, {9, 1}, {}, 1, 0, {1, 1}},
      {"as many groups as cores, alike", {50, 50}, {5, 5}, {}, 2, 0, {1, 1}},
      {"one heavy group beside light ones: split to a core's share",
       {80, 10, 10}, {80, 1, 1}, {}, 4, 0, {3, 1, 1}},
      {"one group over every core", {100}, {100}, {}, 4, 0, {4}},
      {"no more runs than units", {100}, {2}, {}, 8, 0, {2}},
      {"another run takes a core", {90}, {90}, {60}, 3, 0, {2}},
      {"other runs that fill a core beside it: no split",
       {50}, {50}, {10, 10, 10, 10, 10}, 2, 0, {1}},
      {"a split that saves less than a run costs", {12, 10}, {4, 3}, {}, 2, 5,
       {1, 1}},
      {"two heavy groups on three cores", {10, 10}, {10, 10}, {}, 3, 0, {3, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunsPerGroup(c.weights, c.sizes, c.others, c.jobs, c.run_cost),
              c.want)
        << c.what;
  }
}

// The share is the total divided by the larger of `jobs` and `alike`, rounded up, plus the run
// cost, which is 10 in every case. A total of 1001 on two cores gives 501 + 10.
TEST(BatchesTest, HowMuchAGroupTakesIn) {
  struct Case {
    const char* what;
    uint64_t total;
    // How many units have the most common input name. No two of them can share a run, so ten of
    // them force ten runs even on four cores, and the share drops from 250 to 100.
    size_t alike;
    int jobs;
    uint64_t want;
  };
  const std::vector<Case> cases = {
      {"one core: no limit", 1000, 3, 1,
       std::numeric_limits<uint64_t>::max()},
      {"a core's share and a run's cost", 1000, 1, 4, 250 + 10},
      {"more runs for the names than cores", 1000, 10, 4, 100 + 10},
      {"rounded up", 1001, 1, 2, 501 + 10},
      {"nothing to share", 0, 0, 2, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupCapacity(c.total, c.alike, c.jobs, 10), c.want) << c.what;
  }
}

// Groups fill the runs the cores need evenly instead of one holding most of
// the work; a group's runs search only the schema directories their units
// use.
TEST(BatchesTest, GroupsFillTheRunsEvenlyEachSearchingItsOwnDirectories) {
  std::vector<PlanEntry> entries;
  std::set<std::string> files = {"/p/acme/common.proto"};
  // Found from the working directory, so the shared schema adds no first directory of its own to a
  // group.
  const F kCommon = {"acme/common.proto", "/p/acme/common.proto", 1, {}};
  for (const char* d : {"a", "b", "c", "d"}) {
    const std::string own = "/p/" + std::string(d) + "/" + d + ".proto";
    files.insert(own);
    entries.push_back(Entry(own, d, {kCommon}, {"acme/common.proto"}));
  }
  BatchOptions o = Options(files);
  Result<CompilePlan> plan = PlanCompiles(entries, PlanOptionsFor(o));
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  const CompilePlan& p = plan.value();
  // Heavy enough that a run's cost doesn't decide.
  o.weight = [&p](size_t u) -> uint64_t {
    return p.units[u].key == "lib/a" ? (4u << 20) : (1u << 20);
  };
  std::vector<size_t> all;
  for (size_t u = 0; u < p.units.size(); ++u) all.push_back(u);
  // Sets the jobs in the shared options before planning, so `o` keeps the last value after the
  // call.
  auto batches = [&](int jobs) {
    o.jobs = jobs;
    std::vector<std::pair<Strings, Strings>> got;  // keys, search list
    for (const Batch& b : PlanBatches(p, all, o)) {
      got.emplace_back();
      for (size_t u : b.units) got.back().first.push_back(p.units[u].key);
      got.back().second = b.proto_path;
    }
    return got;
  };
  using Runs = std::vector<std::pair<Strings, Strings>>;
  EXPECT_EQ(batches(1),
            (Runs{{{"shared/acme/common.proto", "lib/a", "lib/b", "lib/c",
                    "lib/d"},
                   {"/p/a", "/p/b", "/p/c", "/p/d", "."}}}));
  // 4 MiB each: the shared schema and b, c, d fill the first run, a the
  // second.
  EXPECT_EQ(batches(2),
            (Runs{{{"shared/acme/common.proto", "lib/b", "lib/c", "lib/d"},
                   {"/p/b", "/p/c", "/p/d", "."}},
                  {{"lib/a"}, {"/p/a", "."}}}));

  // Of one group, the directories some of its units use, in its order.
  BatchGroup g(p, o);
  // All five units are expected to fit one group although `o` still asks for two jobs: how much a
  // group takes in is not among Add's reasons to refuse.
  for (size_t u : all) ASSERT_EQ(g.Add(u), std::nullopt) << p.units[u].key;
  EXPECT_EQ(g.proto_path(), (Strings{"/p/a", "/p/b", "/p/c", "/p/d", "."}));
  // Finds a unit's index by its key. A key that isn't there gives the number of units, which is no
  // valid index.
  auto unit = [&](const std::string& key) {
    for (size_t u = 0; u < p.units.size(); ++u) {
      if (p.units[u].key == key) return u;
    }
    return p.units.size();
  };
  // Asked for d before b, yet /p/b comes first: the result keeps the group's order, which decides
  // where names are found.
  EXPECT_EQ(g.proto_path_of({unit("lib/d"), unit("lib/b")}),
            (Strings{"/p/b", "/p/d", "."}));
  // This schema is both named and read through the working directory, so only the tail is left.
  EXPECT_EQ(g.proto_path_of({unit("shared/acme/common.proto")}),
            (Strings{"."}));
}

// In the second case the first chunk ends in "a.pro" and the next begins with "to:2:1", so the
// name can be recognised only once the pieces are joined. The last line has no newline and is
// still handed out. Names count from the start of the line: "b.proto:1:1" does not match
// "g/b.proto".
TEST(BatchesTest, OutputIsSharedOutByTheNamesLinesStartWith) {
  const std::vector<Strings> names = {{"a.proto", "/p/a.proto"}, {"g/b.proto"}};
  struct Case {
    const char* what;
    std::vector<OutputChunk> output;
    // Silence and failure differ: no output gives an empty list for each unit, while a line that
    // belongs to none gives nullopt for the whole.
    std::optional<std::vector<std::vector<OutputChunk>>> want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, std::vector<std::vector<OutputChunk>>{{}, {}}},
      {"warnings of both, a line in pieces, one by the path as given",
       {{true, "g/b.proto:1:1: warning: x\na.pro"},
        {true, "to:2:1: warning: y\n/p/a.proto:3:1: z"}},
       std::vector<std::vector<OutputChunk>>{
           {{true, "a.proto:2:1: warning: y\n/p/a.proto:3:1: z"}},
           {{true, "g/b.proto:1:1: warning: x\n"}}}},
      {"a line naming no input",
       {{true, "b.proto:1:1: warning\n"}},
       std::nullopt},
      {"a name without its colon",
       {{false, "a.proto is fine\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitOutput(c.output, names), c.want) << c.what;
  }
}

// A batch's result stands only whole: a clean run, files foreseen for its
// units, every line naming one of them.
TEST(BatchesTest, WhetherABatchsResultStands) {
  const BatchOptions o =
      Options({"/p/a/a.proto", "/p/b/b.proto", "/p/acme/common.proto"});
  const F kCommon = {"acme/common.proto", "/p/acme/common.proto", 1, {}};
  Result<CompilePlan> plan = PlanCompiles(
      {Entry("/p/a/a.proto", "a", {kCommon}, {"acme/common.proto"}),
       Entry("/p/b/b.proto", "b", {}, {})},
      PlanOptionsFor(o));
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  // The batch below picks its unit by index, so the plan must have exactly the shared schema,
  // lib/a and lib/b, in that order.
  ASSERT_EQ(plan.value().units.size(), 3u);
  // lib/b alone, so that its outputs and lines are its own.
  const Batch batch = {{"/p/b", "."}, {2}};
  const Strings foreseen = {"b_pb.d.ts", "b_pb.js", "b_pb_service.d.ts",
                            "b_pb_service.js"};
  using Lines = std::vector<std::vector<OutputChunk>>;
  struct Case {
    const char* what;
    // In the case where this is false the files and the output are faultless, so the flag alone
    // must bring the result down.
    bool ran_whole;
    // What the run wrote. "a_pb.js" is foreseen by the plan, but for lib/a, which isn't in this
    // batch, so one such file is enough to reject the result.
    Strings files;
    std::vector<OutputChunk> output;
    std::optional<Lines> want;
  };
  const std::vector<Case> cases = {
      {"clean, silent", true, foreseen, {}, Lines{{}}},
      {"a warning of its input",
       true,
       foreseen,
       {{true, "/p/b/b.proto:1:1: warning: x\n"}},
       Lines{{{true, "/p/b/b.proto:1:1: warning: x\n"}}}},
      {"failed, cut short or not started", false, foreseen, {}, std::nullopt},
      {"a file no unit of it is foreseen to write",
       true,
       {"b_pb.js", "a_pb.js"},
       {},
       std::nullopt},
      {"a line naming no input",
       true,
       foreseen,
       {{true, "protoc: something else\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchStands(plan.value(), batch, c.ran_whole, c.files, c.output),
              c.want)
        << c.what;
  }
}

TEST(BatchesTest, WhichStepsShowABatchsOutput) {
  const OutputChunk one = {true, "a.proto:1:1: warning: x\n"};
  // Two lines in a single chunk, so that a count of chunks instead of lines would let this unit
  // through.
  const OutputChunk two = {true, "a.proto:1:1: x\na.proto:2:1: y\n"};
  struct Case {
    const char* what;
    std::vector<std::vector<size_t>> todo;
    // By unit. An empty list means that a standing batch compiled the unit and it printed nothing;
    // a missing unit means that none did, and then its step can't be shown.
    std::map<size_t, std::vector<OutputChunk>> lines;
    // One answer for each step. A step with nothing to compile gets false, as there is no batch
    // output to show for it.
    std::vector<bool> want;
  };
  const std::vector<Case> cases = {
      {"every unit in a standing batch",
       {{0}, {1, 2}},
       {{0, {}}, {1, {}}, {2, {}}},
       {true, true}},
      {"nothing to compile", {{}, {0}}, {{0, {}}}, {false, true}},
      {"a unit no standing batch compiled", {{0, 1}}, {{0, {}}}, {false}},
      {"one line of the step's only unit", {{0}}, {{0, {one}}}, {true}},
      {"a line in a step of two units",
       {{0, 1}},
       {{0, {one}}, {1, {}}},
       {false}},
      {"two lines of one unit", {{0}}, {{0, {two}}}, {false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StepsShownByBatches(c.todo, c.lines), c.want) << c.what;
  }
}

// The steps foretold to need a run of their own are exactly those
// StepsShownByBatches would refuse for the lines the warnings print.
TEST(BatchesTest, WhichStepsRunBesideTheBatches) {
  struct Case {
    const char* what;
    // In the last case unit 3 warns three times and unit 0 twice, so their steps run on their own;
    // unit 2 warns just once but shares its step with unit 1, so that step does too. The result is
    // {0, 1, 2}, by step and not by unit.
    std::vector<size_t> warnings;  // by unit
    // Only the units listed here count: a unit with two warnings that is in no step calls for no
    // run.
    std::vector<std::vector<size_t>> todo;
    std::vector<size_t> want;
  };
  const std::vector<Case> cases = {
      {"no warnings", {0, 0, 0}, {{0}, {1, 2}}, {}},
      {"one warning of a step's only unit", {1, 0}, {{0}, {1}}, {}},
      {"one warning in a step of two units", {0, 1, 0}, {{0}, {1, 2}}, {1}},
      {"two warnings of one unit", {0, 2}, {{0}, {1}}, {1}},
      {"a unit not out of date is not run", {0, 2}, {{0}, {}}, {}},
      {"several steps, in order", {2, 0, 1, 3}, {{3}, {1, 2}, {0}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    CompilePlan plan;
    for (size_t w : c.warnings) {
      // The other fields stay at their defaults, since the number of warnings and the steps are
      // all that the cases vary.
      CompileUnit unit;
      unit.warnings = w;
      plan.units.push_back(unit);
    }
    EXPECT_EQ(OwnRunSteps(plan, c.todo), c.want) << c.what;
  }
}

}  // namespace
}  // namespace quaven
