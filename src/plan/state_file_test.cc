#include "plan/state_file.h"

#include <gtest/gtest.h>

#include <cstdio>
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
  // What its step printed, as bytes: the relay's control bytes and the
  // records' separators alike.
  s.units["shared/common/warn.proto"] = UnitRecord{
      "f3",
      {{"_shared/common/warn_pb.js", Stamp("d3", 17)}},
      std::string("common/warn.proto:3:1: warning: Import x.proto is "
                  "unused.\n\x1b[1m1:E 2:SW\0\r\n",
                  73),
      "0123456789abcdef0123456789abcdef"};
  s.units["shared/common/quiet.proto"] =
      UnitRecord{"f4", {}, "", "0123456789abcdef0123456789abcdef"};
  s.owned["chat/index.js"] = Stamp("e1", 12);
  s.owned[std::string("odd\0name:\n", 10)] = Stamp("e2", 13);
  s.made_dirs = {"zed", "a b/c\n1:E x"};
  s.settled.key = "k1";
  s.settled.packages = {"acme.chat.v1", ""};
  s.settled.warnings = {"", "common/warn.proto:3:1: warning: x\n\x1b[0m"};
  s.settled.read = {"/p/chat.proto", "/p/a b.proto"};
  s.settled.at_ns = 1'765'000'000'123'456'999;
  s.settled.seen["/p/chat.proto"] = Stamp("f0", 15);
  s.settled.seen["/p/a b.proto"] = Stamp("f1", 16);
  s.settled.seen["/p/api/chat.proto"] = FileStamp{};
  s.settled.dirs["/p/out/lib"] = FileInfo{FileInfo::Kind::kDir, 1, 2, 0, 0, 0};
  // Kept as one field, whatever its bytes.
  s.parse_records = std::string("6:parses\n1:E 2:A \0", 19);
  return s;
}

constexpr std::string_view kKey = "the user's key";

TEST(StateFileTest, RoundTrip) {
  const CompileState s = Sample();
  const std::string text = EncodeState(s, kKey);
  EXPECT_TRUE(text.starts_with("quavengen state 5\n"));
  EXPECT_EQ(DecodeState(text, kKey), s);
  EXPECT_EQ(DecodeState(EncodeState(CompileState{}, kKey), kKey),
            CompileState{});
}

// A file named by several records is written once: a unit's output owned
// as it is, a schema read and seen. The text grows with the files, not
// with the records that name them.
TEST(StateFileTest, EachNameOnce) {
  // Names that share no beginning, so that each is written whole.
  CompileState s;
  s.owned["alpha.js"] = Stamp("a1", 1);
  s.owned["beta.ts"] = Stamp("a2", 2);
  s.units["lib/chat"].outputs = s.owned;
  s.units["lib/chat"].outputs["gamma.js"] = Stamp("a3", 3);
  s.units["lib/mail"].outputs["alpha.js"] = Stamp("a1", 1);
  // Owned again under another stamp: named with it.
  s.units["lib/mail"].outputs["beta.ts"] = Stamp("b2", 2);
  s.settled.key = "k";
  s.settled.read = {"/p/chat.proto"};
  s.settled.seen["/p/chat.proto"] = Stamp("c1", 4);
  s.settled.seen["/q/mail.proto"] = Stamp("c2", 5);
  const std::string text = EncodeState(s, kKey);
  EXPECT_EQ(DecodeState(text, kKey), s);
  auto count = [&text](std::string_view name) {
    size_t n = 0;
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("alpha.js"), 1u);
  EXPECT_EQ(count("beta.ts"), 2u);
  EXPECT_EQ(count("gamma.js"), 1u);
  EXPECT_EQ(count("chat.proto"), 1u);
}

// A settled record whose files read are not all among those seen can't
// vouch for them: it is not written.
TEST(StateFileTest, ASettledRecordReadingUnseenFilesIsLeftOut) {
  CompileState s = Sample();
  s.settled.read.push_back("/p/unseen.proto");
  CompileState want = s;
  want.settled = SettledRun{};
  EXPECT_EQ(DecodeState(EncodeState(s, kKey), kKey), want);
}

// `body` closed with the digest line, as anyone can.
std::string Sealed(const std::string& body) {
  char crc[9];
  snprintf(crc, sizeof crc, "%08x", Crc32c(body));
  return body + "1:E 8:" + crc + "\n";
}

// The state lies in the tree, which is anyone's: without the tag of the
// user's key, the toolchain's, the settled and the parses' records are left out, and
// what is checked against the files themselves (units, owned files) stays,
// but for the units with lines to show again, which the files can't vouch
// for.
TEST(StateFileTest, OnlyRecordsSignedWithTheKeyAreTrusted) {
  const CompileState s = Sample();
  CompileState checked;
  checked.units = s.units;
  ASSERT_EQ(checked.units.erase("shared/common/warn.proto"), 1u);
  checked.owned = s.owned;
  checked.made_dirs = s.made_dirs;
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
// (The lines of warnings shown again are bytes, signed with the rest.)
TEST(StateFileTest, SettledPackagesArePlain) {
  for (const char* bad : {"a b", "a\nb", "\x1b[2J", "a/b", "\xc3\xa9"}) {
    CompileState s = Sample();
    s.settled.packages.push_back(bad);
    EXPECT_EQ(DecodeState(EncodeState(s, kKey), kKey), CompileState{}) << bad;
  }
}

// A state large enough to be read in parts side by side reads as one read
// in one go does: whole, signed or not, with names that look like the
// record the parts are split at, and damaged anywhere.
TEST(StateFileTest, ALargeStateReadsAsASmallOneDoes) {
  for (const bool odd_names : {false, true}) {
    CompileState s = Sample();
    for (int i = 0; i < 4000; ++i) {
      const std::string n = std::to_string(i);
      const std::string file =
          "lib/api" + n + "/google/cloud/v1/service_pb.js";
      s.owned[file] = Stamp("0123456789abcdef0123456789abcdef", i);
      s.units["lib/api" + n].outputs[file] = s.owned[file];
      s.settled.seen["/p/google/cloud/api" + n + ".proto"] = Stamp("ab", i);
    }
    if (odd_names) {
      // Where the parts would be split, but not at a record's start.
      s.owned["lib/odd\n1:S name"] = Stamp("cd", 1);
      s.settled.seen["/p/odd\n1:S name"] = Stamp("ef", 2);
      s.settled.read.push_back("/p/odd\n1:S name");
    }
    const std::string text = EncodeState(s, kKey);
    ASSERT_GT(text.size(), 512u * 1024);
    EXPECT_EQ(DecodeState(text, kKey), s) << odd_names;
    CompileState checked = s;
    checked.plugin_facts.clear();
    checked.plugin = checked.protoc = checked.js_plugin = ToolRecord{};
    checked.settled = SettledRun{};
    checked.parse_records.clear();
    checked.units.erase("shared/common/warn.proto");
    EXPECT_EQ(DecodeState(EncodeState(s, ""), kKey), checked) << odd_names;
    EXPECT_EQ(DecodeState(text, "another key"), checked) << odd_names;
    for (size_t at : {size_t{100}, text.size() / 3, text.size() / 2,
                      text.rfind("1:S "), text.rfind("1:A ") + 8,
                      text.size() - 10}) {
      std::string bad = text;
      bad[at] = static_cast<char>(bad[at] ^ 0x20);
      EXPECT_EQ(DecodeState(bad, kKey), CompileState{}) << "byte " << at;
      EXPECT_EQ(DecodeState(text.substr(0, at), kKey), CompileState{})
          << "cut at " << at;
    }
  }
}

// Whatever is wrong with the text, it reads as empty: everything compiles.
TEST(StateFileTest, DamagedTextReadsAsEmpty) {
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
  other.replace(0, 17, "quavengen state 4");
  EXPECT_EQ(DecodeState(other, kKey), empty);
  EXPECT_EQ(DecodeState(text + "x", kKey), empty);
  EXPECT_EQ(DecodeState("\xff\xfe garbage", kKey), empty);
  EXPECT_EQ(DecodeState("", kKey), empty);
}

// The state is anyone's to edit: a file name that would leave the library
// root is left out of what is read, the rest stays.
TEST(StateFileTest, NamesThatLeaveTheRootAreIgnored) {
  CompileState s = Sample();
  const CompileState good = s;
  for (const char* bad :
       {"/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/.", "a/", ""}) {
    s.owned[bad] = Stamp("ff", 15);
    s.made_dirs.insert(bad);
    s.units["lib/chat"].outputs[bad] = Stamp("ff", 16);
  }
  EXPECT_EQ(DecodeState(EncodeState(s, kKey), kKey), good);
}

}  // namespace
}  // namespace quaven
