#include "plan/state_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

TEST(StateFileTest, RoundTrip) {
  const CompileState s = Sample();
  const std::string text = EncodeState(s);
  EXPECT_TRUE(text.starts_with("quavengen state 1\n"));
  EXPECT_EQ(DecodeState(text), s);
  EXPECT_EQ(DecodeState(EncodeState(CompileState{})), CompileState{});
}

// The progress lines come from the state: a package that no schema could
// have is refused with the whole state, so it can't print anything else.
TEST(StateFileTest, SettledPackagesArePlain) {
  for (const char* bad : {"a b", "a\nb", "\x1b[2J", "a/b", "\xc3\xa9"}) {
    CompileState s = Sample();
    s.settled.packages.push_back(bad);
    EXPECT_EQ(DecodeState(EncodeState(s)), CompileState{}) << bad;
  }
}

// Whatever is wrong with the text, it reads as empty: everything compiles.
TEST(StateFileTest, DamagedTextReadsAsEmpty) {
  const std::string text = EncodeState(Sample());
  const CompileState empty;
  for (size_t n = 0; n < text.size(); ++n) {
    ASSERT_EQ(DecodeState(text.substr(0, n)), empty) << "cut at " << n;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    std::string bad = text;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    ASSERT_EQ(DecodeState(bad), empty) << "byte " << i << " changed";
  }
  std::string other = text;
  other.replace(0, 17, "quavengen state 2");
  EXPECT_EQ(DecodeState(other), empty);
  EXPECT_EQ(DecodeState(text + "x"), empty);
  EXPECT_EQ(DecodeState("\xff\xfe garbage"), empty);
  EXPECT_EQ(DecodeState(""), empty);
}

// The state is anyone's to edit: a file name that would leave the library
// root is left out of what is read, the rest stays.
TEST(StateFileTest, NamesThatLeaveTheRootAreIgnored) {
  CompileState s = Sample();
  const CompileState good = s;
  for (const char* bad :
       {"/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/.", "a/", ""}) {
    s.owned[bad] = Stamp("ff", 15);
    s.units["lib/chat"].outputs[bad] = Stamp("ff", 16);
  }
  EXPECT_EQ(DecodeState(EncodeState(s)), good);
}

}  // namespace
}  // namespace quaven
