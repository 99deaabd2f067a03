#include "plan/settled.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quaven {
namespace {

// A settled record stands only while everything it names is as it was;
// each row moves one thing.
TEST(SettledTest, StillSettled) {
  const std::string root = "/o/lib";
  auto file = [](uint64_t ino, int64_t t) {
    return FileInfo{FileInfo::Kind::kFile, 1, ino, 10, t, t};
  };
  auto dir = [](uint64_t ino) {
    return FileInfo{FileInfo::Kind::kDir, 1, ino, 0, 5, 5};
  };
  const int64_t at = 100'000'000'000;  // the record's time
  const int64_t old_time = at - 60'000'000'000;
  const int64_t racy_time = at - 1'000'000'000;
  CompileState state;
  state.settled.key = "k";
  state.settled.at_ns = at;
  state.settled.packages = {"a", "b"};
  state.settled.seen["/p/a.proto"] = {"m1", file(1, old_time)};
  state.settled.seen["/p/b.proto"] = {"m2", file(2, racy_time)};
  state.settled.seen["/p/x/a.proto"] = {"", FileInfo{}};  // looked for first
  state.settled.read = {"/p/a.proto", "/p/b.proto"};
  state.settled.dirs[root] = dir(10);
  state.settled.dirs[root + "/a"] = dir(11);
  state.owned["a/index.js"] = {"o1", file(20, old_time)};

  struct World {
    std::map<std::string, FileInfo> stat;
    std::map<std::string, std::string> md5;
    std::set<std::string> links;  // lstat sees a link, stat its target
  };
  const World as_recorded = {{{"/p/a.proto", file(1, old_time)},
                              {"/p/b.proto", file(2, racy_time)},
                              {root, dir(10)},
                              {root + "/a", dir(11)},
                              {root + "/a/index.js", file(20, old_time)}},
                             {{"/p/a.proto", "m1"},
                              {"/p/b.proto", "m2"},
                              {root + "/a/index.js", "o1"}},
                             {}};
  struct Case {
    const char* what;
    std::function<void(World&, CompileState&)> change;
    std::string key = "k";
    size_t entries = 2;
    bool stands = false;
  };
  const std::vector<Case> cases = {
      {"as recorded", [](World&, CompileState&) {}, "k", 2, true},
      {"another key", [](World&, CompileState&) {}, "k2", 2, false},
      {"another number of entries", [](World&, CompileState&) {}, "k", 3,
       false},
      {"a schema's stat moved",
       [&](World& w, CompileState&) { w.stat["/p/a.proto"] = file(1, at); }},
      {"a file where an import was looked for first",
       [&](World& w, CompileState&) { w.stat["/p/x/a.proto"] = file(3, at); }},
      {"stat vouches for a file older than the record",
       [](World& w, CompileState&) { w.md5["/p/a.proto"] = "other"; }, "k", 2,
       true},
      {"a file changed just before the record: its bytes",
       [](World& w, CompileState&) { w.md5["/p/b.proto"] = "other"; }},
      {"a file read without a stamp",
       [](World&, CompileState& s) { s.settled.seen.erase("/p/a.proto"); }},
      {"a file read with a stamp but no digest",
       [](World&, CompileState& s) { s.settled.seen["/p/a.proto"].md5 = ""; }},
      {"a directory swapped",
       [&](World& w, CompileState&) { w.stat[root + "/a"] = dir(12); }},
      {"an output touched, same bytes",
       [&](World& w, CompileState&) {
         w.stat[root + "/a/index.js"] = file(20, at);
       },
       "k", 2, true},
      {"an output edited",
       [&](World& w, CompileState&) {
         w.stat[root + "/a/index.js"] = file(20, at);
         w.md5[root + "/a/index.js"] = "edited";
       }},
      {"an output deleted",
       [&](World& w, CompileState&) { w.stat.erase(root + "/a/index.js"); }},
      {"an output the record has no directory for",
       [&](World& w, CompileState& s) {
         s.owned["lnk/x.js"] = {"o2", file(21, old_time)};
         w.stat[root + "/lnk"] = dir(13);
         w.stat[root + "/lnk/x.js"] = file(21, old_time);
         w.md5[root + "/lnk/x.js"] = "o2";
       }},
      {"the library root a link to the same directory",
       [&](World& w, CompileState&) { w.links.insert(root); }, "k", 2, true},
      {"the library root a link to another directory",
       [&](World& w, CompileState&) {
         w.links.insert(root);
         w.stat[root] = dir(14);
       }},
      {"a directory below the root a link to the same directory",
       [&](World& w, CompileState&) { w.links.insert(root + "/a"); }},
  };
  for (const Case& c : cases) {
    World w = as_recorded;
    CompileState s = state;
    c.change(w, s);
    auto stat = [&w](const std::string& p) -> std::optional<FileInfo> {
      auto it = w.stat.find(p);
      return it == w.stat.end() ? FileInfo{} : it->second;
    };
    auto lstat = [&w, &stat](const std::string& p) -> std::optional<FileInfo> {
      if (w.links.count(p) != 0) return FileInfo{FileInfo::Kind::kLink, 1, 99};
      return stat(p);
    };
    LookNow now{stat, lstat,
                [&w](const std::string& p) -> std::optional<std::string> {
                  auto it = w.md5.find(p);
                  if (it == w.md5.end()) return std::nullopt;
                  return it->second;
                },
                nullptr, nullptr};
    EXPECT_EQ(StillSettled(s, c.key, c.entries, root, now), c.stands) << c.what;
    // Asked all at once, the same answers give the same verdict.
    now.stat_all = [&](const std::vector<StatQuery>& ask) {
      std::vector<std::optional<FileInfo>> out;
      for (const StatQuery& q : ask) {
        out.push_back(q.follow ? stat(q.path) : lstat(q.path));
      }
      return out;
    };
    EXPECT_EQ(StillSettled(s, c.key, c.entries, root, now), c.stands)
        << c.what << " (at once)";
  }
}

// The record a run makes stands only for what it saw; each row moves one
// thing between the run and the record.
TEST(SettledTest, MakeSettled) {
  const std::string root = "/o/lib";
  const FileInfo schema{FileInfo::Kind::kFile, 1, 1, 10, 5, 5};
  const FileInfo lib_dir{FileInfo::Kind::kDir, 1, 11, 0, 5, 5};
  const FileInfo root_dir{FileInfo::Kind::kDir, 1, 10, 0, 5, 5};
  SettledFacts facts;
  facts.key = "k";
  facts.clean = true;
  facts.packages = {"acme.a"};
  facts.read = {"/p/a.proto"};
  facts.parsed = {{"/p/a.proto", {"m1", FileInfo{}}}};
  facts.plan_seen = {{"/w/a.proto", FileInfo{}}};
  facts.programs = {{"/p/app", {"m2", schema}}};
  facts.passed_over = {"/p/x/a.proto"};
  facts.owned = {{"a/index.js", {"o1", schema}}};

  struct World {
    std::map<std::string, FileInfo> stat;
    std::map<std::string, std::string> md5;
    std::set<std::string> links;  // lstat sees a link, stat its target
    std::set<std::string> unlisted;  // missing from their directories' listings
    std::set<std::string> unknown;   // stat can't tell
  };
  const World as_run = {
      {{"/p/a.proto", schema}, {root, root_dir}, {root + "/a", lib_dir}},
      {{"/p/a.proto", "m1"}},
      {},
      {},
      {}};
  SettledRun want;
  want.key = "k";
  want.packages = {"acme.a"};
  want.read = {"/p/a.proto"};
  want.seen = {{"/p/a.proto", {"m1", schema}},
               {"/w/a.proto", {"", FileInfo{}}},
               {"/p/app", {"m2", schema}},
               {"/p/x/a.proto", {"", FileInfo{}}},
               {root + "/package.json", {"", FileInfo{}}}};
  want.dirs = {{root, root_dir}, {root + "/a", lib_dir}};

  struct Case {
    const char* what;
    std::function<void(World&, SettledFacts&)> change;
    bool made = false;
  };
  const std::vector<Case> cases = {
      {"as the run saw it", [](World&, SettledFacts&) {}, true},
      {"the library root a link to a directory",
       [&](World& w, SettledFacts&) { w.links.insert(root); }, true},
      {"a run that warned or failed",
       [](World&, SettledFacts& f) { f.clean = false; }},
      {"no key", [](World&, SettledFacts& f) { f.key.clear(); }},
      {"a package no schema can have",
       [](World&, SettledFacts& f) { f.packages = {"a b"}; }},
      {"a schema whose bytes moved since the parse",
       [](World& w, SettledFacts&) { w.md5["/p/a.proto"] = "other"; }},
      {"a file read that no parse stamped",
       [](World&, SettledFacts& f) { f.read.insert("/p/b.proto"); }},
      {"something now where an import was looked for",
       [&](World& w, SettledFacts&) { w.stat["/p/x/a.proto"] = schema; }},
      {"a package.json that is a directory",
       [&](World& w, SettledFacts&) {
         w.stat[root + "/package.json"] = lib_dir;
       }},
      {"a directory below the root a link",
       [&](World& w, SettledFacts&) { w.links.insert(root + "/a"); }},
      {"a schema as the parse left it, older than the run: its bytes not "
       "asked",
       [&](World& w, SettledFacts& f) {
         f.parsed["/p/a.proto"].info = schema;
         f.start_ns = schema.mtime_ns + 3'000'000'001;
         w.md5["/p/a.proto"] = "not asked";
       },
       true},
      {"a schema changed within 3 s of the run's start: its bytes tell",
       [&](World& w, SettledFacts& f) {
         f.parsed["/p/a.proto"].info = schema;
         f.start_ns = schema.mtime_ns + 3'000'000'000;
         w.md5["/p/a.proto"] = "other";
       }},
      {"a place passed over that its directory's listing lacks: no stat",
       [&](World& w, SettledFacts&) {
         w.unlisted.insert("/p/x/a.proto");
         w.unknown.insert("/p/x/a.proto");
       },
       true},
      {"a place passed over that stat can't tell",
       [&](World& w, SettledFacts&) { w.unknown.insert("/p/x/a.proto"); }},
  };
  for (const Case& c : cases) {
    World w = as_run;
    SettledFacts f = facts;
    c.change(w, f);
    auto stat = [&w](const std::string& p) -> std::optional<FileInfo> {
      if (w.unknown.count(p) != 0) return std::nullopt;
      auto it = w.stat.find(p);
      return it == w.stat.end() ? FileInfo{} : it->second;
    };
    auto lstat = [&w, &stat](const std::string& p) -> std::optional<FileInfo> {
      if (w.links.count(p) != 0) return FileInfo{FileInfo::Kind::kLink, 1, 99};
      return stat(p);
    };
    const LookNow now{stat, lstat,
                      [&w](const std::string& p) -> std::optional<std::string> {
                        auto it = w.md5.find(p);
                        if (it == w.md5.end()) return std::nullopt;
                        return it->second;
                      },
                      nullptr,
                      [&w](const std::string& p) {
                        return w.unlisted.count(p) != 0;
                      }};
    EXPECT_EQ(MakeSettled(f, root, now), c.made ? want : SettledRun{})
        << c.what;
  }
}

}  // namespace
}  // namespace quaven
