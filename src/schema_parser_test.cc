/*
 * Writes small schemas into a temporary directory, parses them by absolute path with ProtoParser,
 * and checks the linked descriptors or the exact error text. The fixture keeps two sibling
 * directories: api/ holds the schemas and wd/ is the working directory, and no include directories
 * are passed, so an import found on disk comes from one of these two. Descriptors are read only
 * while the result that owns their pool is alive. The working directory belongs to the whole
 * process, so it is changed before each test and restored after it.
 */
#include "schema_parser.h"

#include "builtin_schemas.h"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "../tests/run_binary.h"

namespace quaven {
namespace {

using quaven::testing::TempDir;

// Each test runs in a working directory of its own, apart from the schemas'
// directory, so that lookups from the two places can be told apart.
class ProtoParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // The empty file is written for the sake of its directory: wd/ must exist before chdir can
    // enter it.
    ASSERT_TRUE(tmp_.Write("wd/.keep", ""));
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    // Saved before the chdir below, as TearDown has no other record of where the process started.
    old_wd_ = buf;
    ASSERT_EQ(chdir(Wd().c_str()), 0);
  }
  // Runs before tmp_ is destroyed, so the process has left wd/ by then and the next test starts
  // from the original directory.
  void TearDown() override { ASSERT_EQ(chdir(old_wd_.c_str()), 0); }

  std::string Wd() const { return tmp_.path() + "/wd"; }
  std::string Schemas() const { return tmp_.path() + "/api"; }

  // Writes api/`name` and returns its absolute path.
  std::string Schema(const std::string& name, const std::string& text) {
    // EXPECT rather than ASSERT: the fatal form returns without a value, which a function
    // returning a string can't do.
    EXPECT_TRUE(tmp_.Write("api/" + name, text));
    return Schemas() + "/" + name;
  }

  TempDir tmp_;
  std::string old_wd_;
};

TEST_F(ProtoParserTest, ReadsPackageMessagesAndServices) {
  std::string p = Schema("chat.proto",
                         "syntax = \"proto3\";\n"
                         "package chat.v1;\n"
                         "message Ping { string text = 1; }\n"
                         "service Talk { rpc Say(stream Ping) returns (Ping); }\n");
  // The parser is a temporary, gone after this statement; the descriptors below depend on r alone.
  Result<ParsedSchema> r = ProtoParser().Parse(p);
  ASSERT_TRUE(r.ok()) << r.err().text();
  const google::protobuf::FileDescriptor& fd = r.value().file();
  // The entry is named by the path passed in, while an import keeps the name in its import
  // statement.
  EXPECT_EQ(fd.name(), p);
  EXPECT_EQ(fd.package(), "chat.v1");
  ASSERT_EQ(fd.message_type_count(), 1);
  ASSERT_EQ(fd.service_count(), 1);
  EXPECT_TRUE(fd.service(0)->method(0)->client_streaming());
}

TEST_F(ProtoParserTest, SiblingImportFallsBackToSchemaDirectory) {
  // Written under api/ only; wd/ has no such file, so finding it proves the schema's directory was
  // searched.
  Schema("common.proto", "syntax = \"proto3\";\nmessage Shared {}\n");
  std::string p = Schema("a.proto",
                         "syntax = \"proto3\";\n"
                         "import \"common.proto\";\n"
                         "message A { Shared s = 1; }\n");
  Result<ParsedSchema> r = ProtoParser().Parse(p);
  ASSERT_TRUE(r.ok()) << r.err().text();
  // Named as written, not by the path it was found at.
  EXPECT_EQ(r.value().file().dependency(0)->name(), "common.proto");
}

TEST_F(ProtoParserTest, ImportsResolveInProtocOrder) {
  // protoc gets -I=<schema dir> before -I=.: a name under both resolves to
  // the schema directory's copy; one only in the working directory resolves
  // there, also before the built-in copy of a well-known name.
  Schema("common.proto", "syntax = \"proto3\";\nmessage FromApi {}\n");
  // The two copies declare different messages. A uses FromApi, so picking this copy would leave
  // that type undefined and fail the parse.
  ASSERT_TRUE(tmp_.Write("wd/common.proto",
                         "syntax = \"proto3\";\nmessage FromWd {}\n"));
  ASSERT_TRUE(tmp_.Write("wd/root/named.proto",
                         "syntax = \"proto3\";\nmessage Rooted {}\n"));
  // Same full name as the built-in message, but with one field where the built-in has none, so the
  // field count below tells which copy was read.
  ASSERT_TRUE(tmp_.Write("wd/google/protobuf/empty.proto",
                         "syntax = \"proto3\";\npackage google.protobuf;\n"
                         "message Empty { int32 marker = 1; }\n"));
  std::string p = Schema("a.proto",
                         "syntax = \"proto3\";\n"
                         "import \"common.proto\";\n"
                         "import \"google/protobuf/empty.proto\";\n"
                         "import \"root/named.proto\";\n"
                         "message A { FromApi c = 1; google.protobuf.Empty e = 2;"
                         " Rooted r = 3; }\n");
  Result<ParsedSchema> r = ProtoParser().Parse(p);
  ASSERT_TRUE(r.ok()) << r.err().text();
  // Dependencies follow the order of the import statements, so index 1 is empty.proto. The lookup
  // is within one file and takes the name without its package.
  const google::protobuf::Descriptor* empty =
      r.value().file().dependency(1)->FindMessageTypeByName("Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->field_count(), 1);
  EXPECT_EQ(r.value().file().dependency(2)->name(), "root/named.proto");
}

TEST_F(ProtoParserTest, TwelveWellKnownSchemasAreBuiltIn) {
  const std::vector<std::string> names = {
      "any", "api", "compiler/plugin", "descriptor", "duration", "empty",
      "field_mask", "source_context", "struct", "timestamp", "type",
      "wrappers"};
  std::string text = "syntax = \"proto3\";\n";
  // "compiler/plugin" becomes "google/protobuf/compiler/plugin.proto". Neither api/ nor wd/ holds
  // any of these names, so they must come from the built-in copies.
  for (const std::string& n : names) {
    text += "import \"google/protobuf/" + n + ".proto\";\n";
  }
  text +=
      "message A {\n"
      "  google.protobuf.compiler.CodeGeneratorRequest req = 1;\n"
      "  google.protobuf.Empty e = 2;\n"
      "  google.protobuf.Timestamp t = 3;\n"
      "}\n";
  Result<ParsedSchema> r = ProtoParser().Parse(Schema("a.proto", text));
  ASSERT_TRUE(r.ok()) << r.err().text();
  // Counts direct imports only, so plugin.proto's own import of descriptor.proto adds nothing.
  EXPECT_EQ(r.value().file().dependency_count(), 12);
  // Ties the list above to the built-in table: a schema added to the table fails here until the
  // list has it too.
  EXPECT_EQ(kBuiltinSchemaCount, 12u);
  EXPECT_FALSE(BuiltinSchemaText("google/protobuf/unittest.proto"));
}

TEST_F(ProtoParserTest, PrintsNothingOfItsOwn) {
  // Without a syntax statement the parser warns through the library log.
  std::string p = Schema("old.proto", "message Old { optional int32 x = 1; }\n");
  ::testing::internal::CaptureStderr();
  // Only the parse runs under the capture, so whatever is caught was printed by it. A file without
  // a syntax statement is read as proto2, where an optional field is valid, so the parse still
  // succeeds.
  Result<ParsedSchema> r = ProtoParser().Parse(p);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(r.ok()) << r.err().text();
}

// A macro rather than a constant, so that the compiler joins it to the string literals before it
// in the table.
#define DOTS                                                            \
  "\".\" and \"..\" segments and empty ones (\"//\", a trailing \"/\") are " \
  "not allowed in an import name"

// One failing parse. The entry is a name under api/ and need not be among the files, as in the
// "missing schema" case.
struct ErrorCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // under api/
  const char* entry;
  const char* want;  // "$API" stands for the schema directory
};

TEST_F(ProtoParserTest, Errors) {
  const std::vector<ErrorCase> cases = {
      {"syntax error, 1-based position",
       {{"a.proto", "syntax = \"proto3\";\nmessage A {\n  int32 x = ;\n}\n"}},
       "a.proto",
       "$API/a.proto:3:13: Expected field number."},
      {"unresolved type",
       {{"a.proto", "syntax = \"proto3\";\nmessage A {\n  Missing m = 1;\n}\n"}},
       "a.proto",
       "$API/a.proto:3:3: \"Missing\" is not defined."},
      {"missing import, placed at the import statement",
       {{"a.proto", "syntax = \"proto3\";\n\nimport \"nope.proto\";\n"}},
       "a.proto",
       "$API/a.proto:3:1: open nope.proto: no such file or directory"},
      {"error inside an import, named as imported",
       {{"a.proto", "syntax = \"proto3\";\nimport \"b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\nmessage B { int32 = 1; }\n"}},
       "a.proto",
       "b.proto:2:19: Expected field name."},
      {"missing schema", {}, "missing.proto",
       "open $API/missing.proto: no such file or directory"},
      {"directory as schema", {{"dir.proto/x", ""}}, "dir.proto",
       "read $API/dir.proto: is a directory"},
      // Names protoc refuses (or, with a backslash, turns into a require()
      // that doesn't parse) are refused even though the file is there.
      {"\".\" segment",
       {{"a.proto", "syntax = \"proto3\";\nimport \"./b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\n"}},
       "a.proto", "$API/a.proto:2:1: import \"./b.proto\": " DOTS},
      {"\"..\" segment",
       {{"a.proto", "syntax = \"proto3\";\nimport \"x/../b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\n"},
        {"x/.keep", ""}},
       "a.proto", "$API/a.proto:2:1: import \"x/../b.proto\": " DOTS},
      {"doubled slash",
       {{"a.proto", "syntax = \"proto3\";\nimport \"x//b.proto\";\n"},
        {"x/b.proto", "syntax = \"proto3\";\n"}},
       "a.proto", "$API/a.proto:2:1: import \"x//b.proto\": " DOTS},
      {"empty name",
       {{"a.proto", "syntax = \"proto3\";\nimport \"\";\n"}},
       "a.proto", "$API/a.proto:2:1: import \"\": " DOTS},
      {"backslash",
       {{"a.proto", "syntax = \"proto3\";\nimport \"x\\\\b.proto\";\n"},
        {"x\\b.proto", "syntax = \"proto3\";\n"}},
       "a.proto",
       "$API/a.proto:2:1: import \"x\\\\b.proto\": a backslash is not "
       "allowed in an import name"},
      {"absolute name, in an imported file",
       {{"a.proto", "syntax = \"proto3\";\nimport \"b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\n\nimport \"$API/c.proto\";\n"},
        {"c.proto", "syntax = \"proto3\";\n"}},
       "a.proto",
       "b.proto:3:1: import \"$API/c.proto\": an import name is relative to "
       "the schema's directory or the working directory, not absolute"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears the previous case's files, or a leftover b.proto could satisfy an import in a later
    // case. The working directory is wd/, so removing api/ doesn't pull it away.
    std::filesystem::remove_all(Schemas(), ec);
    for (const auto& [name, text] : c.files) {
      std::string body = text;
      // Replaces the first "$API" only, which is enough as no file text in the table has more than
      // one.
      if (size_t at = body.find("$API"); at != std::string::npos) {
        body.replace(at, 4, Schemas());
      }
      Schema(name, body);
    }
    Result<ParsedSchema> r = ProtoParser().Parse(Schemas() + "/" + c.entry);
    ASSERT_FALSE(r.ok());
    std::string want = c.want;
    // Searches again from the start after each replacement and stops when none is left, so an
    // expected text without "$API", such as the one starting "b.proto:2:19", passes through
    // unchanged.
    for (size_t at; (at = want.find("$API")) != std::string::npos;) {
      want.replace(at, 4, Schemas());
    }
    EXPECT_EQ(r.err().text(), want);
  }
}

}  // namespace
}  // namespace quaven
