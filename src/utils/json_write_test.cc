/*
 * Checks AppendJSONString through DepsJSON: first the empty list, an empty string and two
 * elements, then a table in which each input is wrapped as a one-element list.
 */
#include "utils/json_write.h"

#include <gtest/gtest.h>

#include <string>

namespace quaven {
namespace {

// The input is a std::string because one case holds a NUL byte, which would end a C string early.
struct Case {
  std::string in;
  std::string want;
};

TEST(DepsJSONTest, Escaping) {
  EXPECT_EQ(DepsJSON({}), "null\n");
  EXPECT_EQ(DepsJSON({""}), "[\"\"]\n");
  EXPECT_EQ(DepsJSON({"/p/a.proto", "/p/bin/app"}),
            "[\"/p/a.proto\",\"/p/bin/app\"]\n");
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"a\xff"
       "b\x80",
       R"("a\ufffdb\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // > U+10FFFF
      {"\xe2\x82"
       "A",
       R"("\ufffd\ufffdA")"},                       // cut short
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},  // cut at the end
  };
  for (const Case& c : cases) {
    // Cases give only the literal with its quotes; the brackets and line feed are added here.
    EXPECT_EQ(DepsJSON({c.in}), "[" + c.want + "]\n") << c.in;
  }
}

}  // namespace
}  // namespace quaven
