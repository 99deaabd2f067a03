#include "plan/compile_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace quaven {
namespace {

// Only the md5 and the inode vary, so a test can change the bytes and the stat of a file apart
// from each other. The fixed times are chosen for the round trip: a nineteen-digit nanosecond
// count and a negative number both have to survive the text form.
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

// Each awkward shape appears at least once: line breaks inside a value, names with separators, a
// tool without a package file, a unit without outputs and a path that was not found. A field added
// to the state needs a value other than its default here, or the round trip can't tell that it was
// lost.
CompileState Sample() {
  CompileState s;
  s.plugin_facts = "cwd=/p\nPATH=/bin\n/p 300\n";
  s.plugin = ToolRecord{
      "/p/node_modules/.bin/protoc-gen-ts",
      "/p/node_modules/ts-protoc-gen/bin/protoc-gen-ts", Stamp("aa", 7),
      "/p/node_modules/ts-protoc-gen/package.json", Stamp("bb", 8)};
  // The empty package path and default stamp must come back as they are, next to a plugin record
  // that has both.
  s.protoc = ToolRecord{"/usr/bin/protoc", "/usr/bin/protoc", Stamp("cc", 9),
                        "", FileStamp{}};
  s.js_plugin = ToolRecord{"/usr/bin/protoc-gen-js", "/usr/bin/protoc-gen-js",
                           Stamp("ab", 14), "", FileStamp{}};
  // Names may hold any byte, the record separators included.
  s.units["lib/chat"] = UnitRecord{"f1",
                                   {{"chat/Chat_pb.js", Stamp("d1", 10)},
                                    {"chat/a b\n1:E x", Stamp("d2", 11)}}};
  // A unit with no outputs is still a unit: its key and fingerprint must be read back.
  s.units["shared/common/user.proto"] = UnitRecord{"f2", {}};
  s.owned["chat/index.js"] = Stamp("e1", 12);
  // The length is given because the name holds a NUL: all ten bytes count, where the plain literal
  // would end after "odd".
  s.owned[std::string("odd\0name:\n", 10)] = Stamp("e2", 13);
  s.settled.key = "k1";
  // The empty name is what a schema without a package statement has, so it has to pass the check
  // that refuses names such as "a b".
  s.settled.packages = {"acme.chat.v1", ""};
  s.settled.read = {"/p/chat.proto", "/p/a b.proto"};
  s.settled.at_ns = 1'765'000'000'123'456'999;
  s.settled.seen["/p/chat.proto"] = Stamp("f0", 15);
  // A default stamp records that nothing was found at this path, which is a fact to keep like any
  // other.
  s.settled.seen["/p/api/chat.proto"] = FileStamp{};
  s.settled.dirs["/p/out/lib"] = FileInfo{FileInfo::Kind::kDir, 1, 2, 0, 0, 0};
  return s;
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
  old.made_dirs = {"zed"};
  run.made_dirs = {"new"};
  CompileState complete = MergeState(old, run, tools, true);
  // It tidied the old ones; its own are those it failed to remove.
  EXPECT_EQ(complete.made_dirs, std::set<std::string>{"new"});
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
  // Directories failed runs made wait for a complete one.
  EXPECT_EQ(failed.made_dirs, (std::set<std::string>{"new", "zed"}));

  // Stale: owned before, not now, and inside the tree.
  std::map<std::string, FileStamp> before = {{"a/x.js", Stamp("1", 1)},
                                             {"b/y.js", Stamp("2", 2)},
                                             {"../out.js", Stamp("3", 3)},
                                             {"a/../../z.js", Stamp("4", 4)}};
  std::map<std::string, FileStamp> now = {{"b/y.js", Stamp("2", 9)}};
  EXPECT_EQ(StaleFiles("/o/lib", before, now),
            (std::vector<std::string>{"a/x.js"}));
}

// Of the directories failed runs made, those a complete run tries to
// remove: none that holds a file of this run's, at any depth.
TEST(CompileStateTest, MadeDirsToTidy) {
  const std::map<std::string, FileStamp> owned = {
      {"b/index.js", Stamp("1", 1)},
      {"c/d/e_pb.js", Stamp("2", 2)},
      {"ab", Stamp("3", 3)}};
  const struct {
    std::set<std::string> made;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{"a", "y", "y/z"}, {"a", "y", "y/z"}},
      {{"b"}, {}},
      {{"c", "c/d", "c/x"}, {"c/x"}},
      // A file of the name, or a name that only starts alike, holds nothing.
      {{"ab", "b2"}, {"ab", "b2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MadeDirsToTidy(c.made, owned), c.want)
        << ::testing::PrintToString(c.made);
  }
}

}  // namespace
}  // namespace quaven
