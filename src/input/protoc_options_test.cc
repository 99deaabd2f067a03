/*
 * Checks the search for options protoc lacks in three parts: which file is named as the first to
 * set one, where in a text the option is found, and the exact wording of the complaint. The first
 * part builds descriptors from small sets of schemas, while the other two work on plain strings
 * and need no schema built.
 */
#include "input/protoc_options.h"

#include <gtest/gtest.h>

#include <string>

#include "schema_test_util.h"

namespace quaven {
namespace {

using testing::Schema;

TEST(ProtocOptionsTest, FirstFileSettingAnOptionProtocLacks) {
  // Sets `lazy`, which protoc knows, so it must not be mistaken for unverified_lazy.
  constexpr char kPlain[] =
      "syntax = \"proto2\";\npackage a;\nmessage P { optional P p = 1 [lazy = "
      "true]; }\n";
  constexpr char kLazy[] =
      "syntax = \"proto2\";\npackage b;\nmessage L { optional L l = 1 "
      "[unverified_lazy = true]; }\n";
  // Tests two things at once: a field in a nested message, and an option set to false, which still
  // counts as set.
  constexpr char kNested[] =
      "syntax = \"proto2\";\npackage c;\nmessage O { message I { optional I i "
      "= 1 [unverified_lazy = false]; } }\n";
  // The option sits on an extension at file level, which a walk over the messages' fields alone
  // would miss.
  constexpr char kExtension[] =
      "syntax = \"proto2\";\npackage d;\nmessage E { extensions 1 to 9; }\n"
      "extend E { optional E x = 1 [unverified_lazy = true]; }\n";
  struct Case {
    testing::SchemaFiles files;
    const char* want;  // "" for none
  };
  const auto with = [](const char* imports, const char* body) {
    return std::string("syntax = \"proto2\";\npackage z;\n") + imports + body;
  };
  // In the first z.proto row z sets the option too, yet b.proto is wanted because it is built
  // earlier. In the second, b.proto is listed first but z imports c.proto first, so c.proto is
  // wanted: import order decides, not the order of this list.
  const Case cases[] = {
      {{{"a.proto", kPlain}}, ""},
      {{{"b.proto", kLazy}}, "b.proto"},
      {{{"c.proto", kNested}}, "c.proto"},
      {{{"d.proto", kExtension}}, "d.proto"},
      // Imports are built before their importer, in import order.
      {{{"a.proto", kPlain},
        {"b.proto", kLazy},
        {"z.proto", with("import \"a.proto\";\nimport \"b.proto\";\n",
                         "message Z { optional b.L l = 1 [unverified_lazy = "
                         "true]; }\n")}},
       "b.proto"},
      {{{"b.proto", kLazy},
        {"c.proto", kNested},
        {"z.proto", with("import \"c.proto\";\nimport \"b.proto\";\n",
                         "message Z {}\n")}},
       "c.proto"},
      {{{"a.proto", kPlain},
        {"z.proto", with("import \"a.proto\";\n", "message Z {}\n")}},
       ""},
  };
  for (const Case& c : cases) {
    Schema schema(c.files);
    // Stops if the schemas did not build, since the descriptor is dereferenced next.
    ASSERT_NE(schema.fd(), nullptr);
    const std::optional<LackedOption> got = FirstOptionProtocLacks(*schema.fd());
    EXPECT_EQ(got ? got->file : "", c.want) << c.files.back().second;
    if (got) {
      EXPECT_EQ(got->option, "unverified_lazy");
    }
  }
}

// In the first row the text before the option name is 30 characters long, so the column is 30. In
// the row with a tab, the tab moves the column to 8 and 18 more characters lead up to the name,
// giving 26. A comment, a string, a field's name and a name in parentheses must all be passed
// over; the row with the parentheses finds the second field's option, at 75.
TEST(ProtocOptionsTest, PlaceOfTheOptionAsProtocPointsAtIt) {
  struct Case {
    const char* text;
    int line;  // -1 for none
    int column;
  };
  // Where protoc 3.12.4 points, 0-based.
  const Case cases[] = {
      {"message L { optional L l = 1 [unverified_lazy = true]; }", 0, 30},
      {"message L {\n  optional L l = 1\n      [lazy = true, unverified_lazy=true];\n}", 2, 20},
      {"message L {\n  // [unverified_lazy = true]\n  optional L l = 1;\n}", -1, 0},
      {"message L { optional string s = 1 [default = \"[unverified_lazy = true]\"]; }", -1, 0},
      {"message L { optional int32 unverified_lazy = 1; }", -1, 0},
      {"message L { optional L a = 1 [(unverified_lazy) = true]; optional L b = 2 [unverified_lazy = true]; }",
       0, 75},
      // A tab takes the column to the next multiple of 8.
      {"message L {\n\toptional L l = 1 [unverified_lazy = true]; }", 1, 26},
  };
  for (const Case& c : cases) {
    const auto place = OptionPlace(c.text, "unverified_lazy");
    // The column in a row with line -1 is a filler and is not compared.
    if (c.line < 0) {
      EXPECT_FALSE(place.has_value()) << c.text;
    } else {
      ASSERT_TRUE(place.has_value()) << c.text;
      EXPECT_EQ(place->first, c.line) << c.text;
      EXPECT_EQ(place->second, c.column) << c.text;
    }
  }
}

// The whole text is compared, so a change in quotes or spacing shows too.
TEST(ProtocOptionsTest, ProtocsWords) {
  EXPECT_EQ(UnknownOptionMessage("unverified_lazy"),
            "Option \"unverified_lazy\" unknown. Ensure that your proto "
            "definition file imports the proto which defines the option.");
}

}  // namespace
}  // namespace quaven
