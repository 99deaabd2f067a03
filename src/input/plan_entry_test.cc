/*
 * Checks the count of unused imports on real schemas, written to a temporary directory and parsed
 * with ProtoParser. The imported files are written once; each row then rewrites a.proto from its
 * own import lines and body and parses it. The count is checked twice, straight from UnusedImports
 * and as PlanEntryOf stores it, so the two cannot drift apart.
 */
#include "input/plan_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "../tests/test_util.h"
#include "input/schema_parser.h"

namespace quaven {
namespace {

using quaven::testing::TempDir;

// The imports protoc would tell unused, as the parse sees them: a.proto
// against b.proto (a message and an enum), c.proto, opt.proto and
// opt2.proto (an option each), e.proto (nothing), pub.proto (which
// publicly imports b.proto) and google/protobuf/descriptor.proto; each row
// as protoc 3.12.4 tells it.
TEST(UnusedImportsTest, WhatTheFileNamesOfEachImport) {
  TempDir tmp;
  // The message and the enum share a file, so naming either one is enough to make the import used.
  ASSERT_TRUE(tmp.Write("b.proto",
                        "syntax = \"proto3\";\npackage b;\nmessage B {}\n"
                        "enum E { E0 = 0; }\n"));
  ASSERT_TRUE(tmp.Write("c.proto",
                        "syntax = \"proto3\";\npackage c;\nmessage C {}\n"));
  // A set option is matched by the options message it extends and its field number, here
  // FieldOptions and 50001. opt2.proto differs in both, so a row that sets only opt2.note leaves
  // opt.proto unused and wants 1.
  ASSERT_TRUE(tmp.Write(
      "opt.proto",
      "syntax = \"proto3\";\npackage opt;\n"
      "import \"google/protobuf/descriptor.proto\";\n"
      "extend google.protobuf.FieldOptions { string tag = 50001; }\n"));
  ASSERT_TRUE(tmp.Write(
      "opt2.proto",
      "syntax = \"proto3\";\npackage opt2;\n"
      "import \"google/protobuf/descriptor.proto\";\n"
      "extend google.protobuf.MessageOptions { string note = 50003; }\n"));
  // With nothing in it to name, this import is counted whenever it appears.
  ASSERT_TRUE(tmp.Write("e.proto", "syntax = \"proto3\";\npackage e;\n"));
  // It defines nothing itself, but b.B can be named through it. Because it imports publicly it is
  // not counted even when nothing is named.
  ASSERT_TRUE(tmp.Write("pub.proto",
                        "syntax = \"proto3\";\npackage pub;\n"
                        "import public \"b.proto\";\n"));
  struct Case {
    const char* what;
    std::string imports;  // the import lines
    // The body follows the import lines and may hold imports of its own, as in the extendee row,
    // where descriptor.proto is imported after the extension that needs it.
    std::string body;
    size_t want;
  };
  // As an example of the counting, a file that imports b.proto and c.proto and has only a field of
  // type c.C wants 1, for b.proto; with no field at all it wants 2.
  const std::vector<Case> cases = {
      {"none", "", "message A {}\n", 0},
      {"a field's message", "import \"b.proto\";\n",
       "message A { b.B x = 1; }\n", 0},
      {"a field's enum, in a nested message", "import \"b.proto\";\n",
       "message A { message N { b.E e = 1; } }\n", 0},
      {"a map's value", "import \"b.proto\";\n",
       "message A { map<string, b.B> m = 1; }\n", 0},
      {"a method's types", "import \"b.proto\";\nimport \"c.proto\";\n",
       "service S { rpc M(b.B) returns (c.C); }\n", 0},
      {"an extension's extendee", "import \"b.proto\";\n",
       "extend google.protobuf.MessageOptions { b.B a = 50002; }\n"
       "import \"google/protobuf/descriptor.proto\";\n",
       0},
      {"never named", "import \"b.proto\";\n", "message A {}\n", 1},
      {"two never named", "import \"b.proto\";\nimport \"c.proto\";\n",
       "message A {}\n", 2},
      {"one of two named", "import \"b.proto\";\nimport \"c.proto\";\n",
       "message A { c.C c = 1; }\n", 1},
      {"an option set", "import \"opt.proto\";\n",
       "message A { string s = 1 [(opt.tag) = \"x\"]; }\n", 0},
      {"an option of another file set",
       "import \"opt.proto\";\nimport \"opt2.proto\";\n",
       "message A { option (opt2.note) = \"n\"; }\n", 1},
      {"a file of options, no option set", "import \"opt.proto\";\n",
       "message A { string s = 1; }\n", 1},
      {"named through its public import",
       "import \"pub.proto\";\n", "message A { b.B x = 1; }\n", 0},
      {"one that imports publicly is never told", "import \"pub.proto\";\n",
       "message A {}\n", 0},
      {"nor is a public import", "import public \"b.proto\";\n",
       "message A {}\n", 0},
      {"a file that defines nothing", "import \"e.proto\";\n",
       "message A {}\n", 1},
  };
  for (const Case& c : cases) {
    // The same path is overwritten for each row, so the parser is made anew below and holds
    // nothing of the row before.
    ASSERT_TRUE(tmp.Write("a.proto", "syntax = \"proto3\";\npackage a;\n" +
                                         c.imports + c.body));
    std::unique_ptr<Env> env = NewPosixEnv();
    ProtoParser parser(*env, {tmp.path()});
    Result<ParsedSchema> parsed = parser.Parse(tmp.path() + "/a.proto");
    // Stops here on a schema that does not parse, since the checks below need its value.
    ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.err().text();
    EXPECT_EQ(UnusedImports(parsed.value().file()), c.want) << c.what;
    // And as the plan gets it.
    const PlanEntry entry =
        PlanEntryOf(parsed.value(), tmp.path() + "/a.proto", tmp.path());
    // The plan keys files by the name the parse gave them. For the entry that is its full path,
    // while its imports go by names such as "b.proto".
    EXPECT_EQ(entry.files.at(tmp.path() + "/a.proto").unused_imports, c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace quaven
