#include "run/stamps.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "run/env.h"

#include "../tests/fake_env.h"

namespace quaven {
namespace {

// Counts what the cache asks of the file system.
class CountingEnv : public testing::FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  Result<FileInfo> StatFollow(const std::string& p) override {
    ++stats;
    return FakeEnv::StatFollow(p);
  }
  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    ++listings;
    return FakeEnv::ListDir(dir);
  }
  int stats = 0;
  int listings = 0;
};

// Exists answers as Stat does, with a listing per directory and a stat
// only for names the listing holds.
TEST(StatCacheTest, ExistsListsEachDirectoryOnce) {
  CountingEnv env("/r");
  env.Put("/r/a/x.proto", "x");
  env.Put("/r/a/y.proto", "y");
  ASSERT_EQ(env.MakeDirs("/r/empty").text(), "");
  struct Case {
    const char* what;
    std::vector<std::string> probes;
    int listings, stats;  // what the probes ask, in a cache of their own
  };
  const std::vector<Case> cases = {
      {"names a listed directory lacks",
       {"/r/a/p.proto", "/r/a/q.proto", "/r/a/r.proto"}, 1, 0},
      {"a name it holds, stated once", {"/r/a/x.proto", "/r/a/x.proto"}, 1,
       1},
      {"a directory that isn't there", {"/r/gone/x.proto", "/r/gone/y.proto"},
       1, 0},
      {"an empty one", {"/r/empty/x.proto"}, 1, 0},
      {"what the layer below asked", {"/r/a/y.proto"}, 0, 0},
  };
  for (const Case& c : cases) {
    StatCache below(env);
    ASSERT_TRUE(below.Stat("/r/a/y.proto").exists());
    StatCache cache(env, &below);
    StatCache plain(env);
    std::vector<bool> want;
    for (const std::string& p : c.probes) want.push_back(plain.Stat(p).exists());
    env.stats = env.listings = 0;
    for (size_t i = 0; i < c.probes.size(); ++i) {
      EXPECT_EQ(cache.Exists(c.probes[i]), want[i]) << c.what << " " << i;
    }
    EXPECT_EQ(env.listings, c.listings) << c.what;
    EXPECT_EQ(env.stats, c.stats) << c.what;
  }
}

// A directory that can't be listed tells nothing: each name is stated.
TEST(StatCacheTest, ADirectoryThatCantBeListedIsAskedNameByName) {
  CountingEnv env("/r");
  env.Put("/r/locked/x.proto", "x");
  env.FailNext("list", "/r/locked", "open /r/locked: permission denied");
  StatCache cache(env);
  EXPECT_TRUE(cache.Exists("/r/locked/x.proto"));
  EXPECT_FALSE(cache.Exists("/r/locked/y.proto"));
  EXPECT_EQ(env.listings, 1);
  EXPECT_EQ(env.stats, 2);
}

// Asked all at once (over several threads, from handles on directories),
// the real file system answers every path as one stat of it does: links
// followed or not, missing names, names below a file or a link, relative
// paths and the root.
TEST(StatEachTest, AnswersAsOneStatEach) {
  char tmpl[] = "/tmp/quaven-stateach-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string d = tmpl;
  ASSERT_EQ(mkdir((d + "/a").c_str(), 0755), 0);
  std::ofstream(d + "/a/f") << "x";
  ASSERT_EQ(symlink("f", (d + "/a/to-f").c_str()), 0);
  ASSERT_EQ(symlink("a", (d + "/to-a").c_str()), 0);
  ASSERT_EQ(symlink("gone", (d + "/a/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/a/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/a/b/c").c_str(), 0755), 0);
  std::ofstream(d + "/a/b/c/g") << "y";
  const std::vector<std::string> paths = {
      d,           d + "/a",          d + "/a/f",       d + "/a/to-f",
      d + "/to-a", d + "/to-a/f",     d + "/a/dangling", d + "/a/none",
      d + "/none/f", d + "/a/f/below", "/",             "relative/none",
      d + "/a/",   d + "/a/b/c/g",    d + "/a/b/c",     d + "/a/b",
      d + "/to-a/b/c/g", d + "/to-a/to-f", d + "/a/./f", d + "//a/f",
      d + "/a/b/../f",   d + "/a/b/c/g/below",
  };
  std::vector<StatQuery> ask;
  // Enough queries to be spread over threads, in sorted runs and not, some
  // taken for directories (whatever they are).
  for (int round = 0; round < 400; ++round) {
    for (const std::string& p : paths) {
      ask.push_back({p, round % 2 == 0, round % 5 < 2});
    }
    for (const std::string& p : paths) {
      ask.push_back({p, round % 3 == 0, round % 7 == 0});
    }
  }
  std::unique_ptr<Env> env = NewPosixEnv();
  const std::vector<Result<FileInfo>> all = env->StatEach(ask);
  ASSERT_EQ(all.size(), ask.size());
  for (size_t i = 0; i < ask.size(); ++i) {
    Result<FileInfo> one =
        ask[i].follow ? env->StatFollow(ask[i].path) : env->Stat(ask[i].path);
    ASSERT_EQ(all[i].ok(), one.ok()) << ask[i].path;
    if (one.ok()) {
      EXPECT_EQ(all[i].value(), one.value())
          << ask[i].path << (ask[i].follow ? " (followed)" : "");
    }
  }
  for (const char* p :
       {"/a/to-f", "/to-a", "/a/dangling", "/a/f", "/a/b/c/g"}) {
    unlink((d + p).c_str());
  }
  for (const char* p : {"/a/b/c", "/a/b", "/a"}) rmdir((d + p).c_str());
  rmdir(d.c_str());
}

}  // namespace
}  // namespace quaven
