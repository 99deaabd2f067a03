/*
 * Compares the printer's accumulated text with whole expected strings for substitution,
 * indentation and lists, and runs the template faults as death tests because they end the process.
 */
#include "emit/printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quaven {
namespace {

TEST(PrinterTest, SubstitutesNamedVariables) {
  struct Case {
    std::string text;
    Printer::Vars vars;
    std::string want;
  };
  // In the third case "$$" gives "$", then after "5, " the name between the next pair gives 7 and
  // the last "$$" gives "$", so "$n$$$" prints as "7$".
  const Case cases[] = {
      {"plain\n", {}, "plain\n"},
      {"$a$ and $b$, $a$ again\n",
       {{"a", "x"}, {"b", "y"}},
       "x and y, x again\n"},
      {"cost: $$5, $n$$$\n", {{"n", "7"}}, "cost: $5, 7$\n"},
      // Values are taken as they are: no second substitution.
      {"[$v$]", {{"v", "$v$"}}, "[$v$]"},
      {"$e$|", {{"e", ""}}, "|"},
  };
  for (const Case& c : cases) {
    Printer p;
    p.Print(c.text, c.vars);
    EXPECT_EQ(p.str(), c.want) << c.text;
  }
}

TEST(PrinterTest, IndentsLineStartsButNotEmptyLines) {
  Printer p;
  p.Print("a {\n");
  {
    auto outer = p.WithIndent();
    p.Print("$k$: 1,\n\nb {\n", {{"k", "key"}});
    {
      auto inner = p.WithIndent();
      p.Print("deep\n");
    }
    p.Print("}\n");
  }
  // A line begun by an earlier call is not indented again mid-way.
  p.Print("} ");
  // Taken while "} " has left its line open, so "tail" stays where it is and "next" gets the two
  // spaces.
  auto tail = p.WithIndent();
  p.Print("tail\nnext\n");
  EXPECT_EQ(p.str(),
            "a {\n  key: 1,\n\n  b {\n    deep\n  }\n} tail\n  next\n");
}

TEST(PrinterTest, PrintsListsWithSeparators) {
  struct Case {
    std::vector<std::string> items;
    std::string want;
  };
  // The empty list prints no separator, just the two brace pieces; "b$" passes as a value, where a
  // '$' needs no pair.
  const Case cases[] = {
      {{}, "{  }"},
      {{"a"}, "{ a }"},
      {{"a", "b$", "c"}, "{ a, b$, c }"},
  };
  for (const Case& c : cases) {
    Printer p;
    p.Print("{ ");
    p.PrintEach(c.items, ", ", [&](const std::string& item) {
      p.Print("$item$", {{"item", item}});
    });
    p.Print(" }");
    EXPECT_EQ(p.str(), c.want);
  }
}

TEST(PrinterDeathTest, WriterFaultsAbort) {
  EXPECT_DEATH(
      {
        Printer p;
        p.Print("$missing$");
      },
      "no value for \\$missing\\$");
  EXPECT_DEATH(
      {
        Printer p;
        p.Print("a $ b");
      },
      "unpaired");
}

}  // namespace
}  // namespace quaven
