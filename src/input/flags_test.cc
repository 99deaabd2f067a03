/*
 * Checks option parsing through the public functions, mostly with tables of argument lists and the
 * results they must give. Nearly all cases go through a helper that adds the program name, so they
 * exercise the real option table, the conversion to typed options and the messages together. The
 * usage renderer also gets a small table of its own. Help and error cases compare the complete
 * message, so a change to an option's name, default or help text needs the shared expected usage
 * text changed with it.
 */
#include "input/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace quaven {
namespace {

using Args = std::vector<std::string>;
using quaven::testing::kUsageText;

// Puts a program name in front, so the cases list only what follows it. The name must be the one
// in kUsageText, because messages are compared whole.
CommandLine Parse(Args args) {
  args.insert(args.begin(), "./quavengen");
  return ParseCommandLine(args);
}

// The second check takes 11 characters, which is exactly "Usage of :" and its newline.
TEST(FlagsTest, UsageText) {
  EXPECT_EQ(Usage("./quavengen"), kUsageText);
  // The invocation name is shown as given, even empty.
  EXPECT_EQ(Usage("").substr(0, 11), "Usage of :\n");
}

TEST(FlagsTest, UsageSortsByNameAndQuotesTextDefaults) {
  // The rows are unsorted, so the test fails if the table's order shows through. "Inc" must come
  // before "alpha", since capitals sort first by byte, and the default of "zeta" holds a quote and
  // a newline that must come out escaped.
  const FlagDef defs[] = {
      {"zeta", FlagKind::kString, "a\"b\n", "z help"},
      {"alpha", FlagKind::kBool, "false", "a help"},
      {"mid", FlagKind::kBool, "true", "m help"},
      {"Inc", FlagKind::kList, "", "i help", "DIR"},
      {"n", FlagKind::kCount, "", "n help", "N"},
  };
  // Only two rows show a default: the switch that is true, without quotes, and the non-empty text,
  // with them. A false switch and the empty defaults print none.
  EXPECT_EQ(FlagUsage("p", defs),
            "Usage of p:\n"
            "  -Inc DIR\n    \ti help\n"
            "  -alpha\n    \ta help\n"
            "  -mid\n    \tm help (default true)\n"
            "  -n N\n    \tn help\n"
            "  -zeta string\n    \tz help (default \"a\\\"b\\n\")\n");
}

TEST(FlagsTest, ParseBoolAcceptsExactlyTwelveSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(t), true) << t;
  }
  // An optional equals false only when it holds a value, so a nullopt can't pass for false here.
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  // Near misses: mixed case, a leading space, and "01", which equals 1 as a number but not as
  // text.
  for (const char* bad :
       {"", "yes", "no", "tRUE", "fAlse", " true", "2", "01"}) {
    EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
  }
}

// Each row states all the results, not just the one its arguments aim at, so an option that
// disturbs another is noticed.
TEST(FlagsTest, ParsesOptions) {
  struct Case {
    Args args;
    bool dep;
    std::string index;
    std::string out;
    bool rel;
    Args rest;
  };
  // The position of "--" decides its meaning: first in line it ends the options and is dropped, so
  // {"--", "--"} leaves one behind, but after "-index" it is that option's value and parsing
  // continues.
  const Case cases[] = {
      {{}, false, "quaven.index", "", true, {}},
      {{"-dep"}, true, "quaven.index", "", true, {}},
      {{"--dep", "--rel=false"}, true, "quaven.index", "", false, {}},
      {{"-rel=0"}, false, "quaven.index", "", false, {}},
      // A switch never takes the next argument: "false" ends the options.
      {{"-rel", "false", "-dep"},
       false,
       "quaven.index",
       "",
       true,
       {"false", "-dep"}},
      {{"--", "-dep"}, false, "quaven.index", "", true, {"-dep"}},
      {{"--", "--"}, false, "quaven.index", "", true, {"--"}},
      {{"extra", "-dep"}, false, "quaven.index", "", true, {"extra", "-dep"}},
      {{"-", "-dep"}, false, "quaven.index", "", true, {"-", "-dep"}},
      {{"", "-dep"}, false, "quaven.index", "", true, {"", "-dep"}},
      // A text option takes the whole next argument, whatever it is.
      {{"-out", "-dep"}, false, "quaven.index", "-dep", true, {}},
      {{"-index", "--", "-out", ""}, false, "--", "", true, {}},
      {{"-out=", "x"}, false, "quaven.index", "", true, {"x"}},
      {{"--index=a=b", "-out==c"}, false, "a=b", "=c", true, {}},
      // The last value wins.
      {{"-dep", "-dep=f", "-index", "a", "--index=b", "-rel=F", "-rel=T"},
       false,
       "b",
       "",
       true,
       {}},
  };
  for (const Case& c : cases) {
    // Names the row in failure output, as all rows share the same checks.
    const std::string label = ::testing::PrintToString(c.args);
    CommandLine cl = Parse(c.args);
    // A refused command line has no options filled in, so the test stops here instead of comparing
    // initial values.
    ASSERT_TRUE(cl.run) << label << "\n" << cl.message;
    EXPECT_EQ(cl.options.dep, c.dep) << label;
    EXPECT_EQ(cl.options.index, c.index) << label;
    EXPECT_EQ(cl.options.out, c.out) << label;
    EXPECT_EQ(cl.options.rel, c.rel) << label;
    EXPECT_EQ(cl.options.args, c.rest) << label;
  }
}

// Lists collect their values in order, while counts and text keep the last one.
TEST(FlagsTest, ListsCountsAndTheirDefaults) {
  struct Case {
    Args args;
    Args includes;
    std::string depfile;
    int jobs;  // 0: the CPU count
    bool force;
  };
  // "-I=" adds an empty entry and doesn't clear the list, and "-x" after "-I" is a directory, not
  // an unknown option. 4096 is the largest count taken; 4097 is among the error cases below.
  const Case cases[] = {
      {{}, {}, "", 0, false},
      {{"-I", "a", "--I=b", "-I", "-x", "-I="},
       {"a", "b", "-x", ""},
       "",
       0,
       false},
      {{"-j", "4"}, {}, "", 4, false},
      {{"-j=1", "--j", "12", "-force"}, {}, "", 12, true},
      {{"-depfile", "d.d", "--depfile=e.d", "-force=false"},
       {},
       "e.d",
       0,
       false},
      {{"-j", "4096"}, {}, "", 4096, false},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    CommandLine cl = Parse(c.args);
    ASSERT_TRUE(cl.run) << label << "\n" << cl.message;
    EXPECT_EQ(cl.options.includes, c.includes) << label;
    EXPECT_EQ(cl.options.depfile, c.depfile) << label;
    EXPECT_EQ(cl.options.force, c.force) << label;
    // The default depends on the machine and its limits, so only the lower bound is checked.
    if (c.jobs == 0) {
      EXPECT_GE(cl.options.jobs, 1) << label;
    } else {
      EXPECT_EQ(cl.options.jobs, c.jobs) << label;
    }
  }
}

TEST(FlagsTest, HelpRequestPrintsOnlyUsage) {
  // Help ends the parse where it stands: the unknown "-x" and the "-index" without a value that
  // follow it are never reached. What comes before it must still be valid.
  const Args cases[] = {
      {"-h"},
      {"-help"},
      {"--help"},
      {"--h"},
      {"-h=x"},
      {"-help="},
      {"-dep", "-h", "-x"},
      {"-out", "o", "-help", "-index"},
  };
  for (const Args& args : cases) {
    CommandLine cl = Parse(args);
    EXPECT_FALSE(cl.run) << ::testing::PrintToString(args);
    EXPECT_EQ(cl.message, kUsageText) << ::testing::PrintToString(args);
  }
}

TEST(FlagsTest, OptionErrorsPrintLineThenUsage) {
  struct Case {
    Args args;
    std::string line;
  };
  // The -j rows fall into two groups. Text that isn't plain digits, such as "+2" or " 2", is a
  // parse error; 0, 4097 and a number too large for int are out of range. In "-o=-h" the "-h" is
  // only a value, so the unknown "-o" is reported and no help is given.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1", "-dep"}, "flag provided but not defined: -x"},
      {{"-DEP"}, "flag provided but not defined: -DEP"},
      {{"-dep", "-o=-h"}, "flag provided but not defined: -o"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"-dep=yes"}, "invalid boolean value \"yes\" for -dep: parse error"},
      {{"-rel="}, "invalid boolean value \"\" for -rel: parse error"},
      {{"--rel=\"\t\xff"},
       "invalid boolean value \"\\\"\\t\\xff\" for -rel: parse error"},
      {{"-out"}, "flag needs an argument: -out"},
      {{"-dep", "--index"}, "flag needs an argument: -index"},
      {{"-I"}, "flag needs an argument: -I"},
      {{"-j"}, "flag needs an argument: -j"},
      {{"-j", "x"}, "invalid value \"x\" for flag -j: parse error"},
      {{"-j="}, "invalid value \"\" for flag -j: parse error"},
      {{"-j", "-1"}, "invalid value \"-1\" for flag -j: parse error"},
      {{"-j", "+2"}, "invalid value \"+2\" for flag -j: parse error"},
      {{"-j", "2x"}, "invalid value \"2x\" for flag -j: parse error"},
      {{"-j", " 2"}, "invalid value \" 2\" for flag -j: parse error"},
      {{"-j", "0"}, "invalid value \"0\" for flag -j: value out of range"},
      {{"-j=4097"}, "invalid value \"4097\" for flag -j: value out of range"},
      {{"-j=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -j: value out of "
       "range"},
      {{"-force=2"}, "invalid boolean value \"2\" for -force: parse error"},
      {{"-version=2"}, "invalid boolean value \"2\" for -version: parse error"},
      {{"-compiler=Builtin"},
       "invalid value \"Builtin\" for flag -compiler: not protoc or builtin"},
      {{"-compiler", ""},
       "invalid value \"\" for flag -compiler: not protoc or builtin"},
      {{"-compiler"}, "flag needs an argument: -compiler"},
      // The first problem met is the one reported.
      {{"-x", "-h"}, "flag provided but not defined: -x"},
  };
  for (const Case& c : cases) {
    CommandLine cl = Parse(c.args);
    EXPECT_FALSE(cl.run) << ::testing::PrintToString(c.args);
    // One newline separates the error line from the usage text, which must follow unchanged.
    EXPECT_EQ(cl.message, c.line + "\n" + kUsageText)
        << ::testing::PrintToString(c.args);
  }
}

TEST(FlagsTest, CompilerIsProtocUnlessBuiltinIsAsked) {
  // In the last row the later protoc replaces the earlier builtin, since a text option keeps one
  // value.
  const std::pair<Args, std::string> cases[] = {
      {{}, "protoc"},
      {{"-compiler", "builtin"}, "builtin"},
      {{"--compiler=protoc"}, "protoc"},
      {{"-compiler=builtin", "-compiler=protoc"}, "protoc"},
  };
  for (const auto& [args, want] : cases) {
    CommandLine cl = Parse(args);
    ASSERT_TRUE(cl.run) << ::testing::PrintToString(args);
    EXPECT_EQ(cl.options.compiler, want) << ::testing::PrintToString(args);
  }
}

// A build that starts no programs refuses protoc mode, the default
// included, but still lists dependencies.
TEST(FlagsTest, OnlyABuildThatStartsProgramsRunsProtoc) {
  // The default compiler must be refused in the same words as an explicit "-compiler protoc".
  const std::string refusal =
      "-compiler protoc: needs a native build; this is the WebAssembly "
      "build, which has only -compiler builtin";
  // An empty `want` means no refusal, as a default Error is expected to have no text.
  const struct {
    Args args;
    bool can_start;
    std::string want;
  } cases[] = {
      {{}, true, ""},
      {{"-compiler", "protoc", "-inputs", "in.json"}, true, ""},
      {{"-compiler", "builtin"}, false, ""},
      {{"-dep"}, false, ""},
      {{"-compiler", "protoc", "-dep"}, false, ""},
      {{}, false, refusal},
      {{"-compiler", "protoc"}, false, refusal},
      {{"-compiler=builtin", "-compiler=protoc", "-j", "1"}, false, refusal},
  };
  for (const auto& c : cases) {
    CommandLine cl = Parse(c.args);
    // Parsing accepts all these command lines; the refusal comes from the separate check. It takes
    // the build's ability as an argument, so one test build covers both answers.
    ASSERT_TRUE(cl.run) << ::testing::PrintToString(c.args);
    EXPECT_EQ(NeedsNativeBuild(cl.options, c.can_start).text(), c.want)
        << ::testing::PrintToString(c.args) << " can start: " << c.can_start;
  }
}

// With no argv[0] at all, the table's defaults must still be applied.
TEST(FlagsTest, EmptyArgumentVector) {
  CommandLine cl = ParseCommandLine({});
  ASSERT_TRUE(cl.run);
  EXPECT_EQ(cl.options.index, "quaven.index");
  EXPECT_TRUE(cl.options.rel);

  // Here argv[0] is present but empty, so "-h" is the first option and not the program name.
  CommandLine help = ParseCommandLine({"", "-h"});
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.message.substr(0, 11), "Usage of :\n");
}

}  // namespace
}  // namespace quaven
