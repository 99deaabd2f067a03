/*
 * Checks that parsing entries ahead of need changes nothing a caller can see. Twelve small
 * schemas, two of them broken, are first parsed one by one with a plain ProtoParser, and Summary
 * flattens each outcome to text. ParseAhead then gets the same list at several job counts, and
 * what Take returns, entry by entry from the first, must give the same texts. A separate table
 * pins down how many workers ParseWorkers asks for.
 */
#include "input/parse_ahead.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tests/test_util.h"

namespace quaven {
namespace {

using quaven::testing::TempDir;

// In these rows the count is the smaller of entries and jobs: 10 entries with 4 jobs give 4, and 3
// entries with 8 jobs give 3. It drops to 0 with one entry or none, with a single job, or when
// side_by_side is false.
TEST(ParseWorkersTest, OnlyWhereThreadsPay) {
  const struct {
    size_t entries;
    int jobs;
    bool side_by_side;
    size_t want;
  } kCases[] = {
      {10, 4, true, 4},  {3, 8, true, 3},   {10, 1, true, 0},
      {1, 8, true, 0},   {0, 8, true, 0},   {10, 4, false, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseWorkers(c.entries, c.jobs, c.side_by_side), c.want)
        << c.entries << " " << c.jobs << " " << c.side_by_side;
  }
}

// What a parse gave, as text: the file and what it read, or the error.
std::string Summary(const EntryParse& p) {
  std::string out;
  for (const std::string& r : p.read) out += r + ";";
  // The files read are already in the text here, so a failed parse is compared by how far it got
  // as well as by its error.
  if (!p.schema.ok()) return out + "error " + p.schema.err().text();
  out += "file " + p.schema.value().file().name();
  for (const SchemaSource& s : p.schema.value().sources()) {
    out += " " + s.name + "=" + s.md5;
  }
  return out;
}

// Taken in order from workers, each entry's parse is a serial parse's,
// failures included; a run that stops taking early ends its workers.
TEST(ParseAheadTest, InOrderAsSerial) {
  TempDir tmp;
  std::unique_ptr<Env> env = NewPosixEnv();
  ASSERT_TRUE(testing::WriteFile(tmp.path() + "/inc/c.proto",
                                 "syntax = \"proto3\";\npackage c;\n"
                                 "message C {}\n"));
  std::vector<std::string> entries;
  for (int e = 0; e < 12; ++e) {
    std::string text = "syntax = \"proto3\";\npackage e" + std::to_string(e) +
                       ";\nimport \"c.proto\";\n";
    // Entry 4 has a message without a name, a syntax error; entry 7 imports a file that exists
    // nowhere. The others use c.C, which is found through the inc directory.
    text += e == 4 ? "message { }\n"
            : e == 7 ? "import \"none.proto\";\n"
                     : "message M { c.C c = 1; }\n";
    entries.push_back(tmp.path() + "/e" + std::to_string(e) + ".proto");
    ASSERT_TRUE(testing::WriteFile(entries.back(), text));
  }
  ProtoParser serial(*env, {tmp.path() + "/inc"});
  std::vector<std::string> want;
  for (const std::string& e : entries) {
    std::vector<std::string> read;
    Result<ParsedSchema> r = serial.Parse(e, &read);
    want.push_back(Summary(EntryParse{std::move(r), std::move(read)}));
  }
  // Guards the setup: if these two schemas parsed after all, the rounds below would compare no
  // failures.
  ASSERT_NE(want[4].find("error "), std::string::npos);
  ASSERT_NE(want[7].find("error "), std::string::npos);
  // A single job, fewer jobs than the twelve entries, and more jobs than entries.
  for (int jobs : {1, 4, 16}) {
    SCOPED_TRACE(jobs);
    ProtoParser parser(*env, {tmp.path() + "/inc"});
    ParseAhead ahead(*env, parser, entries, jobs);
    for (size_t e = 0; e < entries.size(); ++e) {
      EXPECT_EQ(Summary(ahead.Take(e)), want[e]) << e;
    }
  }
  ProtoParser parser(*env, {tmp.path() + "/inc"});
  // Eleven entries are left untaken when the test ends. Being declared last, this object is
  // destroyed before the parser and the Env it was given.
  ParseAhead stopped(*env, parser, entries, 4);
  EXPECT_EQ(Summary(stopped.Take(0)), want[0]);
}

}  // namespace
}  // namespace quaven
