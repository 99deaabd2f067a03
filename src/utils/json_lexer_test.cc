#include "utils/json_lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quaven {
namespace {

// The tokens of `in` up to the end or the first error, one word each:
// punctuation as itself, strings and numbers with their text, and where
// each starts; an error as its text.
std::string Tokens(JsonInput& in) {
  JsonLexer lex(in);
  std::string out;
  for (;;) {
    const JsonTok t = lex.Next();
    const JsonPos at = lex.pos();
    std::string word;
    switch (t) {
      case JsonTok::kEnd:
        return out + "end";
      case JsonTok::kError:
        return out + "error: " + lex.error().text();
      case JsonTok::kOther:
        lex.Unexpected(t, "here");
        return out + "other: " + lex.error().text();
      case JsonTok::kString:
        word = "s(" + lex.TakeString() + ")";
        break;
      case JsonTok::kNumber:
        word = "n(" + lex.number() + ")";
        break;
      case JsonTok::kTrue:
        word = "true";
        break;
      case JsonTok::kFalse:
        word = "false";
        break;
      case JsonTok::kNull:
        word = "null";
        break;
      default:
        word = std::string(1, "{}[]:,"[static_cast<int>(t) -
                                       static_cast<int>(JsonTok::kObjectOpen)]);
    }
    out += word + "@" + std::to_string(at.line) + ":" +
           std::to_string(at.column) + " ";
  }
}

struct Case {
  std::string in;
  std::string want;
};

const Case kCases[] = {
    {"", "end"},
    {" {\"a\" : [1, -0.5e+3, true,false ,null]}\n",
     "{@1:2 s(a)@1:3 :@1:7 [@1:9 n(1)@1:10 ,@1:11 n(-0.5e+3)@1:13 ,@1:20 "
     "true@1:22 ,@1:26 false@1:27 ,@1:33 null@1:34 ]@1:38 }@1:39 end"},
    {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"",
     "s(\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80)@1:1 end"},
    {"\n\n  \"\xe2\x82\xac\" 0", "s(\xe2\x82\xac)@3:3 n(0)@3:9 end"},
    // Numbers end where the grammar says: "01" is two numbers.
    {"01", "n(0)@1:1 n(1)@1:2 end"},
    {"x", "other: invalid character 'x' here (line 1, column 1)"},
    {"[tru]",
     "[@1:1 error: invalid character ']' in literal (line 1, column 5)"},
    {"1.e5", "error: invalid character 'e' in number (line 1, column 3)"},
    {"\"ab", "error: unexpected EOF"},
    {"\"a\\x\"",
     "error: invalid character 'x' in string escape (line 1, column 4)"},
    {"\"\\udc00\"",
     "error: invalid surrogate pair in string literal (line 1, column 7)"},
    {"\"\xed\xa0\x80\"",
     "error: invalid UTF-8 in string literal (line 1, column 3)"},
};

TEST(JsonLexerTest, TokensFromMemory) {
  for (const Case& c : kCases) {
    JsonInput in(c.in);
    EXPECT_EQ(Tokens(in), c.want) << c.in;
  }
}

// The same tokens when the input comes one byte per read, so every token
// is split across reads; a read error ends the input and is kept.
TEST(JsonLexerTest, TokensFromAStream) {
  for (const Case& c : kCases) {
    size_t at = 0;
    JsonInput in(ByteReader([&](char* buf, size_t size) -> Result<size_t> {
      const size_t n = std::min<size_t>({size, 1, c.in.size() - at});
      std::copy_n(c.in.data() + at, n, buf);
      at += n;
      return n;
    }));
    EXPECT_EQ(Tokens(in), c.want) << c.in;
  }
  JsonInput failing(ByteReader([](char*, size_t) -> Result<size_t> {
    return Error("read f: input/output error");
  }));
  EXPECT_EQ(Tokens(failing), "end");
  EXPECT_EQ(failing.err().text(), "read f: input/output error");
}

}  // namespace
}  // namespace quaven
