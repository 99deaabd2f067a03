#include "input/schema_parser.h"

#include <fcntl.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "../tests/fake_env.h"
#include "../tests/run_binary.h"
#include "input/builtin_schemas.h"
#include "utils/digest.h"
#include "utils/quote.h"

namespace quaven {
namespace {

using quaven::testing::TempDir;

// Each test runs in a working directory of its own, apart from the schemas'
// directory, so that lookups from the two places can be told apart.
class ProtoParserTest : public ::testing::Test {
 protected:
  // The order matters: the old directory must be read before chdir, or TearDown would have nowhere
  // to return to, and the file under wd/ must be written first so that the directory exists to
  // change into.
  void SetUp() override {
    // With an empty path, Wd() would be "/wd" and Schemas() "/api", so the tests would work at the
    // root of the file system.
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(tmp_.Write("wd/.keep", ""));
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_wd_ = buf;
    ASSERT_EQ(chdir(Wd().c_str()), 0);
  }
  // Runs before the fixture's members are destroyed, so the process has left wd/ by the time tmp_
  // goes away.
  void TearDown() override { ASSERT_EQ(chdir(old_wd_.c_str()), 0); }

  std::string Wd() const { return tmp_.path() + "/wd"; }
  std::string Schemas() const { return tmp_.path() + "/api"; }

  // Writes api/`name` and returns its absolute path.
  std::string Schema(const std::string& name, const std::string& text) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns a string. After a failed write the caller still gets the path, and its
    // parse then fails as well.
    EXPECT_TRUE(tmp_.Write("api/" + name, text));
    return Schemas() + "/" + name;
  }

  TempDir tmp_;
  std::string old_wd_;
  // The parser keeps a pointer to the Env it is given, so this has to outlive the parsers; they
  // are locals or temporaries in the test bodies, gone before the fixture is.
  std::unique_ptr<Env> env_ = NewPosixEnv();
};

TEST_F(ProtoParserTest, ReadsPackageMessagesAndServices) {
  std::string p =
      Schema("chat.proto",
             "syntax = \"proto3\";\n"
             "package chat.v1;\n"
             "message Ping { string text = 1; }\n"
             "service Talk { rpc Say(stream Ping) returns (Ping); }\n");
  // The parser is a temporary that is gone after this statement. The result can still be used
  // because ParsedSchema owns the descriptor pool its file lives in.
  Result<ParsedSchema> r = ProtoParser(*env_).Parse(p);
  ASSERT_TRUE(r.ok()) << r.err().text();
  const google::protobuf::FileDescriptor& fd = r.value().file();
  // The entry goes by the path passed to Parse, while imports go by the name written in the import
  // statement.
  EXPECT_EQ(fd.name(), p);
  EXPECT_EQ(fd.package(), "chat.v1");
  // The counts are asserted, not just expected, so that the indexing below can't run past the end.
  ASSERT_EQ(fd.message_type_count(), 1);
  ASSERT_EQ(fd.service_count(), 1);
  EXPECT_TRUE(fd.service(0)->method(0)->client_streaming());
}

// wd/ holds no common.proto here, so the import can resolve only through the directory of the
// entry schema.
TEST_F(ProtoParserTest, SiblingImportFallsBackToSchemaDirectory) {
  Schema("common.proto", "syntax = \"proto3\";\nmessage Shared {}\n");
  std::string p = Schema("a.proto",
                         "syntax = \"proto3\";\n"
                         "import \"common.proto\";\n"
                         "message A { Shared s = 1; }\n");
  Result<ParsedSchema> r = ProtoParser(*env_).Parse(p);
  ASSERT_TRUE(r.ok()) << r.err().text();
  // Named as written, not by the path it was found at.
  EXPECT_EQ(r.value().file().dependency(0)->name(), "common.proto");
}

TEST_F(ProtoParserTest, ImportsResolveInProtocOrder) {
  // protoc gets -I=<schema dir> before -I=.: a name under both resolves to
  // the schema directory's copy; one only in the working directory resolves
  // there, also before the built-in copy of a well-known name.
  Schema("common.proto", "syntax = \"proto3\";\nmessage FromApi {}\n");
  // Defines FromWd and no FromApi, so if this copy were taken, a.proto would fail to link on its
  // field of type FromApi. That makes the successful parse below the check for common.proto.
  ASSERT_TRUE(tmp_.Write("wd/common.proto",
                         "syntax = \"proto3\";\nmessage FromWd {}\n"));
  ASSERT_TRUE(tmp_.Write("wd/root/named.proto",
                         "syntax = \"proto3\";\nmessage Rooted {}\n"));
  // The built-in Empty has no fields; the extra marker field makes this copy recognisable by a
  // field count of 1.
  ASSERT_TRUE(tmp_.Write("wd/google/protobuf/empty.proto",
                         "syntax = \"proto3\";\npackage google.protobuf;\n"
                         "message Empty { int32 marker = 1; }\n"));
  std::string p =
      Schema("a.proto",
             "syntax = \"proto3\";\n"
             "import \"common.proto\";\n"
             "import \"google/protobuf/empty.proto\";\n"
             "import \"root/named.proto\";\n"
             "message A { FromApi c = 1; google.protobuf.Empty e = 2;"
             " Rooted r = 3; }\n");
  Result<ParsedSchema> r = ProtoParser(*env_).Parse(p);
  ASSERT_TRUE(r.ok()) << r.err().text();
  // Dependencies are indexed in the order the imports are written: 0 is common.proto, 1 is
  // empty.proto, 2 is root/named.proto.
  const google::protobuf::Descriptor* empty =
      r.value().file().dependency(1)->FindMessageTypeByName("Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->field_count(), 1);
  EXPECT_EQ(r.value().file().dependency(2)->name(), "root/named.proto");
}

TEST_F(ProtoParserTest, IncludeDirectoriesSearchedBetweenSchemaDirAndWd) {
  // Each name exists in the places listed (0 api, 1 inc1, 2 inc2, 3 the
  // working directory) and must resolve from the first of them; -1 is the
  // built-in copy.
  struct Case {
    std::string name;
    // Indexes into dirs below. With none given, no file is written for the name, and only a
    // built-in copy can satisfy the import.
    std::vector<int> places;
    int want;
  };
  const std::vector<Case> cases = {
      {"first_root.proto", {1, 2}, 1},
      {"schema_dir.proto", {0, 1, 2, 3}, 0},
      {"root_over_wd.proto", {2, 3}, 2},
      {"only_wd.proto", {3}, 3},
      {"google/protobuf/empty.proto", {3}, 3},
      {"google/protobuf/empty.proto", {2}, 2},
      {"google/protobuf/empty.proto", {}, -1},
  };
  // The order mirrors the search list, so an index here equals the found_in expected: with two
  // include directories, 0 is the schema's directory, 1 and 2 the includes, and 3 (k+1 with k = 2)
  // the working directory. Reordering this breaks the cases.
  const std::vector<std::string> dirs = {"api", "inc1", "inc2", "wd"};
  const std::vector<std::string> includes = {tmp_.path() + "/inc1",
                                             tmp_.path() + "/inc2"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + ::testing::PrintToString(c.places));
    // Copies left by an earlier case would change where a name resolves. The directories don't
    // exist on the first round, which remove_all doesn't count as an error.
    for (const char* d : {"api", "inc1", "inc2"}) {
      std::error_code ec;
      std::filesystem::remove_all(tmp_.path() + "/" + d, ec);
    }
    std::error_code ec;
    // Only google/ is removed from wd/, since the process is standing in wd/ itself. It is needed
    // because empty.proto is used three times: the copy written for {3} would otherwise still be
    // there for {}, giving 3 instead of -1. The other names written to wd/ occur in one case each.
    std::filesystem::remove_all(Wd() + "/google", ec);
    for (int place : c.places) {
      // The same message in every place, each file with its own text.
      ASSERT_TRUE(tmp_.Write(dirs[place] + "/" + c.name,
                             "syntax = \"proto3\";\npackage google.protobuf;\n"
                             "message Empty {}\n// " +
                                 dirs[place] + "\n"));
    }
    std::string p =
        Schema("a.proto", "syntax = \"proto3\";\nimport \"" + c.name + "\";\n");
    Result<ParsedSchema> r = ProtoParser(*env_, includes).Parse(p);
    ASSERT_TRUE(r.ok()) << r.err().text();
    const std::vector<SchemaSource>& src = r.value().sources();
    // The entry and its single import; src[1] below relies on there being two.
    ASSERT_EQ(src.size(), 2u);
    EXPECT_EQ(src[1].name, c.name);
    EXPECT_EQ(src[1].found_in, c.want);
    // A built-in copy has no file to compare with, and its -1 can't be used as an index into dirs.
    if (c.want >= 0) {
      const std::string path = tmp_.path() + "/" + dirs[c.want] + "/" + c.name;
      EXPECT_EQ(src[1].path, path);
      // The last line of each copy names its directory, so the copies differ in digest, and a
      // match shows that the bytes came from the expected one.
      Result<std::string> md5 = MD5File(path);
      ASSERT_TRUE(md5.ok()) << md5.err().text();
      EXPECT_EQ(src[1].md5, md5.value());
    }
  }
}

TEST_F(ProtoParserTest, MissingImportNamesEveryPlaceSearched) {
  const std::string inc1 = tmp_.path() + "/inc1";
  // The tab makes this path one that has to be quoted in the message, while the plain paths around
  // it stay bare. Neither include directory is created: a missing one doesn't fail by itself and
  // is still listed as searched.
  const std::string odd = tmp_.path() + "/in\tc";
  std::string p =
      Schema("a.proto", "syntax = \"proto3\";\nimport \"x.proto\";\n");
  Result<ParsedSchema> r = ProtoParser(*env_, {inc1, odd}).Parse(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text(),
            p + ":2:1: open x.proto: no such file or directory (looked in " +
                Schemas() + ", " + inc1 + ", " + Quote(odd) + ", " + Wd() +
                ")");
}

TEST_F(ProtoParserTest, SourcesListEveryFileReadOnce) {
  // a imports b and the built-in empty; b imports c (from an include
  // directory) and empty again. Depth-first, in the order written.
  const std::string inc = tmp_.path() + "/inc";
  // The texts are kept in variables because the expected digests are computed from the same bytes
  // that are written.
  const std::string a_text =
      "syntax = \"proto3\";\nimport \"b.proto\";\n"
      "import \"google/protobuf/empty.proto\";\n"
      "message A { B b = 1; google.protobuf.Empty e = 2; }\n";
  const std::string b_text =
      "syntax = \"proto3\";\nimport \"lib/c.proto\";\n"
      "import \"google/protobuf/empty.proto\";\nmessage B { C c = 1; }\n";
  const std::string c_text = "syntax = \"proto3\";\nmessage C {}\n";
  std::string a = Schema("a.proto", a_text);
  Schema("b.proto", b_text);
  ASSERT_TRUE(tmp_.Write("inc/lib/c.proto", c_text));
  // A c.proto in the working directory is a later place: not read.
  ASSERT_TRUE(tmp_.Write("wd/lib/c.proto", "syntax = \"proto3\";\n"));
  const std::string empty = "google/protobuf/empty.proto";
  struct Want {
    std::string name, path, text;
    int found_in;
  };
  // The order tells depth-first from breadth-first: b's import lib/c.proto comes before
  // empty.proto, though a itself imports empty.proto right after b. The second import of
  // empty.proto, from a, adds no entry.
  const std::vector<Want> want = {
      {a, a, a_text, 0},
      {"b.proto", Schemas() + "/b.proto", b_text, 0},
      {"lib/c.proto", inc + "/lib/c.proto", c_text, 1},
      {empty, "", std::string(*BuiltinSchemaText(empty)), -1},
  };
  // One parser for both rounds, as a new one would start with an empty cache. Its single include
  // directory gives lib/c.proto the index 1.
  ProtoParser parser(*env_, {inc});
  // The second parse takes the imports from the parser's cache; what it
  // reports must not change.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Result<ParsedSchema> r = parser.Parse(a);
    ASSERT_TRUE(r.ok()) << r.err().text();
    const std::vector<SchemaSource>& got = r.value().sources();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].path, want[i].path);
      EXPECT_EQ(got[i].found_in, want[i].found_in);
      EXPECT_EQ(got[i].md5, MD5Hex(want[i].text).value());
    }
  }
}

TEST_F(ProtoParserTest, CacheFollowsContentAndKeepsErrorPositions) {
  // b.proto, found under the include directory, is parsed for x.proto and
  // then comes from the cache for y.proto, whose own c.proto lacks what b
  // needs: the error is placed in b as a parse from scratch places it.
  const std::string inc = tmp_.path() + "/inc";
  // The error expected below is at 4:3 because the field of type C is on the fourth line of this
  // text, after two spaces.
  ASSERT_TRUE(tmp_.Write("inc/b.proto",
                         "syntax = \"proto3\";\nimport \"c.proto\";\n"
                         "message B {\n  C c = 1;\n}\n"));
  ASSERT_TRUE(tmp_.Write("x/c.proto", "syntax = \"proto3\";\nmessage C {}\n"));
  // Defines D and not C, so b.proto, unchanged itself, links when reached from x.proto but not
  // from y.proto. Only parses may be reused across entries, not links.
  ASSERT_TRUE(tmp_.Write("y/c.proto", "syntax = \"proto3\";\nmessage D {}\n"));
  const std::string entry = "syntax = \"proto3\";\nimport \"b.proto\";\n";
  ASSERT_TRUE(tmp_.Write("x/x.proto", entry));
  ASSERT_TRUE(tmp_.Write("y/y.proto", entry));
  const std::string x = tmp_.path() + "/x/x.proto";
  const std::string y = tmp_.path() + "/y/y.proto";

  // Must serve x, then y, then x again: the first parse fills the cache that the later ones are
  // tested against.
  ProtoParser parser(*env_, {inc});
  Result<ParsedSchema> first = parser.Parse(x);
  ASSERT_TRUE(first.ok()) << first.err().text();
  Result<ParsedSchema> cached = parser.Parse(y);
  // A parser of its own, with nothing cached, gives the error text that the cached parse has to
  // match.
  Result<ParsedSchema> fresh = ProtoParser(*env_, {inc}).Parse(y);
  ASSERT_FALSE(cached.ok());
  EXPECT_EQ(cached.err().text(), "b.proto:4:3: \"C\" is not defined.");
  EXPECT_EQ(cached.err().text(), fresh.err().text());

  // A changed file is read as it is now, not as the cache holds it.
  ASSERT_TRUE(tmp_.Write("x/c.proto",
                         "syntax = \"proto3\";\nmessage C { int32 n = 1; }\n"));
  // The path of c.proto is the same as in the first parse and only its bytes differ, so a cache
  // keyed by path alone would return the old C, which has no fields.
  Result<ParsedSchema> again = parser.Parse(x);
  ASSERT_TRUE(again.ok()) << again.err().text();
  // Goes from x.proto to its import b.proto, and from there to c.proto.
  const google::protobuf::Descriptor* c =
      again.value().file().dependency(0)->dependency(0)->FindMessageTypeByName(
          "C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->field_count(), 1);
}

// Parsers that share a cache (as one run's threads do) each read every
// file anew: an import rewritten between two parses, to bytes of the same
// length and with its times put back, is parsed and digested as it is now;
// put back as it was, it has its first digest again.
TEST_F(ProtoParserTest, SharedCacheFollowsBytesNotStat) {
  const std::string inc = tmp_.path() + "/inc";
  const std::string a = "syntax = \"proto3\";\nmessage A { int32 n = 1; }\n";
  const std::string b = "syntax = \"proto3\";\nmessage B { int32 n = 1; }\n";
  ASSERT_EQ(a.size(), b.size());
  const std::string entry = "syntax = \"proto3\";\nimport \"s.proto\";\n";
  ASSERT_TRUE(tmp_.Write("x/x.proto", entry));
  ASSERT_TRUE(tmp_.Write("y/y.proto", entry));
  const std::string shared = inc + "/s.proto";

  ProtoParser first(*env_, {inc});
  ProtoParser second = first.Sharing();
  const struct {
    const ProtoParser* parser;
    const std::string* text;
    const char* message;
  } kSteps[] = {
      {&first, &a, "A"}, {&second, &a, "A"}, {&second, &b, "B"},
      {&first, &b, "B"}, {&first, &a, "A"},  {&second, &a, "A"},
  };
  struct stat was {};
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const auto& step = kSteps[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(tmp_.Write("inc/s.proto", *step.text));
    if (i == 0) {
      ASSERT_EQ(stat(shared.c_str(), &was), 0);
    } else {
      const struct timespec times[2] = {was.st_atim, was.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, shared.c_str(), times, 0), 0);
    }
    const std::string path =
        tmp_.path() + (i % 2 == 0 ? "/x/x.proto" : "/y/y.proto");
    Result<ParsedSchema> r = step.parser->Parse(path);
    ASSERT_TRUE(r.ok()) << r.err().text();
    const google::protobuf::FileDescriptor* s = r.value().file().dependency(0);
    EXPECT_NE(s->FindMessageTypeByName(step.message), nullptr);
    EXPECT_EQ(s->message_type_count(), 1);
    ASSERT_EQ(r.value().sources().size(), 2u);
    EXPECT_EQ(r.value().sources()[1].md5, MD5Hex(*step.text).value());
  }
}

TEST_F(ProtoParserTest, TwelveWellKnownSchemasAreBuiltIn) {
  const std::vector<std::string> names = {
      "any",   "api",        "compiler/plugin", "descriptor", "duration",
      "empty", "field_mask", "source_context",  "struct",     "timestamp",
      "type",  "wrappers"};
  // Imports each name, but uses types from only three of the files; the others just have to be
  // found, parsed and linked.
  std::string text = "syntax = \"proto3\";\n";
  for (const std::string& n : names) {
    text += "import \"google/protobuf/" + n + ".proto\";\n";
  }
  text +=
      "message A {\n"
      "  google.protobuf.compiler.CodeGeneratorRequest req = 1;\n"
      "  google.protobuf.Empty e = 2;\n"
      "  google.protobuf.Timestamp t = 3;\n"
      "}\n";
  // Parse takes a view of the path; the temporary string that Schema returns lives until the end
  // of this statement, which covers the call.
  Result<ParsedSchema> r = ProtoParser(*env_).Parse(Schema("a.proto", text));
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r.value().file().dependency_count(), 12);
  EXPECT_EQ(kBuiltinSchemaCount, 12u);
  // A google/protobuf/ name outside the built-in set gives an empty result, not an error.
  EXPECT_FALSE(BuiltinSchemaText("google/protobuf/unittest.proto"));
  // Each one's digest, made at build time, is its text's.
  for (size_t i = 0; i < kBuiltinSchemaCount; ++i) {
    const BuiltinSchema& b = kBuiltinSchemas[i];
    EXPECT_EQ(b.md5, MD5Hex(*BuiltinSchemaText(b.name)).value()) << b.name;
  }
}

TEST_F(ProtoParserTest, PrintsNothingOfItsOwn) {
  // Without a syntax statement the parser warns through the library log.
  std::string p =
      Schema("old.proto", "message Old { optional int32 x = 1; }\n");
  ::testing::internal::CaptureStderr();
  // The capture has to start before the parse and is ended by the call that fetches the text, so
  // the parse stays between the two.
  Result<ParsedSchema> r = ProtoParser(*env_).Parse(p);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(r.ok()) << r.err().text();
}

// A macro, not a constant, so that it joins with the string literal before it in the table and
// "want" remains a single literal.
#define OPTION                                                             \
  "an import name must not begin with \"-\" or \"@\" (the compiler would " \
  "read it as an option)"

#define DOTS                                                                 \
  "\".\" and \"..\" segments and empty ones (\"//\", a trailing \"/\") are " \
  "not allowed in an import name"

struct ErrorCase {
  const char* what;
  // Pairs of name and text. A name may contain directories, and a file such as "d.proto/.keep"
  // serves to make d.proto a directory.
  std::vector<std::pair<std::string, std::string>> files;  // under api/
  const char* entry;
  const char* want;  // "$API" stands for the schema directory, "$WD" for
                     // the working directory
};

TEST_F(ProtoParserTest, Errors) {
  const std::vector<ErrorCase> cases = {
      {"syntax error, 1-based position",
       {{"a.proto", "syntax = \"proto3\";\nmessage A {\n  int32 x = ;\n}\n"}},
       "a.proto",
       "$API/a.proto:3:13: Expected field number."},
      {"unresolved type",
       {{"a.proto",
         "syntax = \"proto3\";\nmessage A {\n  Missing m = 1;\n}\n"}},
       "a.proto",
       "$API/a.proto:3:3: \"Missing\" is not defined."},
      {"missing import, placed at the import statement, with where it looked",
       {{"a.proto", "syntax = \"proto3\";\n\nimport \"nope.proto\";\n"}},
       "a.proto",
       "$API/a.proto:3:1: open nope.proto: no such file or directory "
       "(looked in $API, $WD)"},
      {"a directory where an import is looked for stops the search",
       {{"a.proto", "syntax = \"proto3\";\nimport \"d.proto\";\n"},
        {"d.proto/.keep", ""}},
       "a.proto",
       "$API/a.proto:2:1: read $API/d.proto: is a directory"},
      {"error inside an import, named as imported",
       {{"a.proto", "syntax = \"proto3\";\nimport \"b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\nmessage B { int32 = 1; }\n"}},
       "a.proto",
       "b.proto:2:19: Expected field name."},
      {"missing schema",
       {},
       "missing.proto",
       "open $API/missing.proto: no such file or directory"},
      {"directory as schema",
       {{"dir.proto/x", ""}},
       "dir.proto",
       "read $API/dir.proto: is a directory"},
      // Names protoc refuses (or, with a backslash, turns into a require()
      // that doesn't parse) are refused even though the file is there.
      {"\".\" segment",
       {{"a.proto", "syntax = \"proto3\";\nimport \"./b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\n"}},
       "a.proto",
       "$API/a.proto:2:1: import \"./b.proto\": " DOTS},
      {"\"..\" segment",
       {{"a.proto", "syntax = \"proto3\";\nimport \"x/../b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\n"},
        {"x/.keep", ""}},
       "a.proto",
       "$API/a.proto:2:1: import \"x/../b.proto\": " DOTS},
      {"doubled slash",
       {{"a.proto", "syntax = \"proto3\";\nimport \"x//b.proto\";\n"},
        {"x/b.proto", "syntax = \"proto3\";\n"}},
       "a.proto",
       "$API/a.proto:2:1: import \"x//b.proto\": " DOTS},
      {"empty name",
       {{"a.proto", "syntax = \"proto3\";\nimport \"\";\n"}},
       "a.proto",
       "$API/a.proto:2:1: import \"\": " DOTS},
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
      // protoc takes import names as arguments: these would be options or
      // an argument file, so they are refused although the files exist.
      {"leading dash",
       {{"a.proto", "syntax = \"proto3\";\n  import \"-x.proto\";\n"},
        {"-x.proto", "syntax = \"proto3\";\n"}},
       "a.proto",
       "$API/a.proto:2:3: import \"-x.proto\": " OPTION},
      {"an option that runs a program",
       {{"a.proto",
         "syntax = \"proto3\";\nimport "
         "\"--plugin=protoc-gen-evil=evil.sh\";\n"},
        {"--plugin=protoc-gen-evil=evil.sh", "syntax = \"proto3\";\n"}},
       "a.proto",
       "$API/a.proto:2:1: import "
       "\"--plugin=protoc-gen-evil=evil.sh\": " OPTION},
      {"an argument file, in an imported file",
       {{"a.proto", "syntax = \"proto3\";\nimport \"b.proto\";\n"},
        {"b.proto", "syntax = \"proto3\";\n\n\nimport \"@args\";\n"},
        {"@args", "syntax = \"proto3\";\n"}},
       "a.proto",
       "b.proto:4:1: import \"@args\": " OPTION},
      {"a schema of ours under google/protobuf/",
       {{"a.proto",
         "syntax = \"proto3\";\nimport \"google/protobuf/mine.proto\";\n"},
        {"google/protobuf/mine.proto", "syntax = \"proto3\";\n"}},
       "a.proto",
       "$API/a.proto:2:1: import \"google/protobuf/mine.proto\": only the "
       "well-known types can be imported from google/protobuf/: the "
       "compiler's output requires every google/protobuf/ schema from the "
       "google-protobuf package"},
      // An option libprotobuf knows and the toolchain's protoc doesn't, in
      // protoc's words, at the option of the file that sets it.
      {"an option protoc lacks",
       {{"a.proto",
         "syntax = \"proto2\";\nmessage A {\n  optional A a = 1 [lazy = "
         "true, unverified_lazy = true];\n}\n"}},
       "a.proto",
       "$API/a.proto:3:34: Option \"unverified_lazy\" unknown. Ensure that "
       "your proto definition file imports the proto which defines the "
       "option."},
      {"an option protoc lacks, in an import",
       {{"a.proto", "syntax = \"proto3\";\nimport \"b.proto\";\n"},
        {"b.proto",
         "syntax = \"proto3\";\nmessage B {\n  B b = 1 [unverified_lazy = "
         "true];\n}\n"}},
       "a.proto",
       "b.proto:3:12: Option \"unverified_lazy\" unknown. Ensure that your "
       "proto definition file imports the proto which defines the option."},
      // Names and messages that hold control bytes or invalid UTF-8 are
      // quoted, so the error stays one line.
      {"missing import whose name holds a line feed",
       {{"a.proto", "syntax = \"proto3\";\nimport \"a\\nb.proto\";\n"}},
       "a.proto",
       "$API/a.proto:2:1: open \"a\\nb.proto\": no such file or directory "
       "(looked in $API, $WD)"},
      {"error inside an import whose name holds a control byte",
       {{"a.proto", "syntax = \"proto3\";\nimport \"x\\001.proto\";\n"},
        {"x\001.proto", "syntax = \"proto3\";\nmessage B { int32 = 1; }\n"}},
       "a.proto",
       "\"x\\x01.proto\":2:19: Expected field name."},
      {"libprotobuf's message quoting schema text with invalid UTF-8",
       {{"a.proto", "syntax = \"pro\xfft\";\n"}},
       "a.proto",
       "$API/a.proto:1:10: \"Unrecognized syntax identifier \\\"pro\\xfft\\\". "
       " "
       "This parser only recognizes \\\"proto2\\\" and \\\"proto3\\\".\""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(Schemas(), ec);
    for (const auto& [name, text] : c.files) {
      std::string body = text;
      if (size_t at = body.find("$API"); at != std::string::npos) {
        body.replace(at, 4, Schemas());
      }
      Schema(name, body);
    }
    Result<ParsedSchema> r =
        ProtoParser(*env_).Parse(Schemas() + "/" + c.entry);
    ASSERT_FALSE(r.ok());
    std::string want = c.want;
    for (size_t at; (at = want.find("$API")) != std::string::npos;) {
      want.replace(at, 4, Schemas());
    }
    for (size_t at; (at = want.find("$WD")) != std::string::npos;) {
      want.replace(at, 3, Wd());
    }
    EXPECT_EQ(r.err().text(), want);
  }
}

// A schema or an import larger than the limit is refused by its size,
// unread, in one line naming it (at the import statement for an import).
TEST_F(ProtoParserTest, SchemasOverTheLimitAreRefusedUnread) {
  const std::string limit = std::to_string(kMaxSchemaMiB);
  const struct {
    const char* what;
    const char* huge;  // made a sparse terabyte
    std::string want;
  } cases[] = {
      {"the entry", "a.proto", "$API/a.proto: larger than " + limit + " MiB"},
      {"an import", "b.proto",
       "$API/a.proto:2:1: $API/b.proto: larger than " + limit + " MiB"},
      {"an import of an import", "c.proto",
       "b.proto:2:1: $API/c.proto: larger than " + limit + " MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Schema("a.proto", "syntax = \"proto3\";\nimport \"b.proto\";\n");
    Schema("b.proto", "syntax = \"proto3\";\nimport \"c.proto\";\n");
    Schema("c.proto", "syntax = \"proto3\";\n");
    ASSERT_EQ(truncate((Schemas() + "/" + c.huge).c_str(), off_t{1} << 40), 0);
    ProtoParser parser(*env_);
    Result<ParsedSchema> got = parser.Parse(Schemas() + "/a.proto");
    ASSERT_FALSE(got.ok());
    std::string want = c.want;
    for (size_t at; (at = want.find("$API")) != std::string::npos;) {
      want.replace(at, 4, Schemas());
    }
    EXPECT_EQ(got.err().text(), want);
  }
}

// An Env whose interrupt comes at its `stop_at`th ask (never for 0).
class InterruptedEnv : public quaven::testing::FakeEnv {
 public:
  explicit InterruptedEnv(int stop_at) : FakeEnv("/fake"), stop_at_(stop_at) {}
  int PendingInterrupt() override {
    ++asks;
    return stop_at_ != 0 && asks >= stop_at_ ? SIGTERM : 0;
  }
  int asks = 0;

 private:
  int stop_at_;
};

// The parse of a large schema asks between blocks of 64 KiB whether an
// interrupt came and stops at the first one with the interrupt's error,
// also where the text read so far would parse or would fail.
TEST(ProtoParserInterruptTest, AnInterruptStopsTheParseBetweenBlocks) {
  std::string big = "syntax = \"proto3\";\npackage big;\n";
  for (int i = 0; i < 20000; ++i) {
    big += "message M" + std::to_string(i) + " { string name = 1; }\n";
  }
  const std::string broken = big + "message {\n";
  const struct {
    const char* what;
    const std::string* text;
    int stop_at;
    std::string want;
    int max_asks;
  } cases[] = {
      {"pending from the start", &big, 1, "interrupted by signal: terminated",
       3},
      {"after a few blocks", &big, 4, "interrupted by signal: terminated", 6},
      {"in a schema with an error", &broken, 4,
       "interrupted by signal: terminated", 6},
      {"none", &big, 0, "", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.text->size(), 10u * 64 * 1024);
    InterruptedEnv env(c.stop_at);
    env.Put("/fake/api/big.proto", *c.text);
    ProtoParser parser(env);
    Result<ParsedSchema> got = parser.Parse("/fake/api/big.proto");
    EXPECT_EQ(got.ok() ? "" : got.err().text(), c.want);
    EXPECT_LE(env.asks, c.max_asks);
    // Without an interrupt every block was asked about.
    if (c.stop_at == 0) {
      EXPECT_GT(env.asks, 10);
    }
  }
}

}  // namespace
}  // namespace quaven
