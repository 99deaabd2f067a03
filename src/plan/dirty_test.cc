/*
 * Tests the two halves of the decision to recompile. The fingerprint test changes one dependency
 * at a time and expects a digest unlike the base. The judgement test runs a table of cases against
 * one remembered state, with a map standing in for the disk, and compares whole results, so the
 * reason's wording and the lines carried over are checked as well.
 */
#include "plan/dirty.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quaven {
namespace {

// Everything but the digest and inode is fixed, so two stamps differ only where a test says so. An
// equal digest with another inode plays a file rewritten with the same bytes.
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

// The toolchain as a state remembers it.
CompileState Sample() {
  CompileState s;
  s.plugin = ToolRecord{
      "/p/node_modules/.bin/protoc-gen-ts",
      "/p/node_modules/ts-protoc-gen/bin/protoc-gen-ts", Stamp("aa", 7),
      "/p/node_modules/ts-protoc-gen/package.json", Stamp("bb", 8)};
  s.protoc = ToolRecord{"/usr/bin/protoc", "/usr/bin/protoc", Stamp("cc", 9),
                        "", FileStamp{}};
  s.js_plugin = ToolRecord{"/usr/bin/protoc-gen-js", "/usr/bin/protoc-gen-js",
                           Stamp("ab", 14), "", FileStamp{}};
  return s;
}

// The fingerprint moves with everything a compile's output depends on.
TEST(DirtyTest, FingerprintMovesWithEachDependency) {
  const CompileState s = Sample();
  const std::vector<std::vector<std::string>> inputs = {
      {"/p/a.proto", "/p/a.proto", "m1"}, {"b.proto", "/p/b.proto", "m2"}};
  // Passes an empty ToolRecord for protoc-gen-js, so the base digest is made without that program;
  // the last check of this test adds it.
  auto fp = [&](std::string key, std::string cwd, std::vector<std::string> args,
                ToolRecord protoc, ToolRecord plugin,
                std::vector<std::vector<std::string>> in) {
    return UnitFingerprint(key, cwd, args, protoc, ToolRecord{}, plugin, in);
  };
  const std::string base =
      fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin, inputs);
  // An MD5 digest in hex is 32 characters, so this also rules out the empty string returned on
  // failure, which would make the next comparison pass for nothing.
  EXPECT_EQ(base.size(), 32u);
  EXPECT_EQ(base, fp("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc, s.plugin,
                     inputs));
  ToolRecord other_protoc = s.protoc;
  // Path and resolved path stay the same: a program replaced in place must count.
  other_protoc.file.md5 = "other";
  ToolRecord other_plugin = s.plugin;
  // Only the digest of package.json moves here, not the plugin's own file.
  other_plugin.package_file.md5 = "other";
  std::vector<std::vector<std::string>> edited = inputs;
  // The second schema keeps its names and changes only its digest, while `fewer` below drops it
  // altogether.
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
  // Each variant is held against the base, not against the others; the index printed on failure
  // tells which one did not move the digest.
  for (size_t i = 0; i < different.size(); ++i) {
    EXPECT_NE(different[i], base) << i;
  }
  // protoc-gen-js counts where PATH has one.
  EXPECT_NE(UnitFingerprint("lib/a", "/w", {"-I=/p", "/p/a.proto"}, s.protoc,
                            s.js_plugin, s.plugin, inputs),
            base);
}

TEST(DirtyTest, JudgeUnitHandsBackTheRecordWithStampsOfNowOrSaysWhy) {
  CompileState old;
  // With the lines its step printed, which a kept unit shows again.
  old.units["lib/a"] = UnitRecord{
      "f1",
      {{"a/a_pb.js", Stamp("d1", 1)}, {"a/a_pb.d.ts", Stamp("d2", 2)}},
      "a.proto:3:1: warning: Import x.proto is unused.\n",
      "step"};
  // Its case below passes an empty fingerprint too. The two are equal, yet the unit must not count
  // as current.
  old.units["lib/empty"] = UnitRecord{"", {}};
  // Every output as it was, but a/a_pb.js was touched (same bytes).
  std::map<std::string, std::optional<FileStamp>> now = {
      {"a/a_pb.js", Stamp("d1", 7)}, {"a/a_pb.d.ts", Stamp("d2", 2)}};
  // `at` throws for a name not in the map, so asking about an output that the record doesn't list
  // fails the test.
  auto stamp_now = [&](const std::string& rel, const FileStamp&) {
    return now.at(rel);
  };
  // One row: the unit and fingerprint asked about, the state of one output, and the judgement
  // expected. `why` stays empty for a current unit.
  struct Case {
    const char* what;
    std::string key;
    std::string fingerprint;
    std::optional<FileStamp> js;  // a/a_pb.js now
    std::optional<UnitRecord> want;
    const char* why = "";
  };
  // The first row remembers inode 1 and finds 7 with digest "d1" unchanged, so the record comes
  // back with 7 in it and its warnings and "step" intact. Each later row breaks one thing and
  // expects no record.
  const std::vector<Case> cases = {
      {"current", "lib/a", "f1", Stamp("d1", 7),
       UnitRecord{
           "f1",
           {{"a/a_pb.js", Stamp("d1", 7)}, {"a/a_pb.d.ts", Stamp("d2", 2)}},
           "a.proto:3:1: warning: Import x.proto is unused.\n",
           "step"}},
      {"made from other inputs", "lib/a", "f2", Stamp("d1", 7), std::nullopt,
       "its command line, toolchain or schemas changed"},
      {"never compiled", "lib/b", "f1", Stamp("d1", 7), std::nullopt,
       "no compile of it is remembered"},
      {"no fingerprint remembered", "lib/empty", "", Stamp("d1", 7),
       std::nullopt, "what its last compile was made from is unknown"},
      {"an output edited", "lib/a", "f1", Stamp("dx", 7), std::nullopt,
       "output a/a_pb.js changed since it was written"},
      {"an output gone", "lib/a", "f1", std::nullopt, std::nullopt,
       "output a/a_pb.js is gone"},
  };
  for (const Case& c : cases) {
    // Replaces only the .js output for each row; the .d.ts one stays as remembered, so a mismatch
    // in an output can come only from the first.
    now["a/a_pb.js"] = c.js;
    EXPECT_EQ(JudgeUnit(old, c.key, c.fingerprint, stamp_now),
              (UnitJudgement{c.want, c.why}))
        << c.what;
  }
}

}  // namespace
}  // namespace quaven
