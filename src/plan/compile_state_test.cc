#include "plan/compile_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/digest.h"

namespace quaven {
namespace {

FileStamp Stamp(const std::string& md5, uint64_t ino) {
  FileInfo info;
  info.kind = FileInfo::Kind::kFile;
  info.dev = 2049;
  info.ino = ino;
  info.size = 1234;
  info.mtime_ns = 1'765'000'000'123'456'789;
  info.ctime_ns = -5;
  return FileStamp{md5, info};
}

CompileState Sample() {
  CompileState s;
  s.plugin_facts = "cwd=/p\nPATH=/bin\n/p 300\n";
  s.plugin = ToolRecord{
      "/p/node_modules/.bin/protoc-gen-ts",
      "/p/node_modules/ts-protoc-gen/bin/protoc-gen-ts", Stamp("aa", 7),
      "/p/node_modules/ts-protoc-gen/package.json", Stamp("bb", 8)};
  s.protoc = ToolRecord{"/usr/bin/protoc", "/usr/bin/protoc", Stamp("cc", 9),
                        "", FileStamp{}};
  s.js_plugin = ToolRecord{"/usr/bin/protoc-gen-js", "/usr/bin/protoc-gen-js",
                           Stamp("ab", 14), "", FileStamp{}};
  // Names may hold any byte, the record separators included.
  s.units["lib/chat"] = UnitRecord{"f1",
                                   {{"chat/Chat_pb.js", Stamp("d1", 10)},
                                    {"chat/a b\n1:E x", Stamp("d2", 11)}}};
  s.units["shared/common/user.proto"] = UnitRecord{"f2", {}};
  s.owned["chat/index.js"] = Stamp("e1", 12);
  s.owned[std::string("odd\0name:\n", 10)] = Stamp("e2", 13);
  s.settled.key = "k1";
  s.settled.packages = {"acme.chat.v1", ""};
  s.settled.read = {"/p/chat.proto", "/p/a b.proto"};
  s.settled.at_ns = 1'765'000'000'123'456'999;
  s.settled.seen["/p/chat.proto"] = Stamp("f0", 15);
  s.settled.seen["/p/api/chat.proto"] = FileStamp{};
  s.settled.dirs["/p/out/lib"] = FileInfo{FileInfo::Kind::kDir, 1, 2, 0, 0, 0};
  return s;
}

constexpr std::string_view kKey = "the user's key";

TEST(CompileStateTest, RoundTrip) {
  const CompileState s = Sample();
  const std::string text = EncodeState(s, kKey);
  EXPECT_TRUE(text.starts_with("quavengen state 1\n"));
  EXPECT_EQ(DecodeState(text, kKey), s);
  EXPECT_EQ(DecodeState(EncodeState(CompileState{}, kKey), kKey),
            CompileState{});
}

// `body` closed with the digest line, as anyone can.
std::string Sealed(const std::string& body) {
  Result<std::string> md5 = MD5Hex(body);
  EXPECT_TRUE(md5.ok());
  return body + "1:E 32:" + md5.value() + "\n";
}

// The state lies in the tree, which is anyone's: without the tag of the
// user's key, the toolchain's and the settled records are left out, and
// what is checked against the files themselves (units, owned files) stays.
TEST(CompileStateTest, OnlyRecordsSignedWithTheKeyAreTrusted) {
  const CompileState s = Sample();
  CompileState checked;
  checked.units = s.units;
  checked.owned = s.owned;
  const std::string unsigned_text = EncodeState(s, "");
  const std::string body =
      unsigned_text.substr(0, unsigned_text.rfind("1:E "));
  auto tag = [&](std::string_view key) {
    Result<std::string> mac = HmacSha256Hex(key, body);
    EXPECT_TRUE(mac.ok());
    return "1:A 64:" + mac.value() + "\n";
  };
  const struct {
    const char* what;
    std::string text;
    std::string_view key;
    CompileState want;
  } cases[] = {
      {"signed with the key", EncodeState(s, kKey), kKey, s},
      {"signed with another user's key", EncodeState(s, "another key"), kKey,
       checked},
      {"not signed", unsigned_text, kKey, checked},
      {"no key to check with", EncodeState(s, kKey), "", checked},
      {"the tag made without a key", Sealed(body + tag("")), kKey, checked},
      {"the key's tag over other text",
       Sealed(body + "2:PF 0:\n" + tag(kKey)), kKey, checked},
      {"the tag not last", Sealed(body + tag(kKey) + "2:PF 0:\n"), kKey,
       CompileState{}},
      {"resealed with the key's tag", Sealed(body + tag(kKey)), kKey, s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeState(c.text, c.key), c.want) << c.what;
  }
}

// The progress lines come from the state: a package that no schema could
// have is refused with the whole state, so it can't print anything else.
TEST(CompileStateTest, SettledPackagesArePlain) {
  for (const char* bad : {"a b", "a\nb", "\x1b[2J", "a/b", "\xc3\xa9"}) {
    CompileState s = Sample();
    s.settled.packages.push_back(bad);
    EXPECT_EQ(DecodeState(EncodeState(s, kKey), kKey), CompileState{}) << bad;
  }
}

// A settled record stands only while everything it names is as it was;
// each row moves one thing.
TEST(CompileStateTest, StillSettled) {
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
  };
  const World as_recorded = {{{"/p/a.proto", file(1, old_time)},
                              {"/p/b.proto", file(2, racy_time)},
                              {root, dir(10)},
                              {root + "/a", dir(11)},
                              {root + "/a/index.js", file(20, old_time)}},
                             {{"/p/a.proto", "m1"},
                              {"/p/b.proto", "m2"},
                              {root + "/a/index.js", "o1"}}};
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
  };
  for (const Case& c : cases) {
    World w = as_recorded;
    CompileState s = state;
    c.change(w, s);
    auto stat = [&w](const std::string& p) -> std::optional<FileInfo> {
      auto it = w.stat.find(p);
      return it == w.stat.end() ? FileInfo{} : it->second;
    };
    const LookNow now{stat, stat,
                      [&w](const std::string& p) -> std::optional<std::string> {
                        auto it = w.md5.find(p);
                        if (it == w.md5.end()) return std::nullopt;
                        return it->second;
                      }};
    EXPECT_EQ(StillSettled(s, c.key, c.entries, root, now), c.stands) << c.what;
  }
}

// Whatever is wrong with the text, it reads as empty: everything compiles.
TEST(CompileStateTest, DamagedTextReadsAsEmpty) {
  const std::string text = EncodeState(Sample(), kKey);
  const CompileState empty;
  for (size_t n = 0; n < text.size(); ++n) {
    ASSERT_EQ(DecodeState(text.substr(0, n), kKey), empty) << "cut at " << n;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    std::string bad = text;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    ASSERT_EQ(DecodeState(bad, kKey), empty) << "byte " << i << " changed";
  }
  std::string other = text;
  other.replace(0, 17, "quavengen state 2");
  EXPECT_EQ(DecodeState(other, kKey), empty);
  EXPECT_EQ(DecodeState(text + "x", kKey), empty);
  EXPECT_EQ(DecodeState("\xff\xfe garbage", kKey), empty);
  EXPECT_EQ(DecodeState("", kKey), empty);
}

// The fingerprint moves with everything a compile's output depends on.
TEST(CompileStateTest, FingerprintMovesWithEachDependency) {
  const CompileState s = Sample();
  const std::vector<std::vector<std::string>> inputs = {
      {"/p/a.proto", "/p/a.proto", "m1"}, {"b.proto", "/p/b.proto", "m2"}};
  auto fp = [&](std::string key, std::string cwd, std::vector<std::string> args,
                ToolRecord protoc, ToolRecord plugin,
                std::vector<std::vector<std::string>> in) {
    return UnitFingerprint(key, cwd, args, protoc, ToolRecord{}, plugin, in);
  };
  const std::string base =
      fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin, inputs);
  EXPECT_EQ(base.size(), 32u);
  EXPECT_EQ(base, fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin,
                     inputs));
  ToolRecord other_protoc = s.protoc;
  other_protoc.file.md5 = "other";
  ToolRecord other_plugin = s.plugin;
  other_plugin.package_file.md5 = "other";
  std::vector<std::vector<std::string>> edited = inputs;
  edited[1][2] = "m3";
  std::vector<std::vector<std::string>> fewer = {inputs[0]};
  // Fields run together must not read alike.
  const std::vector<std::string> different = {
      fp("lib/b", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin, inputs),
      fp("lib/a", "/x", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin, inputs),
      fp("lib/a", "/w", {"-I=/p/a.proto"}, s.protoc, s.plugin, inputs),
      fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, other_protoc, s.plugin,
         inputs),
      fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, other_plugin,
         inputs),
      fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin, edited),
      fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin, fewer)};
  for (size_t i = 0; i < different.size(); ++i) {
    EXPECT_NE(different[i], base) << i;
  }
  // protoc-gen-js counts where PATH has one.
  EXPECT_NE(UnitFingerprint("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc,
                            s.js_plugin, s.plugin, inputs),
            base);
}

TEST(CompileStateTest, StillCurrentHandsBackTheRecordWithStampsOfNow) {
  CompileState old;
  old.units["lib/a"] = UnitRecord{
      "f1", {{"a/a_pb.js", Stamp("d1", 1)}, {"a/a_pb.d.ts", Stamp("d2", 2)}}};
  old.units["lib/empty"] = UnitRecord{"", {}};
  // Every output as it was, but a/a_pb.js was touched (same bytes).
  std::map<std::string, std::optional<FileStamp>> now = {
      {"a/a_pb.js", Stamp("d1", 7)}, {"a/a_pb.d.ts", Stamp("d2", 2)}};
  auto stamp_now = [&](const std::string& rel, const FileStamp&) {
    return now.at(rel);
  };
  struct Case {
    const char* what;
    std::string key;
    std::string fingerprint;
    std::optional<FileStamp> js;  // a/a_pb.js now
    std::optional<UnitRecord> want;
  };
  const std::vector<Case> cases = {
      {"current", "lib/a", "f1", Stamp("d1", 7),
       UnitRecord{
           "f1",
           {{"a/a_pb.js", Stamp("d1", 7)}, {"a/a_pb.d.ts", Stamp("d2", 2)}}}},
      {"made from other inputs", "lib/a", "f2", Stamp("d1", 7), std::nullopt},
      {"never compiled", "lib/b", "f1", Stamp("d1", 7), std::nullopt},
      {"no fingerprint remembered", "lib/empty", "", Stamp("d1", 7),
       std::nullopt},
      {"an output edited", "lib/a", "f1", Stamp("dx", 7), std::nullopt},
      {"an output gone", "lib/a", "f1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    now["a/a_pb.js"] = c.js;
    EXPECT_EQ(StillCurrent(old, c.key, c.fingerprint, stamp_now), c.want)
        << c.what;
  }
}

TEST(CompileStateTest, MergeAndStaleFiles) {
  CompileState old = Sample();
  old.units["lib/gone"] = UnitRecord{"f9", {}};
  RunRecord run;
  run.done["lib/chat"] = UnitRecord{"f3", {}};
  run.failed = {"lib/gone"};
  run.owned["chat/index.js"] = Stamp("e9", 20);
  run.owned["new/index.js"] = Stamp("e8", 21);
  ToolFacts tools;
  tools.protoc =
      ToolRecord{"/bin/protoc", "/bin/protoc", Stamp("p", 1), "", FileStamp{}};

  // A complete run leaves what it did; the plugin stays as remembered when
  // this run never needed it.
  CompileState complete = MergeState(old, run, tools, true);
  EXPECT_EQ(complete.units, run.done);
  EXPECT_EQ(complete.owned, run.owned);
  EXPECT_EQ(complete.plugin, old.plugin);
  EXPECT_EQ(complete.plugin_facts, old.plugin_facts);
  EXPECT_EQ(complete.protoc, tools.protoc);

  // A failed one keeps what else was known, without the failed units.
  tools.plugin_known = true;
  tools.plugin_facts = "facts";
  old.settled.key = "k";
  old.settled.packages = {"chat"};
  CompileState failed = MergeState(old, run, tools, false);
  // What the failed run wrote is remembered as ours: the old record would
  // vouch for it.
  EXPECT_EQ(failed.settled, SettledRun{});
  EXPECT_EQ(failed.units.count("lib/gone"), 0u);
  EXPECT_EQ(failed.units.at("lib/chat").fingerprint, "f3");
  EXPECT_EQ(failed.units.at("shared/common/user.proto"),
            old.units.at("shared/common/user.proto"));
  EXPECT_EQ(failed.owned.at("chat/index.js"), Stamp("e9", 20));
  EXPECT_EQ(failed.owned.count(std::string("odd\0name:\n", 10)), 1u);
  EXPECT_EQ(failed.plugin_facts, "facts");

  // Stale: owned before, not now, and inside the tree.
  std::map<std::string, FileStamp> before = {{"a/x.js", Stamp("1", 1)},
                                             {"b/y.js", Stamp("2", 2)},
                                             {"../out.js", Stamp("3", 3)},
                                             {"a/../../z.js", Stamp("4", 4)}};
  std::map<std::string, FileStamp> now = {{"b/y.js", Stamp("2", 9)}};
  EXPECT_EQ(StaleFiles("/o/lib", before, now),
            (std::vector<std::string>{"a/x.js"}));
}

// The state is anyone's to edit: a file name that would leave the library
// root is left out of what is read, the rest stays.
TEST(CompileStateTest, NamesThatLeaveTheRootAreIgnored) {
  CompileState s = Sample();
  const CompileState good = s;
  for (const char* bad :
       {"/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/.", "a/", ""}) {
    s.owned[bad] = Stamp("ff", 15);
    s.units["lib/chat"].outputs[bad] = Stamp("ff", 16);
  }
  EXPECT_EQ(DecodeState(EncodeState(s, kKey), kKey), good);
}

}  // namespace
}  // namespace quaven
