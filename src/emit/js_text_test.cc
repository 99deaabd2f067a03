/*
 * Checks the text helpers for generated JavaScript against tables of inputs and exact expected
 * outputs. The helpers are pure functions, so the rows of their tables are independent and can be
 * reordered. AppIdentifiers is the exception: it remembers what it handed out, so its steps run on
 * one object and each result depends on the steps before it.
 */
#include "emit/js_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quaven::js {
namespace {

TEST(JsTextTest, EscapeString) {
  struct Case {
    // A std::string can hold a NUL byte. The row with one passes its length, 11, because
    // construction from a bare literal would stop at the NUL, and its literal is split before "1"
    // because \x00 would otherwise take that digit into the escape.
    std::string in;
    char quote;
    std::string want;
  };
  const Case cases[] = {
      // Text that needs nothing comes back byte for byte, non-ASCII
      // included.
      {"read:contacts", '"', "read:contacts"},
      {"a~b é 日本 \xFF", '"', "a~b é 日本 \xFF"},
      // Control bytes as \x escapes, a NUL before a digit too.
      {std::string("a\tb\x01\x1B[0m\x7F\x00"
                   "1",
                   11),
       '"', "a\\x09b\\x01\\x1b[0m\\x7f\\x001"},
      {"", '"', ""},
      // Only the delimiting quote is escaped.
      {"say \"hi\" it's", '"', "say \\\"hi\\\" it's"},
      {"say \"hi\" it's", '\'', "say \"hi\" it\\'s"},
      {"C:\\dir\\", '"', "C:\\\\dir\\\\"},
      {"a\nb\r\nc", '\'', "a\\nb\\r\\nc"},
      {"x\u2028y\u2029z", '"', "x\\u2028y\\u2029z"},
      // Neighbours of the line separators stay, as does a cut-off sequence.
      {"\u2027\u202A", '"', "\u2027\u202A"},
      {"end\xE2\x80", '"', "end\xE2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeString(c.in, c.quote), c.want) << c.in;
  }
}

// Only the whole name "__proto__" gets the computed form. Inherited names such as "constructor"
// become own properties even as plain keys.
TEST(JsTextTest, PropertyKeyKeepsEveryNameAnOwnProperty) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Say", "Say"},
      {"constructor", "constructor"},
      {"toString", "toString"},
      {"__proto", "__proto"},
      {"__proto__", "[\"__proto__\"]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PropertyKey(in), want);
}

// A leading dot alone is not enough: ".hidden/x" and "..x/y" match neither "./" nor "../", so they
// still get the prefix.
TEST(JsTextTest, RelativeRequest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bin/calc", "./bin/calc"},
      {"calc", "./calc"},
      {".hidden/x", "./.hidden/x"},
      {"..x/y", "./..x/y"},
      {"../../apps/calc.bin", "../../apps/calc.bin"},
      {"./zdialapp.js", "./zdialapp.js"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RelativeRequest(in), want);
}

// The expected strings carry explicit lengths (16 and 12) since each holds a NUL in front of every
// '#' or '!'.
TEST(JsTextTest, WebpackResourceEscapesFragmentsAndLoaderSeparators) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../apps/calc.bin", "../../apps/calc.bin"},
      {"./a b/it's \"x\"\\:&=%", "./a b/it's \"x\"\\:&=%"},
      {"./run!./evil.js", std::string("./run\0!./evil.js", 16)},
      {"/p/frag#x#", std::string("/p/frag\0#x\0#", 12)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WebpackResource(in), want);
}

TEST(JsTextTest, LowerFirstChangesOnlyALeadingCapital) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SayHello", "sayHello"},
      {"sayHello", "sayHello"},
      {"_Go", "_Go"},
      {"URLFetch", "uRLFetch"},
      {"A", "a"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LowerFirst(in), want);
}

TEST(JsTextTest, ReservedWordsAndIdentifierNames) {
  for (const char* w :
       {"class",     "await",      "let",       "static",    "yield",
        "enum",      "implements", "interface", "package",   "private",
        "protected", "public",     "eval",      "arguments", "null",
        "true",      "false",      "typeof",    "debugger",  "with"}) {
    EXPECT_TRUE(IsReservedWord(w)) << w;
  }
  // Contextual and pre-ES5 words can be bound in a module.
  for (const char* w : {"async", "of", "as", "from", "get", "undefined", "int",
                        "goto", "Class"}) {
    EXPECT_FALSE(IsReservedWord(w)) << w;
  }

  for (const char* s :
       {"a", "_", "$", "a_b", "$1", "café", "日本", "a·b", "x\u200Cy", "℘"}) {
    EXPECT_TRUE(IsIdentifierName(s)) << s;
  }
  // U+0301 is a combining mark, which may continue an identifier but not start one; the byte \xFF
  // is not valid UTF-8 and may do neither.
  for (const char* s : {"", "1st", "my-app", "a b", "a.b", "🚀", "a\u00A0b",
                        "\u0301a", "a\xFF"}) {
    EXPECT_FALSE(IsIdentifierName(s)) << s;
  }
}

TEST(JsTextTest, AppIdentifiersInOrder) {
  // One sequence of calls, as the registry makes them in app-name order.
  struct Step {
    std::string app;
    std::string want;
  };
  const Step steps[] = {
      {"a/b", "a_b"},
      {"a_b", "a_b_2"},
      {"a_b_2", "a_b_2_2"},
      {"calc", "calc"},
      {"my-app", "my_app"},
      {"my.app", "my_app_2"},
      {"1st", "_1st"},
      {"class", "_class"},
      {"_class", "_class_2"},
      {"DialMyApp", "_DialMyApp"},
      {"progInfos", "_progInfos"},
      {"", "_"},
      {"-", "__2"},
      {"?", "__3"},
      {"a/b/c", "a_b_c"},
      {"café", "café"},
      {"🚀x", "_x"},
      {"a\u00A0b", "a_b_3"},
      {"\u0301a", "_\u0301a"},
      {"a\xFFz", "a_z"},
      {"async", "async"},
  };
  AppIdentifiers ids;
  for (const Step& s : steps) EXPECT_EQ(ids.Next(s.app), s.want) << s.app;
}

}  // namespace
}  // namespace quaven::js
