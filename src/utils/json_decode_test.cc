/*
 * Checks what DecodeJSON and ReadJSONFile put into a record and the exact text of the errors they
 * return. Most checks are tables of an input and the text expected for it, each input decoded into
 * a fresh Rec. JsonFieldsOf binds the fields of Rec and Item to their storage, and Dump turns the
 * filled record back into one line for comparison. The file tests write their inputs under a
 * temporary directory and cover failures to open or read, special files and input longer than one
 * read.
 */
#include "utils/json_decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_util.h"

namespace quaven {
namespace {

// A record with every kind of field the decoder knows.
struct Item {
  std::string a;
  std::vector<std::string> tags;
};

struct Rec {
  // id and ID differ only in case, so they can show an exact match winning over a folded one.
  std::string name, kind, pass, id, ID;
  std::vector<Item> items;
  std::map<std::string, std::string> env;
};

// JsonListOf finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Item. The returned fields point into x; when a later emplace_back moves the vector's
// elements, those pointers dangle, which is why a description lasts only until the next append.
JsonRecord JsonFieldsOf(Item& x) { return {{"a", &x.a}, {"tags", &x.tags}}; }

// The order of entries matters for a key that matches no field exactly: id stands before ID, so
// "Id" fills id. The fields hold addresses inside r, so r must stay in place while it is decoded.
JsonRecord JsonFieldsOf(Rec& r) {
  return {{"name", &r.name}, {"kind", &r.kind}, {"pass", &r.pass},
          {"id", &r.id},     {"ID", &r.ID},     {"items", JsonListOf(&r.items)},
          {"env", &r.env}};
}

// Each tag is closed by ';', so an empty one still shows: a = "1" with the tags "t" and "" gives
// 1[t;;].
std::string Dump(const Item& x) {
  std::string out = x.a + "[";
  for (const auto& t : x.tags) out += t + ";";
  return out + "]";
}

// The filled fields only, in a fixed order, so cases read as one line.
std::string Dump(const Rec& r) {
  // Empty fields are left out, so a text set to "" and one left alone look the same here.
  std::string out;
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) out += std::string(k) + "=" + v + " ";
  };
  text("name", r.name);
  text("kind", r.kind);
  text("pass", r.pass);
  text("id", r.id);
  text("ID", r.ID);
  if (!r.items.empty()) {
    out += "items=";
    for (const auto& i : r.items) out += "{" + Dump(i) + "}";
    out += " ";
  }
  if (!r.env.empty()) {
    out += "env=";
    // std::map iterates in key order, so the result does not depend on the order in the input. An
    // entry with an empty value still shows, as n:, does for a null.
    for (const auto& [k, v] : r.env) out += k + ":" + v + ",";
    out += " ";
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// want is a Dump in FillsRecord and an error text in the other two tables. in is a std::string so
// that it can carry NUL bytes, given with an explicit length.
struct Case {
  std::string in;
  std::string want;
};

// Each case must decode without an error. An empty want therefore also shows that skipping a key
// is not a failure.
TEST(DecodeJSONTest, FillsRecord) {
  const Case cases[] = {
      {"{}", ""},
      {"null", ""},
      {" \n\t\r{\"name\":\"x\"}", "name=x"},
      {R"({"name":"x","items":[{"a":"1","tags":["t",null]},null],)"
       R"("env":{"k":"v","n":null}})",
       "name=x items={1[t;;]}{[]} env=k:v,n:,"},
      {R"({"name":"a\u00e9\n\/"})", "name=a\xc3\xa9\n/"},
      // Keys fold; map keys are data and stay as written.
      {R"({"NAME":"x","Items":[{"A":"1","TAGS":["t"]}],"ENV":{"K":"v"}})",
       "name=x items={1[t;]} env=K:v,"},
      {"{\"pa\xc5\xbf\xc5\xbf\":\"p\"}", "pass=p"},  // long s
      {R"({"\u212Aind":"k"})", "kind=k"},            // Kelvin sign
      {"{\"pa\xc3\x9f\":\"p\"}", ""},                // sharp s is not ss
      {"{\"\xc4\xb1tems\":[{}],\"\xc4\xb0"
       "D\":\"i\"}",
       ""},  // Turkic i only
      // Exact spelling first, else the first field that folds the same.
      {R"({"ID":"1","id":"2"})", "id=2 ID=1"},
      {R"({"Id":"3"})", "id=3"},
      // A field named twice: the later value replaces the earlier.
      {R"({"name":"a","NAME":"b"})", "name=b"},
      {R"({"items":[{"a":"1"},{"a":"2"}],"items":[{"a":"3"}]})", "items={3[]}"},
      {R"({"env":{"a":"1"},"Env":{"b":"2"}})", "env=b:2,"},
      {R"({"items":[{"a":"1","a":"2","tags":["x"],"tags":["y"]}]})",
       "items={2[y;]}"},
      {R"({"env":{"k":"1","k":"2"}})", "env=k:2,"},
      // null leaves a text alone and empties a list or map.
      {R"({"name":"a","name":null})", "name=a"},
      {R"({"items":[{}],"items":null,"env":{"a":"1"},"env":null})", ""},
      {R"({"items":[{"tags":["t"],"tags":null}]})", "items={[]}"},
      // Unknown keys are skipped with whatever they hold, at every level.
      {R"({"x":{"name":"no","items":[1,{"a":[]}]},"items":[{"zz":[[{}]],)"
       R"("a":"1","q":null}],"name":"y","v":1e300})",
       "name=y items={1[]}"},
      // ...numbers beyond double range included.
      {R"({"v":1e999,"items":[{"x":[-1e400,{"y":)" + std::string(400, '9') +
           R"(}],"a":"1"}],"name":"n"})",
       "name=n items={1[]}"},
      // Only the first value is read.
      {R"({"name":"a"} this is not JSON)", "name=a"},
      {R"({"name":"a"}{)", "name=a"},
      {"null\xff", ""},
  };
  for (const Case& c : cases) {
    // A new record for each case: null leaves a text as it is, so leftovers would show up in the
    // next Dump.
    Rec r;
    Error err = DecodeJSON(c.in, JsonFieldsOf(r));
    EXPECT_FALSE(err) << c.in << ": " << (err ? err.text() : "");
    EXPECT_EQ(Dump(r), c.want) << c.in;
  }
}

// Columns count bytes from 1. In {"name" "a"} the key takes columns 2 to 7 and the space column 8,
// so the second quote is reported at 9. A number out of range is reported where it starts, not
// where it ends.
TEST(DecodeJSONTest, SyntaxErrors) {
  const Case cases[] = {
      {"", "EOF"},
      {" \n\r\t ", "EOF"},
      {"{", "unexpected EOF"},
      {"  [", "unexpected EOF"},
      {R"({"name":"a")", "unexpected EOF"},
      {R"({"name":)", "unexpected EOF"},
      {R"({"na)", "unexpected EOF"},
      {R"({"items":[{"a":"x"})", "unexpected EOF"},
      {R"({"name":"\u12)", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"[1.", "unexpected EOF"},
      {"x",
       "invalid character 'x' where a value was expected (line 1, column 1)"},
      {"\xef\xbb\xbf{}",
       "invalid character '\\xef' where a value was expected (line 1, column "
       "1)"},
      {"// c\n{}",
       "invalid character '/' where a value was expected (line 1, column 1)"},
      {"\xc3\xa9",
       "invalid character '\\xc3' where a value was expected (line 1, column "
       "1)"},
      {std::string("\0", 1),
       "invalid character '\\x00' where a value was expected (line 1, column "
       "1)"},
      {std::string("[1,\0]", 5),
       "invalid character '\\x00' where a value was expected (line 1, column "
       "4)"},
      {"{\n  \"name\": \"a\",\n  }",
       "invalid character '}' where an object key was expected (line 3, column "
       "3)"},
      {R"({"name" "a"})",
       "invalid character '\"' where ':' was expected after an object key "
       "(line 1, column 9)"},
      {R"({"name":"a" "b"})",
       "invalid character '\"' where ',' or '}' was expected (line 1, column "
       "13)"},
      {R"({"a":true false})",
       "invalid character 'f' where ',' or '}' was expected (line 1, column "
       "11)"},
      {R"({"items":[1 2]})",
       "invalid character '2' where ',' or ']' was expected (line 1, column "
       "13)"},
      // A number is read one byte past its end, here a newline.
      {"[1\n2]",
       "invalid character '2' where ',' or ']' was expected (line 2, column "
       "1)"},
      {"[1\n x]",
       "invalid character 'x' where ',' or ']' was expected (line 2, column "
       "2)"},
      {R"({"a":tru!})", "invalid character '!' in literal (line 1, column 9)"},
      {"[n\n]", "invalid character '\\n' in literal (line 1, column 3)"},
      {R"({"a":-x})", "invalid character 'x' in number (line 1, column 7)"},
      {"{\"a\":\"x\ty\"}",
       "invalid character '\\t' in string literal (line 1, column 8)"},
      {R"({"a":"\q"})",
       "invalid character 'q' in string escape (line 1, column 8)"},
      {R"({"a":"\u12g4"})",
       "invalid character 'g' in string escape (line 1, column 11)"},
      {R"({"a":"\ud800x"})",
       "invalid surrogate pair in string literal (line 1, column 13)"},
      {"{\"a\":\"\xff\"}",
       "invalid UTF-8 in string literal (line 1, column 7)"},
      {R"({"a":1,})",
       "invalid character '}' where an object key was expected (line 1, column "
       "8)"},
      {R"({"name":1e999})", "number 1e999 is out of range (line 1, column 9)"},
      {R"({"items":[{"tags":[-2e308]}]})",
       "number -2e308 is out of range (line 1, column 20)"},
      // A token is read whole before its place is judged.
      {R"({"a" tru!})", "invalid character '!' in literal (line 1, column 9)"},
      {R"([1 "x\q"])",
       "invalid character 'q' in string escape (line 1, column 7)"},
      {R"([1 "abc)", "unexpected EOF"},
      {R"({"a":"\udc00"})",
       "invalid surrogate pair in string literal (line 1, column 12)"},
      {R"({"a":"\ud800\u0041"})",
       "invalid surrogate pair in string literal (line 1, column 18)"},
      {"[\"\\ud800\\", "unexpected EOF"},
      {"[\"\xe0\x9f\x80\"]",
       "invalid UTF-8 in string literal (line 1, column 4)"},
      {"[\"\xf4\x90\"]", "invalid UTF-8 in string literal (line 1, column 4)"},
      {"[\"\xc0\"]", "invalid UTF-8 in string literal (line 1, column 3)"},
  };
  for (const Case& c : cases) {
    Rec r;
    Error err = DecodeJSON(c.in, JsonFieldsOf(r));
    // Fatal, because text() on the next line needs an error to describe. It leaves the whole test,
    // so the cases after a failure here are not run.
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.text(), c.want) << c.in;
  }
}

// These errors carry the path of the field instead of a line and column. The path uses the field's
// own key, so "NAME" is reported as name, and a list adds no index: a wrong a inside items is
// items.a. A map adds the key found in the input, with a newline in it escaped.
TEST(DecodeJSONTest, WrongKinds) {
  const Case cases[] = {
      {"5",
       "cannot decode JSON number into the top-level value of type object"},
      {"[]",
       "cannot decode JSON array into the top-level value of type object"},
      {"\"s\"",
       "cannot decode JSON string into the top-level value of type object"},
      {"true",
       "cannot decode JSON bool into the top-level value of type object"},
      {R"({"name":5})", "cannot decode JSON number into name of type string"},
      {R"({"NAME":{}})", "cannot decode JSON object into name of type string"},
      {R"({"items":{}})", "cannot decode JSON object into items of type array"},
      {R"({"items":["s"]})",
       "cannot decode JSON string into items of type object"},
      {R"({"items":[{"a":true}]})",
       "cannot decode JSON bool into items.a of type string"},
      {R"({"items":[{"tags":[1]}]})",
       "cannot decode JSON number into items.tags of type string"},
      {R"({"items":[{"tags":[[]]}]})",
       "cannot decode JSON array into items.tags of type string"},
      {R"({"items":[{"tags":"t"}]})",
       "cannot decode JSON string into items.tags of type array"},
      {R"({"env":[]})", "cannot decode JSON array into env of type object"},
      {R"({"env":{"calc":5}})",
       "cannot decode JSON number into env.calc of type string"},
      {R"({"env":{"a\nb":{}}})",
       "cannot decode JSON object into env.a\\nb of type string"},
      // The first wrong kind is the one reported...
      {R"({"name":1,"kind":true})",
       "cannot decode JSON number into name of type string"},
      // ...and what follows the value is still not looked at...
      {R"({"name":1} }}})",
       "cannot decode JSON number into name of type string"},
      // ...but a syntax error anywhere in the value wins.
      {R"({"name":1,"kind":})",
       "invalid character '}' where a value was expected (line 1, column 18)"},
      {R"({"name":[1,{"x":2}],"kind":"k")", "unexpected EOF"},
      {"[1,x]",
       "invalid character 'x' where a value was expected (line 1, column 4)"},
  };
  for (const Case& c : cases) {
    Rec r;
    Error err = DecodeJSON(c.in, JsonFieldsOf(r));
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.text(), c.want) << c.in;
  }
}

class DecodeJSONFileTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body. With an empty dir_, Write would put its files
  // directly under the root, "f" becoming "/f".
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override { ASSERT_TRUE(tmp_.Remove()); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string p = dir_ + "/" + name;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and do
    // not compile in a function that returns a string.
    EXPECT_TRUE(quaven::testing::WriteFile(p, content)) << p;
    return p;
  }
  quaven::testing::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// The prefix tells which step failed: "open" for a path that cannot be opened, "read" for a
// directory, which opens but cannot be read. Errors about the contents carry no path, so the empty
// file reports a bare "EOF".
TEST_F(DecodeJSONFileTest, FileErrors) {
  Rec r;
  const std::string missing = dir_ + "/missing.json";
  Error err = ReadJSONFile(missing, JsonFieldsOf(r));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + missing + ": no such file or directory");

  const std::string file = Write("f", "{}");
  err = ReadJSONFile(file + "/x", JsonFieldsOf(r));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + file + "/x: not a directory");

  err = ReadJSONFile(dir_, JsonFieldsOf(r));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "read " + dir_ + ": is a directory");

  err = ReadJSONFile(Write("empty", ""), JsonFieldsOf(r));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "EOF");
}

TEST_F(DecodeJSONFileTest, SpecialFilesDoNotHang) {
  // A FIFO nobody writes to reads as empty at once.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Rec r;
  // Opening a FIFO for reading normally blocks until a writer appears, so a regression here would
  // show as a test that hangs.
  Error err = ReadJSONFile(fifo, JsonFieldsOf(r));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "EOF");

  // An endless file fails at its first byte.
  err = ReadJSONFile("/dev/zero", JsonFieldsOf(r));
  // /dev/zero gives NUL bytes without end. A NUL starts no token, so decoding stops there instead
  // of looking for an end.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(),
            "invalid character '\\x00' where a value was expected (line 1, "
            "column 1)");
}

TEST_F(DecodeJSONFileTest, StreamsAcrossReads) {
  // Far more than one read's worth, with tokens split between reads.
  std::string big = "\n\n{\"items\":[";
  // The text comes to about 549,000 bytes against the 65,536 that JsonInput::Fill asks for at a
  // time, so it takes at least nine reads. The numbers grow from one digit to five, which shifts
  // where the elements fall against the read boundaries.
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) big += ",\n";
    big += "{\"a\":\"" + std::to_string(i) + "\",\"tags\":[\"x\"]}";
  }
  big += "]} trailing";
  Rec r;
  Error err = ReadJSONFile(Write("big.json", big), JsonFieldsOf(r));
  ASSERT_FALSE(err) << err.text();
  // Fatal, because the next lines index element 12345 and call back().
  ASSERT_EQ(r.items.size(), 20000u);
  EXPECT_EQ(r.items[12345].a, "12345");
  EXPECT_EQ(r.items.back().tags, std::vector<std::string>{"x"});

  // An error's line and column count every byte before it.
  std::string bad =
      std::string(100000, '\n') + "{\"name\":" + std::string(70000, ' ') + "?}";
  err = ReadJSONFile(Write("bad.json", bad), JsonFieldsOf(r));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(),
            "invalid character '?' where a value was expected (line 100001, "
            "column 70009)");
}

}  // namespace
}  // namespace quaven
