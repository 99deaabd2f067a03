/*
 * Exercises the choice between keeping and compiling a step's units, the digest that ties records
 * to a step, and the stderr text shown. The first two tests pass a counting lambda for `together`,
 * so how often the digest is asked for is checked as well. Its fixed answer "T" makes a record
 * match or miss by its own field alone.
 */
#include "plan/step_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quaven {
namespace {

// Each row: a step's units as judged, and which of them compile. "T" is
// the step's own StepTogether, "X" another step's.
TEST(StepOutputTest, UnitsToCompile) {
  // The records differ only in `warnings` and `together`, the two fields UnitsToCompile reads.
  const UnitRecord quiet{"f", {}, "", ""};
  const UnitRecord quiet_here{"f", {}, "", "T"};
  const UnitRecord printed_here{"f", {}, "a.proto:1:1: warning: x\n", "T"};
  const UnitRecord printed_elsewhere{"f", {}, "a.proto:1:1: warning: x\n",
                                     "X"};
  const UnitRecord printed_unnamed{"f", {}, "a.proto:1:1: warning: x\n", ""};
  const struct {
    const char* what;
    std::vector<StepUnitFacts> units;
    std::vector<size_t> todo;
  } rows[] = {
      {"nothing warns: only what is out of date",
       {{true, false, &quiet}, {false, false, nullptr}, {true, false, &quiet}},
       {1}},
      {"all kept, quiet", {{true, false, &quiet}, {true, false, &quiet}}, {}},
      {"all kept from this step's compile, lines shown again",
       {{true, false, &printed_here}, {true, true, &quiet_here}},
       {}},
      {"one out of date beside a kept unit that printed: all compile",
       {{true, false, &printed_here}, {false, false, nullptr}},
       {0, 1}},
      {"one out of date beside a kept unit the parse sees warn: all compile",
       {{false, false, nullptr}, {true, true, &quiet}},
       {0, 1}},
      {"the one out of date warns: all compile",
       {{false, true, nullptr}, {true, false, &quiet}},
       {0, 1}},
      {"kept, but printed in another step: all compile",
       {{true, false, &printed_elsewhere}, {true, false, &quiet_here}},
       {0, 1}},
      {"kept, lines without the step they came from: all compile",
       {{true, false, &printed_unnamed}}, {0}},
      {"kept and foreseen to warn, but quiet records of other compiles",
       {{true, true, &quiet}, {true, false, &quiet_here}},
       {0, 1}},
      {"current without a record counts as out of date",
       {{true, false, nullptr}, {true, false, &quiet}},
       {0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Counted afresh for each row: one digest serves the whole step, however many units it has.
    int asked = 0;
    EXPECT_EQ(UnitsToCompile(row.units,
                             [&asked] {
                               ++asked;
                               return std::string("T");
                             }),
              row.todo);
    EXPECT_LE(asked, 1);
  }
}

// The step's own digest is asked for only where the answer turns on it.
TEST(StepOutputTest, TogetherAskedOnlyWhenLinesAreKept) {
  // The two calls skip the digest for different reasons: in the first nothing warns or printed, in
  // the second the unit is out of date already.
  const UnitRecord quiet{"f", {}, "", ""};
  int asked = 0;
  auto together = [&asked] {
    ++asked;
    return std::string("T");
  };
  (void)UnitsToCompile({{true, false, &quiet}, {false, false, nullptr}},
                       together);
  (void)UnitsToCompile({{false, true, nullptr}}, together);
  EXPECT_EQ(asked, 0);
}

TEST(StepOutputTest, StepTogetherTellsListsApart) {
  // Joined without lengths, the third, fifth and sixth lists would give the same bytes; the fourth
  // checks that order counts. The empty list must still give a digest, since an empty result means
  // failure.
  const std::vector<std::vector<std::string>> lists = {
      {}, {"shared/a.proto"}, {"shared/a.proto", "shared/b.proto"},
      {"shared/b.proto", "shared/a.proto"}, {"shared/a.protoshared/b.proto"},
      {"shared/a.proto", "", "shared/b.proto"}};
  for (size_t i = 0; i < lists.size(); ++i) {
    EXPECT_FALSE(StepTogether(lists[i]).empty());
    EXPECT_EQ(StepTogether(lists[i]), StepTogether(lists[i]));
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(StepTogether(lists[i]), StepTogether(lists[j])) << i << j;
    }
  }
}

TEST(StepOutputTest, KeptAndShownStderr) {
  const UnitRecord first{"f", {}, "b.proto:2:1: warning: Import x.proto is unused.\n"
                                  "\x1b[31mraw\x07\n", "T"};
  const UnitRecord quiet{"f", {}, "", "T"};
  EXPECT_EQ(KeptStderr({{true, false, &first}, {true, false, &quiet}}),
            first.warnings);
  EXPECT_EQ(KeptStderr({{true, false, &quiet}}), "");
  // The explicit lengths keep the NUL inside the strings. A final carriage return doesn't end a
  // line, so 7 bytes become 8.
  const struct {
    std::string taken, shown;
  } rows[] = {
      {"", ""},
      {"\n", "\n"},
      {"a: warning: x\n", "a: warning: x\n"},
      {"a: warning: x", "a: warning: x\n"},
      {"one\ntwo", "one\ntwo\n"},
      {std::string("nul\0cr\r", 7), std::string("nul\0cr\r\n", 8)},
  };
  for (const auto& row : rows) EXPECT_EQ(ShownStderr(row.taken), row.shown);
}

}  // namespace
}  // namespace quaven
