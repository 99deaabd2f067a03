#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quaven {
namespace {

TEST(Utf8Test, DecodeRune) {
  const struct {
    std::string in;
    size_t at;
    int32_t rune;
    size_t len;
  } cases[] = {
      // Valid, one to four bytes, at the edges of each length.
      {"A", 0, 'A', 1},
      {std::string("\x00", 1), 0, 0, 1},
      {"\x7f", 0, 0x7F, 1},
      {"\xc2\x80", 0, 0x80, 2},
      {"\xc3\xa9", 0, 0xE9, 2},
      {"\xdf\xbf", 0, 0x7FF, 2},
      {"\xe0\xa0\x80", 0, 0x800, 3},
      {"\xe2\x82\xac", 0, 0x20AC, 3},
      {"\xed\x9f\xbf", 0, 0xD7FF, 3},
      {"\xee\x80\x80", 0, 0xE000, 3},
      {"\xf0\x90\x80\x80", 0, 0x10000, 4},
      {"\xf0\x9f\x98\x80", 0, 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0, 0x10FFFF, 4},
      // Decoding starts at the given byte and looks no further than needed.
      {"a\xc3\xa9z", 1, 0xE9, 2},
      {"\xe2\x82\xac\xff", 0, 0x20AC, 3},
      // Overlong forms.
      {"\xc0\xaf", 0, kBadRune, 1},
      {"\xc1\xbf", 0, kBadRune, 1},
      {"\xe0\x80\xaf", 0, kBadRune, 1},
      {"\xe0\x9f\xbf", 0, kBadRune, 1},
      {"\xf0\x80\x80\xaf", 0, kBadRune, 1},
      {"\xf0\x8f\xbf\xbf", 0, kBadRune, 1},
      // Surrogates.
      {"\xed\xa0\x80", 0, kBadRune, 1},
      {"\xed\xbf\xbf", 0, kBadRune, 1},
      // Above U+10FFFF.
      {"\xf4\x90\x80\x80", 0, kBadRune, 1},
      {"\xf5\x80\x80\x80", 0, kBadRune, 1},
      {"\xff", 0, kBadRune, 1},
      // Cut short, by the end of the text or by a byte that does not continue.
      {"\xc3", 0, kBadRune, 1},
      {"\xe2\x82", 0, kBadRune, 1},
      {"\xf0\x9f\x98", 0, kBadRune, 1},
      {"\xe2\x82z", 0, kBadRune, 1},
      {"a\xc3\xa9", 2, kBadRune, 1},  // inside a sequence
      // A continuation byte on its own.
      {"\x80", 0, kBadRune, 1},
  };
  for (const auto& c : cases) {
    const Rune r = DecodeRune(c.in, c.at);
    EXPECT_EQ(r.rune, c.rune) << ::testing::PrintToString(c.in) << " @" << c.at;
    EXPECT_EQ(r.len, c.len) << ::testing::PrintToString(c.in) << " @" << c.at;
  }
}

// Each invalid byte counts alone, so a walk resumes right after it and finds
// the valid characters that follow.
TEST(Utf8Test, WalkTakesInvalidBytesOneByOne) {
  const std::string in = "\xe2\x82z\xf0\x9f\x98\x80\xed\xa0\x80\xc3";
  std::vector<std::pair<int32_t, size_t>> got;
  for (size_t i = 0; i < in.size();) {
    const Rune r = DecodeRune(in, i);
    got.emplace_back(r.rune, r.len);
    i += r.len;
  }
  const std::vector<std::pair<int32_t, size_t>> want = {
      {kBadRune, 1}, {kBadRune, 1}, {'z', 1},      {0x1F600, 4},
      {kBadRune, 1}, {kBadRune, 1}, {kBadRune, 1}, {kBadRune, 1},
  };
  EXPECT_EQ(got, want);
}

TEST(Utf8Test, AppendRune) {
  const struct {
    int32_t rune;
    std::string want;
  } cases[] = {
      {'A', "A"},
      {0, std::string("\x00", 1)},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xE9, "\xc3\xa9"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x20AC, "\xe2\x82\xac"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendRune(out, c.rune);
    EXPECT_EQ(out, "x" + c.want) << c.rune;
    // What is appended decodes back to the same character.
    const Rune r = DecodeRune(out, 1);
    EXPECT_EQ(r.rune, c.rune);
    EXPECT_EQ(r.len, c.want.size());
  }
}

}  // namespace
}  // namespace quaven
