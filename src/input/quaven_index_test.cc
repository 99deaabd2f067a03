/*
 * Checks index loading on real files in a temporary directory, and the name, path and dependency
 * helpers on values built by hand. The fixture's tests write root/p/quaven.index and load it
 * through the POSIX Env, so the expected paths are put together from root_. Cases in a loop
 * overwrite the same file, so each is loaded before the next is written.
 */
#include "input/quaven_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "test_util.h"

namespace quaven {
namespace {

class QuavenIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root_ the next line would try to make /p on the real file system.
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(mkdir((root_ + "/p").c_str(), 0755), 0);
  }
  void TearDown() override { ASSERT_TRUE(tmp_.Remove()); }
  // Writes root/p/quaven.index and returns its path.
  std::string WriteIndex(const std::string& content) {
    std::string p = root_ + "/p/quaven.index";
    // EXPECT, not ASSERT: gtest's fatal checks return without a value and so need a void function.
    EXPECT_TRUE(quaven::testing::WriteFile(p, content)) << p;
    return p;
  }
  // For indexes that should load; tests that expect a failure call NewQuavenIndex themselves.
  std::unique_ptr<QuavenIndex> Load(const std::string& path) {
    Result<std::unique_ptr<QuavenIndex>> r = NewQuavenIndex(*env_, path);
    EXPECT_TRUE(r.ok()) << r.err().text();
    return std::move(r.value());
  }
  quaven::testing::TempDir tmp_;
  // Initialised from tmp_, which therefore has to be declared before it.
  const std::string root_ = tmp_.path();
  std::unique_ptr<Env> env_ = NewPosixEnv();
};

TEST_F(QuavenIndexTest, LoadsAndNormalises) {
  const std::string p = root_ + "/p";
  // The text after the closing brace shows that reading stops where the value ends.
  auto index = Load(WriteIndex(R"({
    "name": "demo",
    "protos": [
      {"path": "api/chat.proto", "permissions": ["net", null]},
      {"path": "../x/./y.proto", "lib": "a/./b"},
      {"path": "/a//b/../c.proto"},
      {"path": ""},
      null
    ],
    "implementors": {"calc": "/usr//bin/calc", "a/b": "bin/app", "z": null}
  } trailing text)"));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Name, "demo");
  ASSERT_EQ(index->Protos.size(), 5u);
  EXPECT_EQ(index->Protos[0].Path, p + "/api/chat.proto");
  EXPECT_EQ(index->Protos[0].LibName(), "chat");
  // A null in a list of strings is kept as an empty string, not dropped.
  EXPECT_EQ(index->Protos[0].Permissions,
            (std::vector<std::string>{"net", ""}));
  // "../x/./y.proto" climbs out of p, so the result lies directly under root_.
  EXPECT_EQ(index->Protos[1].Path, root_ + "/x/y.proto");
  EXPECT_EQ(index->Protos[1].Lib, "a/./b");  // never cleaned
  EXPECT_EQ(index->Protos[2].Path, "/a/c.proto");
  EXPECT_EQ(index->Protos[3].Path, p);
  // The empty path has become the index's directory, so the name comes from that directory's last
  // element.
  EXPECT_EQ(index->Protos[3].PBname(), "p");
  EXPECT_EQ(index->Protos[4].Path, p);  // a null entry is an empty one
  EXPECT_TRUE(index->Protos[4].Permissions.empty());

  // The null program of "z" reads as an empty path and becomes the index's directory as well.
  const std::map<std::string, std::string> want_impl = {
      {"a/b", p + "/bin/app"}, {"calc", "/usr/bin/calc"}, {"z", p}};
  EXPECT_EQ(index->Implementors, want_impl);
  // Five schemas in entry order, with the repeated directory kept, then the programs of "a/b",
  // "calc" and "z".
  const std::vector<std::string> want_deps = {p + "/api/chat.proto",
                                              root_ + "/x/y.proto",
                                              "/a/c.proto",
                                              p,
                                              p,
                                              p + "/bin/app",
                                              "/usr/bin/calc",
                                              p};
  EXPECT_EQ(index->Deps(), want_deps);
}

TEST_F(QuavenIndexTest, EmptyIndexes) {
  // A top-level null counts as an empty index, and the "{" after it is not reached. The unknown
  // "version" doesn't fail the load.
  for (const char* text : {"{}", "null", " \n null {", R"({"protos":null})",
                           R"({"version":2,"protos":[],"implementors":{}})"}) {
    auto index = Load(WriteIndex(text));
    ASSERT_NE(index, nullptr) << text;
    EXPECT_TRUE(index->Protos.empty()) << text;
    EXPECT_TRUE(index->Implementors.empty()) << text;
    EXPECT_TRUE(index->Deps().empty()) << text;
  }
}

TEST_F(QuavenIndexTest, KeysMatchWithoutRegardToCase) {
  // The bytes c5 bf are U+017F, the long s, which folds to "s": matching goes by Unicode case
  // folding, not just ASCII. The unknown "version" inside the entry is skipped.
  auto index = Load(
      WriteIndex("{\"Protos\":[{\"PATH\":\"a.proto\",\"Lib\":\"l\","
                 "\"PERMISSIONS\":[\"x\"],"
                 "\"version\":1}],\"proto\xc5\xbf\":[{\"Path\":\"b.proto\"}],"
                 "\"IMPLEMENTORS\":{\"Calc\":\"c\"}}"));
  ASSERT_NE(index, nullptr);
  // The second spelling of "protos" replaced the first.
  ASSERT_EQ(index->Protos.size(), 1u);
  EXPECT_EQ(index->Protos[0].Path, root_ + "/p/b.proto");
  // App names are data, not field names, so "Calc" keeps its capital.
  EXPECT_EQ(index->Implementors.at("Calc"), root_ + "/p/c");
}

// Unknown keys stay ignored, each named once with the nearest known key of
// its record when one is close; keys that match under case folding are
// known.
TEST_F(QuavenIndexTest, UnknownKeysAreNamedOnce) {
  // Warnings carry only the index's base name, so the temporary directory doesn't show up here.
  const std::string pre = "warning: quaven.index: unknown key ";
  // Hints come from the record that holds the key: "permisions" inside an entry is one edit from
  // "permissions", but at the top level no known key is near. "lib" allows a single edit (1 + 3 /
  // 5), which "lbi" meets only because a swap counts as one.
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"Protos":[{"PATH":"a.proto","Permissions":[]}],"NAME":"x"})", {}},
      {R"({"proto":[{"path":"a.proto"}]})",
       {pre + "\"proto\" (did you mean \"protos\"?)"}},
      {R"({"protos":[{"path":"a.proto","libb":"x"},{"path":"b.proto","libb":"y"}],
           "implementor":{},"version":2,"permisions":[]})",
       {pre + "\"libb\" (did you mean \"lib\"?)",
        pre + "\"implementor\" (did you mean \"implementors\"?)",
        pre + "\"version\"", pre + "\"permisions\""}},
      {R"({"protos":[{"pth":"a.proto","permisions":["x"],"lbi":"z"}]})",
       {pre + "\"pth\" (did you mean \"path\"?)",
        pre + "\"permisions\" (did you mean \"permissions\"?)",
        pre + "\"lbi\" (did you mean \"lib\"?)"}},
      // Inside a value that is skipped, nothing is looked at.
      {R"({"extra":{"protos":1,"x":{"y":2}}})", {pre + "\"extra\""}},
      {"{\"a\\nb\":1}", {pre + "\"a\\nb\""}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, because loading appends to the notes and doesn't clear them.
    IndexNotes notes;
    Result<std::unique_ptr<QuavenIndex>> r =
        NewQuavenIndex(*env_, WriteIndex(c.text), &notes);
    EXPECT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(notes.warnings, c.want) << c.text;
  }
  // Told also when the index then fails.
  IndexNotes notes;
  // The broken literal `tru` fails the decode after both keys were seen, so "x" is named although
  // its value is bad.
  EXPECT_FALSE(NewQuavenIndex(*env_,
                              WriteIndex(R"({"protos":[{"pat":"a"}],"x":tru})"),
                              &notes)
                   .ok());
  const std::vector<std::string> want = {
      pre + "\"pat\" (did you mean \"path\"?)", pre + "\"x\""};
  EXPECT_EQ(notes.warnings, want);
}

// Entries without a path load (-dep lists the index's directory for them,
// as it always did); a run that needs the schemas refuses them, naming the
// first.
TEST_F(QuavenIndexTest, EntriesWithoutAPath) {
  // A missing path, an empty one, a null one and a null entry count alike. Positions start at 0
  // and include the entries that do have a path.
  const struct {
    const char* text;
    std::vector<size_t> without;
    std::string err;
  } cases[] = {
      {R"({"protos":[{"path":"a.proto"}]})", {}, ""},
      {R"({"protos":[{"path":"a.proto"},{"lib":"x"}]})",
       {1},
       "protos[1] has no \"path\""},
      {R"({"protos":[{"path":""},null,{"PATH":null}]})",
       {0, 1, 2},
       "protos[0] has no \"path\""},
  };
  for (const auto& c : cases) {
    IndexNotes notes;
    EXPECT_TRUE(NewQuavenIndex(*env_, WriteIndex(c.text), &notes).ok())
        << c.text;
    EXPECT_EQ(notes.without_path, c.without) << c.text;
    // RequirePaths names just the first position; without any, its error is empty and so is the
    // text.
    EXPECT_EQ(RequirePaths(notes).text(), c.err) << c.text;
  }
}

TEST_F(QuavenIndexTest, Errors) {
  // Empty input gives "EOF", while input that ends inside a value gives "unexpected EOF". Type
  // errors name the field by its dotted path, without a list position but with the app name for a
  // map value, as in implementors.calc.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "EOF"},
      {R"({"protos":[{"path":"a.proto"})", "unexpected EOF"},
      {R"({"protos":[{"path":5}]})",
       "cannot decode JSON number into protos.path of type string"},
      {R"({"protos":[{"permissions":[true]}]})",
       "cannot decode JSON bool into protos.permissions of type string"},
      {R"({"protos":{}})",
       "cannot decode JSON object into protos of type array"},
      {R"({"protos":["a.proto"]})",
       "cannot decode JSON string into protos of type object"},
      {R"({"implementors":{"calc":["x"]}})",
       "cannot decode JSON array into implementors.calc of type string"},
      {R"({"name":null,"implementors":[]})",
       "cannot decode JSON array into implementors of type object"},
      {R"([{"path":"a.proto"}])",
       "cannot decode JSON array into the top-level value of type object"},
      {"{'protos':[]}",
       "invalid character '\\'' where an object key was expected (line 1, "
       "column 2)"},
  };
  for (const auto& c : cases) {
    Result<std::unique_ptr<QuavenIndex>> r =
        NewQuavenIndex(*env_, WriteIndex(c.text));
    // Fatal, so that err() is not asked of a result that holds a value.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.err().text(), c.want) << c.text;
  }
  // The directory is missing as well; the error shows the absolute path that was opened.
  const std::string missing = root_ + "/none/quaven.index";
  Result<std::unique_ptr<QuavenIndex>> r = NewQuavenIndex(*env_, missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text(), "open " + missing + ": no such file or directory");
}

// A relative index path is taken against the working directory as $PWD
// names it (no link resolved); the entries against the index's directory.
TEST_F(QuavenIndexTest, RelativeIndexPath) {
  WriteIndex(R"({"protos":[{"path":"api/chat.proto"}]})");
  const std::string link = root_ + "/link";
  // The link gives the directory a second name, so the result shows which of the two was used.
  ASSERT_EQ(symlink((root_ + "/p").c_str(), link.c_str()), 0);

  // With a null buffer getcwd allocates the string itself, hence the free below.
  char* old_wd = getcwd(nullptr, 0);
  ASSERT_NE(old_wd, nullptr);
  const char* old_pwd_env = getenv("PWD");
  // Copied because setenv may overwrite what getenv returned; from then on the pointer only tells
  // whether PWD was set at all.
  const std::string old_pwd = old_pwd_env ? old_pwd_env : "";
  ASSERT_EQ(chdir(link.c_str()), 0);
  // getcwd would report root/p with the link resolved; PWD keeps the name root/link.
  setenv("PWD", link.c_str(), 1);

  Result<std::unique_ptr<QuavenIndex>> r =
      NewQuavenIndex(*env_, "quaven.index");
  Result<std::unique_ptr<QuavenIndex>> missing =
      NewQuavenIndex(*env_, "../none.index");

  // The process state is put back before the results are checked, since a failing ASSERT leaves
  // the test at once and later tests would run in the wrong directory.
  EXPECT_EQ(chdir(old_wd), 0);
  free(old_wd);
  if (old_pwd_env) {
    setenv("PWD", old_pwd.c_str(), 1);
  } else {
    unsetenv("PWD");
  }

  ASSERT_TRUE(r.ok()) << r.err().text();
  // The entry hangs off root/link, not root/p.
  EXPECT_EQ(r.value()->Protos[0].Path, link + "/api/chat.proto");
  ASSERT_FALSE(missing.ok());
  // "../none.index" under root/link cleans to root/none.index.
  EXPECT_EQ(missing.err().text(),
            "open " + root_ + "/none.index: no such file or directory");
}

TEST(ProtoInfoTest, Names) {
  // Lower-casing maps one code point to one: U+0130 gives a plain "i", without the combining dot
  // that the full mapping adds. The literals with ff are split because a hex escape would take the
  // "A" or "a" after it as another digit. A trailing slash is ignored, so "/p/api/" is named
  // "api".
  const struct {
    const char* path;
    const char* pbname;
  } cases[] = {
      {"/p/api/Chat.proto", "chat"},
      {"/p/api/report.proto", "report"},
      {"/p/api/Report.PROTO", "report"},
      {"/p/api/a.proto.proto", "a.proto"},
      {"/p/api/schema", "schema"},
      {"/p/api/x.protox", "x.protox"},
      {"/p/api/.proto", ""},
      {"/p/api/", "api"},
      {"/p", "p"},
      {"", "."},
      {"/", "/"},
      {"/p/\xc3\x84\xc3\x96.proto", "\xc3\xa4\xc3\xb6"},  // Unicode letters
      {"/p/\xe2\x84\xaa.proto", "k"},                     // Kelvin sign
      {"/p/\xc4\xb0.proto", "i"},                         // simple mapping
      {"/p/\xff"
       "A.proto",
       "\xff"
       "a"},  // not UTF-8: kept
  };
  for (const auto& c : cases) {
    // Lib is empty here, so LibName has to fall back on PBname.
    ProtoInfo info{c.path, "", {}};
    EXPECT_EQ(info.PBname(), c.pbname) << c.path;
    EXPECT_EQ(info.LibName(), c.pbname) << c.path;
  }
  // A Lib that is set comes back as it stands, capitals and slash included, and leaves PBname
  // unchanged.
  ProtoInfo named{"/p/api/chat.proto", "Chat/Lib", {}};
  EXPECT_EQ(named.LibName(), "Chat/Lib");
  EXPECT_EQ(named.PBname(), "chat");
}

TEST(NormalisePathTest, AgainstDirectory) {
  // ".." stops at the root, so "../../.." from /p gives "/". An absolute input ignores `dir` but
  // is still cleaned.
  const struct {
    const char* dir;
    const char* in;
    const char* want;
  } cases[] = {
      {"/p", "api/chat.proto", "/p/api/chat.proto"},
      {"/p", "", "/p"},
      {"/p", "../../..", "/"},
      {"/p", "/a//b/../c.proto", "/a/c.proto"},
      {"/p", "//x/", "/x"},
      {"/", "bin/app", "/bin/app"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = NormalizePath(c.dir, c.in);
    ASSERT_TRUE(r.ok()) << r.err().text();
    EXPECT_EQ(r.value(), c.want) << c.dir << " + " << c.in;
  }
  // The key "a/../b" would change if keys were cleaned too.
  std::map<std::string, std::string> m = {{"a/../b", "x/../y"}, {"c", ""}};
  // An Error tests true when it holds one, so false means success.
  ASSERT_FALSE(NormalizePathMap("/p", m));
  EXPECT_EQ(
      m, (std::map<std::string, std::string>{{"a/../b", "/p/y"}, {"c", "/p"}}));
}

TEST(DepsTest, SchemasThenProgramsByAppName) {
  QuavenIndex index;
  // Out of order and with a repeat: entries are neither sorted nor merged.
  index.Protos = {
      {"/p/b.proto", "", {}}, {"/p/a.proto", "", {}}, {"/p/b.proto", "", {}}};
  // std::string compares bytes as unsigned values, so "B" (0x42) comes before "a" (0x61), and the
  // name starting with 0xc3 comes last.
  index.Implementors = {{"b", "/bin/b"},
                        {"B", "/bin/B"},
                        {"a", "/bin/a"},
                        {"\xc3\xa9", "/bin/e"}};
  const std::vector<std::string> want = {
      "/p/b.proto", "/p/a.proto", "/p/b.proto", "/bin/B",
      "/bin/a",     "/bin/b",     "/bin/e"};
  EXPECT_EQ(index.Deps(), want);
  EXPECT_TRUE(QuavenIndex{}.Deps().empty());
}

}  // namespace
}  // namespace quaven
