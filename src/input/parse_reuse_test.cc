/*
 * Runs ReusableParses against a file system made of maps, so no disk is touched. Every row starts
 * from the same two records and the same answers, applies its change to the records, stats,
 * present paths, digests or entries asked, and says which of the two records should still stand.
 * Since the entries share no files, a row also shows that a change to one leaves the other alone.
 */
#include "input/parse_reuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace quaven {
namespace {

// The files differ in inode alone, so a mismatch in a row comes from what that row changed.
FileInfo File(uint64_t ino) {
  return FileInfo{FileInfo::Kind::kFile, 1, ino, 100, 5'000, 5'000};
}

// Two entries over -I /inc: /p/a/a.proto imports "common/c.proto" (found in
// /inc, after the entry's directory) and a built-in schema; /p/b/b.proto
// imports nothing.
ParseRecords Records() {
  ParseRecords r;
  // The position in this list is the file's index, used by the entries below and by the stat and
  // md5 maps. File 2 has an empty path, which makes it the built-in copy.
  r.files = {
      {"/p/a/a.proto", "/p/a/a.proto", "m0", File(10), false, {}, {}, false},
      {"common/c.proto", "/inc/common/c.proto", "m1", File(11), false, {}, {},
       false},
      {"google/protobuf/empty.proto", "", "m2", FileInfo{}, false, {}, {},
       false},
      {"/p/b/b.proto", "/p/b/b.proto", "m3", File(13), false, {}, {}, false},
  };
  // The first number of each source is its file index and the second is where it was found: 0 for
  // the entry's directory, 1 for /inc, -1 for a built-in copy.
  r.entries["ka"] = {"a", "", {{0, 0, 0}, {1, 1, 0}, {2, -1, 0}}};
  r.entries["kb"] = {"b", "", {{3, 0, 0}}};
  return r;
}

TEST(ParseReuseTest, ARecordStandsWhileNothingItReadOrPassedOverMoved) {
  struct Case {
    const char* what;
    std::function<void(ParseRecords&, std::map<size_t, FileInfo>&,
                       std::set<std::string>&, std::map<size_t, std::string>&,
                       std::vector<EntryAsked>&)>
        change;
    bool a, b;  // whether each entry's record stands
  };
  const std::vector<Case> cases = {
      {"nothing moved", [](auto&, auto&, auto&, auto&, auto&) {}, true, true},
      {"the entry's schema touched",
       [](auto&, auto& stat, auto&, auto&, auto&) { stat[0].mtime_ns += 1; },
       false, true},
      {"an import replaced by another file",
       [](auto&, auto& stat, auto&, auto&, auto&) { stat[1].ino = 99; }, false,
       true},
      {"an import gone",
       [](auto&, auto& stat, auto&, auto&, auto&) { stat.erase(1); }, false,
       true},
      {"an import now a directory",
       [](auto&, auto& stat, auto&, auto&, auto&) {
         stat[1].kind = FileInfo::Kind::kDir;
       },
       false, true},
      {"a file in the entry's directory before the include directory",
       [](auto&, auto&, auto& there, auto&, auto&) {
         // /p/a is searched before /inc, so a new parse would take this file instead of the
         // recorded one.
         there.insert("/p/a/common/c.proto");
       },
       false, true},
      {"the import also in the working directory, searched after: no matter",
       [](auto&, auto&, auto& there, auto&, auto&) {
         // The search for this import ended at /inc and never reached /w.
         there.insert("/w/common/c.proto");
       },
       true, true},
      {"a file where a built-in schema was looked for last",
       [](auto&, auto&, auto& there, auto&, auto&) {
         // A built-in copy is used when no directory has the file, so even the last place, /w, was
         // passed over.
         there.insert("/w/google/protobuf/empty.proto");
       },
       false, true},
      {"a racy file with the same bytes",
       [](auto& r, auto&, auto&, auto&, auto&) { r.files[3].racy = true; },
       true, true},
      {"a racy file with other bytes behind the same stat",
       [](auto& r, auto&, auto&, auto& md5, auto&) {
         r.files[3].racy = true;
         // The stat still matches, so it takes the racy flag for this digest to be asked for and
         // compared with the recorded "m3".
         md5[3] = "other";
       },
       true, false},
      {"another key: no record",
       [](auto&, auto&, auto&, auto&, auto& asked) { asked[1].key = "kc"; },
       true, false},
      {"no key", [](auto&, auto&, auto&, auto&, auto& asked) { asked[0].key = ""; },
       false, true},
      {"a record of another schema under the key",
       [](auto&, auto&, auto&, auto&, auto& asked) {
         // The key "kb" still finds a record, but its first file is /p/b/b.proto, so the path
         // check turns it down.
         asked[1].schema_path = "/p/b/other.proto";
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParseRecords records = Records();
    std::map<size_t, FileInfo> stat = {
        {0, File(10)}, {1, File(11)}, {3, File(13)}};
    std::set<std::string> there;
    std::map<size_t, std::string> md5 = {{0, "m0"}, {1, "m1"}, {3, "m3"}};
    std::vector<EntryAsked> asked = {{"ka", "/p/a/a.proto"},
                                     {"kb", "/p/b/b.proto"}};
    c.change(records, stat, there, md5, asked);
    // md5.at throws for an index that has no digest, so asking for the digest of built-in file 2
    // would fail the test.
    ParseLookNow now{
        [&](size_t i) -> std::optional<FileInfo> {
          auto it = stat.find(i);
          // A file that is gone is answered with a default FileInfo, not nullopt, so the row gets
          // past the nullopt test and is refused by comparing what stat says.
          if (it == stat.end()) return FileInfo{};
          return it->second;
        },
        [&](size_t i) -> std::optional<std::string> { return md5.at(i); },
        [&](const std::string& p) { return there.count(p) != 0; }};
    const std::vector<const EntryRecord*> got =
        ReusableParses(records, asked, {"/inc"}, "/w", now);
    ASSERT_EQ(got.size(), 2u);
    // Addresses are compared, so the result must point at the caller's own records and not at
    // copies.
    EXPECT_EQ(got[0], c.a ? &records.entries.at("ka") : nullptr);
    EXPECT_EQ(got[1], c.b ? &records.entries.at("kb") : nullptr);
  }
}

}  // namespace
}  // namespace quaven
