#include "utils/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace quaven {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(QuoteTest, Table) {
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\u007f")"},
      // Letters, marks, numbers, punctuation and symbols stay as UTF-8.
      {"h\xc3\xa9llo \xe4\xb8\x96 e\xcc\x81 \xe2\x85\xa7 \xc2\xbf \xe2\x82\xac "
       "\xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe4\xb8\x96 e\xcc\x81 \xe2\x85\xa7 \xc2\xbf "
       "\xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself is a symbol
      // Non-printables: spaces other than ' ', controls, format, private
      // use, unassigned.
      {"\xc2\x85\xc2\xa0\xe3\x80\x80\xe2\x80\xa8",
       R"("\u0085\u00a0\u3000\u2028")"},
      {"\xe2\x80\x8b\xef\xbb\xbf\xc2\xad", R"("\u200b\ufeff\u00ad")"},
      {"\xee\x80\x80\xcd\xb8", R"("\ue000\u0378")"},
      {"\xf3\xb0\x80\x80\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf",
       R"("\U000f0000\U000e0001\U0010ffff")"},
      // Invalid UTF-8, one escape per byte: stray, overlong, surrogate,
      // above U+10FFFF, cut short.
      {"\xff\x80", R"("\xff\x80")"},
      {"\xc0\x80\xe0\x80\xaf", R"("\xc0\x80\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"a\xe4\xb8z\xf0\x9f\x98", R"("a\xe4\xb8z\xf0\x9f\x98")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in;
  }
}

TEST(TrimSpaceTest, Table) {
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  /usr/bin/x\n", "/usr/bin/x"},
      {"\ta  b\nc\r\n", "a  b\nc"},
      // Every Unicode white space of the set, at both ends.
      {"\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8x"
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
       "x"},
      // Zero-width space and BOM are not white space.
      {"\xe2\x80\x8b"
       "a\xef\xbb\xbf",
       "\xe2\x80\x8b"
       "a\xef\xbb\xbf"},
      // An invalid byte stops the trim, even one that looks like a space's
      // tail or head.
      {" \x85x \xa0", "\x85x \xa0"},
      {"\xe2\x80 x \xe2\x80", "\xe2\x80 x \xe2\x80"},
      {" \xff ", "\xff"},
      {"\x80\xe2\x80\xa8", "\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << "input bytes: " << Quote(c.in);
  }
}

TEST(QuoteIfNeededTest, OnlyTextsThatCantStandInALine) {
  const Case cases[] = {
      {"", ""},
      {"/p/api/chat.proto", "/p/api/chat.proto"},
      // Printable Unicode, quotes, backslashes and U+2028 stand as they are.
      {"/p/\xc3\xa9 \"x\"\\y\xe2\x80\xa8", "/p/\xc3\xa9 \"x\"\\y\xe2\x80\xa8"},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"a\nb", "\"a\\nb\""},
      {"\x1b[2Jx", "\"\\x1b[2Jx\""},
      {"del\x7f", "\"del\\u007f\""},
      {"bad\xff", "\"bad\\xff\""},
      {"cut\xe2\x80", "\"cut\\xe2\\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteIfNeeded(c.in), c.want) << "input bytes: " << Quote(c.in);
    EXPECT_EQ(NeedsQuote(c.in), c.want != c.in);
  }
}

}  // namespace
}  // namespace quaven
