/*
 * Tests the path and refusal rules as tables of plain values, then runs LoadStateKey on real files
 * in a temporary directory. That last test depends on its order: the first key is compared with
 * later loads before the planted cases start wiping the cache. Each case rebuilds the directories,
 * plants one obstacle and expects the exact error text. The check for a foreign owner runs only as
 * root, since giving a file away needs that right.
 */
#include "utils/state_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "test_util.h"

namespace quaven {
namespace {

namespace fs = std::filesystem;
using quaven::testing::ReadFile;
using quaven::testing::TempDir;

TEST(StateKeyTest, Path) {
  const std::optional<std::string> none;
  // An empty or relative value counts as unset, so the first falls through to the second and then
  // to nullopt. The trailing slash in "/x/cache/" must not double in the result.
  const struct {
    std::optional<std::string> xdg, home, want;
  } cases[] = {
      {"/x/cache", "/h", "/x/cache/quavengen/state-key"},
      {"/x/cache/", "/h", "/x/cache/quavengen/state-key"},
      {"", "/h", "/h/.cache/quavengen/state-key"},
      {"rel/cache", "/h", "/h/.cache/quavengen/state-key"},
      {none, "/h", "/h/.cache/quavengen/state-key"},
      {none, "", none},
      {"", "rel", none},
      {none, none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StateKeyPath(c.xdg, c.home), c.want)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(StateKeyTest, Refusals) {
  const uid_t me = 1000;
  // The initializers are positional: link, dir, regular, uid, mode.
  auto file = [](uid_t uid, mode_t mode) {
    return KeyFileFacts{false, false, true, uid, mode};
  };
  auto dir = [](uid_t uid, mode_t mode) {
    return KeyFileFacts{false, true, false, uid, mode};
  };
  // Mode 0777 would also fail the group and others check, so the expected "is a link" shows which
  // reason wins.
  const KeyFileFacts link{true, false, false, me, 0777};
  // Only bits under 077 matter for a file: 0640 leaves 040 and 0602 leaves 002, both refused,
  // while 0400 leaves nothing and passes.
  const struct {
    KeyFileFacts facts;
    bool is_dir;
    std::string want;
  } cases[] = {
      {file(me, 0600), false, ""},
      {file(me, 0400), false, ""},
      {file(me, 0640), false, "can be read or written by group or others"},
      {file(me, 0602), false, "can be read or written by group or others"},
      {file(0, 0600), false, "belongs to another user"},
      {link, false, "is a link"},
      {dir(me, 0700), false, "is not a regular file"},
      {dir(me, 0700), true, ""},
      // The directory may be anyone's to read: the file's own mode keeps
      // the secret, and only its owner may replace it.
      {dir(me, 0755), true, ""},
      {dir(0, 0700), true, "its directory belongs to another user"},
      {file(me, 0600), true, "its directory is not a directory"},
      {link, true, "is a link"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyFileRefusal(c.facts, me, c.is_dir), c.want)
        << c.is_dir << " " << c.facts.uid << " " << std::oct << c.facts.mode;
  }
}

// Made once, for its owner alone, then the same; a file or directory
// planted in its place is refused and left as it is.
TEST(StateKeyTest, MadeOnFirstUseAndRefusedWhenPlanted) {
  TempDir tmp;
  // Neither level exists yet, but their parent does, which LoadStateKey needs as it makes just the
  // two innermost directories.
  const std::string cache = tmp.path() + "/cache";
  const std::string key = cache + "/quavengen/state-key";
  Result<std::string> first = LoadStateKey(key);
  ASSERT_TRUE(first.ok()) << first.err().text();
  EXPECT_EQ(first.value().size(), kStateKeyBytes);
  struct stat st;
  ASSERT_EQ(lstat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const std::string& d : {cache, cache + "/quavengen"}) {
    ASSERT_EQ(lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
  }
  Result<std::string> again = LoadStateKey(key);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first.value());
  // A leftover temporary name would show up in this listing.
  EXPECT_EQ(tmp.List("cache/quavengen"), std::vector<std::string>{"state-key"});
  // Another place, another key.
  Result<std::string> other = LoadStateKey(tmp.path() + "/c2/quavengen/state-key");
  ASSERT_TRUE(other.ok());
  // Two independent draws of 32 random bytes have no realistic chance of matching.
  EXPECT_NE(other.value(), first.value());

  const std::string planted = tmp.path() + "/planted";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string err;
  } cases[] = {
      {"a link to a key-like file",
       [&] {
         // Length and mode are those of a good key, so the link itself is the one thing left to
         // refuse.
         ASSERT_TRUE(tmp.Write("planted", std::string(kStateKeyBytes, 'k')));
         ASSERT_EQ(chmod(planted.c_str(), 0600), 0);
         fs::create_symlink(planted, key);
       },
       "is a link"},
      {"a key others can read",
       [&] {
         // The right length again, leaving the mode as the only fault; the explicit chmod makes it
         // independent of the umask.
         ASSERT_TRUE(tmp.Write("cache/quavengen/state-key",
                               std::string(kStateKeyBytes, 'k')));
         ASSERT_EQ(chmod(key.c_str(), 0644), 0);
       },
       "can be read or written by group or others"},
      {"a key of another length",
       [&] {
         // Five bytes at mode 0600 get past the ownership and mode checks and fail only once the
         // file is read.
         ASSERT_TRUE(tmp.Write("cache/quavengen/state-key", "short"));
         ASSERT_EQ(chmod(key.c_str(), 0600), 0);
       },
       "is not 32 bytes long"},
      {"a directory in its place",
       [&] { fs::create_directory(key); },
       "is not a regular file"},
      {"quavengen's directory a link",
       [&] {
         // The real directory just rebuilt has to go first, since a link can't be made over an
         // existing name. mkdir then meets EEXIST, and lstat sees the link rather than its target.
         fs::remove_all(cache + "/quavengen");
         fs::create_directory(tmp.path() + "/elsewhere");
         fs::create_directory_symlink(tmp.path() + "/elsewhere",
                                      cache + "/quavengen");
       },
       "is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all takes away a link without following it and accepts a missing path, so the
    // leftovers of any earlier case are cleared the same way.
    fs::remove_all(cache);
    fs::remove_all(planted);
    fs::remove_all(tmp.path() + "/elsewhere");
    fs::create_directories(cache + "/quavengen");
    // An ASSERT that fails in here leaves only the lambda; the load below still runs.
    c.plant();
    Result<std::string> got = LoadStateKey(key);
    EXPECT_EQ(got.ok() ? "" : got.err().text(), "state key " + key + ": " + c.err);
    // Matters for the linked directory: a key made through the link would land here.
    EXPECT_FALSE(fs::exists(tmp.path() + "/elsewhere/state-key"));
  }
  // The last case left a link in place, so a fresh start is needed before a key can be made again.
  fs::remove_all(cache);
  ASSERT_TRUE(LoadStateKey(key).ok());
  // Someone else's key (a test run as root can make one).
  if (geteuid() == 0) {
    // Root could open the file regardless of its owner, so the refusal has to come from comparing
    // 65534 with the effective user, 0.
    ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
    Result<std::string> got = LoadStateKey(key);
    EXPECT_EQ(got.ok() ? "" : got.err().text(),
              "state key " + key + ": belongs to another user");
  }
}

}  // namespace
}  // namespace quaven
