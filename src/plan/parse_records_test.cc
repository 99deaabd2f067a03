/*
 * Checks the record text by whole-value comparison: the sample must come back equal, and damaged
 * or inconsistent text must come back as empty records. The stamp test then pins both sides of the
 * three-second limit. Sample is built anew for each bad case, so one change can't leak into the
 * next.
 */
#include "plan/parse_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quaven {
namespace {

ParseRecords Sample() {
  // A large odd nanosecond count and a negative time show that the numbers keep their precision
  // and sign.
  ParseRecords r;
  FileInfo info{FileInfo::Kind::kFile, 2049, 77, 310, 1'765'000'000'000'000'001,
                -4};
  // Names and paths may hold any byte, the fields' own ':' included.
  r.files.push_back({"/p/api/chat.proto", "/p/api/chat.proto", "a1", info,
                     false, {"common/user.proto", "google/protobuf/empty.proto"},
                     {"common/user.proto"}, true});
  r.files.push_back({"common/user.proto", "/p/inc/common/user 1:2.proto", "b2",
                     info, true, {}, {}, false});
  r.files.push_back({"google/protobuf/empty.proto", "", "c3", FileInfo{},
                     false, {}, {}, false});
  // The explicit length 7 keeps the zero byte and the "x" after it, where a plain literal would
  // end at "lib". The last source has place -1, the lowest the decoder takes.
  r.entries["key one"] = {"app.chat", std::string("3:lib\0x", 7),
                          {{0, 0, 1}, {1, 1, 0}, {2, -1, 0}}};
  r.entries["key two"] = {"", "", {{1, 2, 0}}};
  return r;
}

TEST(ParseRecordsTest, RoundTripAndAnythingElseReadsAsNone) {
  const ParseRecords r = Sample();
  const std::string text = EncodeParseRecords(r);
  EXPECT_EQ(DecodeParseRecords(text), r);
  EXPECT_EQ(DecodeParseRecords(EncodeParseRecords({})), ParseRecords{});
  // Cut anywhere, or with a field more: none.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    ASSERT_EQ(DecodeParseRecords(text.substr(0, cut)), ParseRecords{}) << cut;
  }
  // "0:" is a well-formed empty field, so only the check for the end of the text can refuse it.
  EXPECT_EQ(DecodeParseRecords(text + "0:"), ParseRecords{});
  const struct {
    const char* what;
    std::function<void(ParseRecords&)> change;
  } bad[] = {
      {"a source past the files", [](ParseRecords& p) {
         // The sample has three files, so 3 is the first index out of range.
         p.entries["key two"].sources[0].file = 3;
       }},
      {"an entry of no file",
       [](ParseRecords& p) { p.entries["key two"].sources.clear(); }},
      {"a place before the search list",
       [](ParseRecords& p) { p.entries["key two"].sources[0].found_in = -2; }},
  };
  for (const auto& b : bad) {
    ParseRecords p = Sample();
    b.change(p);
    // The encoder checks nothing, which lets it write the bad records the decoder must refuse.
    EXPECT_EQ(DecodeParseRecords(EncodeParseRecords(p)), ParseRecords{})
        << b.what;
  }
  // Another version's.
  std::string other = text;
  // Both versions are 8 characters long, so the field stays well formed and only the version
  // comparison fails.
  other.replace(other.find("parses 1"), 8, "parses 2");
  EXPECT_EQ(DecodeParseRecords(other), ParseRecords{});
}

TEST(ParseRecordsTest, RacyWithinThreeSecondsOfTheRunsStart) {
  // The limit falls at 997'000'000'000: the first case lies one nanosecond before it, the second
  // has its mtime exactly on it, and the third is racy by its ctime alone.
  constexpr int64_t kStart = 1'000'000'000'000;
  const struct {
    int64_t mtime, ctime;
    bool racy;
  } cases[] = {
      {kStart - 3'000'000'001, kStart - 3'000'000'001, false},
      {kStart - 3'000'000'000, kStart - 9'000'000'000, true},
      {kStart - 9'000'000'000, kStart - 2'000'000'000, true},
      {kStart + 5, kStart + 5, true},  // written after the run began
  };
  for (const auto& c : cases) {
    FileInfo info;
    info.mtime_ns = c.mtime;
    info.ctime_ns = c.ctime;
    EXPECT_EQ(RacyStamp(info, kStart), c.racy) << c.mtime << " " << c.ctime;
  }
}

}  // namespace
}  // namespace quaven
