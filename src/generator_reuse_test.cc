// The pass over the last run's parse records: an edit parses what moved
// and leaves what a cold run leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_env.h"
#include "generator.h"
#include "pass_fixture.h"
#include "plan/output_names.h"
#include "plan/state_file.h"
#include "test_util.h"
#include "utils/digest.h"

namespace quaven {
namespace {

using pass_test::kBilling;
using pass_test::kIndex;
using pass_test::kPlain;
using pass_test::kTypes;
using pass_test::kUsers;
using pass_test::PassTest;
using quaven::testing::FakeEnv;
using quaven::testing::TempDir;
using Strings = std::vector<std::string>;

// An edit parses the entries whose files moved and takes the others from
// the last run's records; whatever it reused, the tree, the transcript,
// what was said on stderr and the error are a cold run's over the same
// inputs. Each row runs cold, then its steps in turn, with each compiler;
// a step lists the schemas read (by path below proj/).
class ReusePassTest : public PassTest {
 public:
  // What two runs are compared by. The tree is keyed by path below the output directory, so a run
  // into /fake/out and one into /fake/cold can compare equal.
  struct Outcome {
    std::string error;
    std::string transcript;
    Strings stderr_lines;
    std::map<std::string, std::string> tree;

    bool operator==(const Outcome&) const = default;
  };

  // One run of the generator and what it left. The transcript and the list of disk reads are
  // emptied first, so that neither carries over from the run before; `read` may be null when the
  // caller has no use for the schemas read.
  Outcome Run(const std::string& out, bool builtin, Strings* read) {
    env_->transcript.clear();
    env_->disk_reads.clear();
    GenerateOptions o;
    o.out = out;
    o.builtin = builtin;
    o.force = force_;
    Outcome r;
    r.error = Generate(o).text();
    r.transcript = env_->transcript;
    r.stderr_lines = env_->Logged("stderr");
    for (const std::string& f : env_->Tree(out)) {
      r.tree[f] = env_->Content(out + "/" + f);
    }
    if (read != nullptr) {
      // A set, so a schema read twice counts once and the list comes out in byte order: the
      // expected lists must be sorted and free of duplicates. A path below proj/ loses that
      // prefix, any other is kept whole.
      std::set<std::string> schemas;
      const std::string proj = tmp_.path() + "/proj/";
      for (const std::string& p : env_->disk_reads) {
        if (!p.ends_with(".proto")) continue;
        schemas.insert(p.starts_with(proj) ? p.substr(proj.size()) : p);
      }
      read->assign(schemas.begin(), schemas.end());
    }
    return r;
  }

  // The state as the last run left it, through `change`, signed again.
  void Restate(const std::function<void(CompileState&)>& change) {
    // The path is that of the runs into /fake/out, so a run into that directory must come first.
    const std::string at = names::StateFile("/fake/out/lib");
    CompileState state = DecodeState(env_->Content(at), env_->state_key);
    change(state);
    env_->Put(at, EncodeState(state, env_->state_key));
  }

  // Goes into each Run, the cold one as well, until it is set back.
  bool force_ = false;
};

TEST_F(ReusePassTest, AnEditParsesWhatMovedAndWritesWhatAColdRunWrites) {
  using Change = std::function<void(ReusePassTest&)>;
  struct Step {
    // Applied just before the step's incremental run.
    Change change;
    Strings read;
  };
  struct Case {
    const char* what;
    Change before;  // ahead of the first run
    std::vector<Step> steps;
  };
  // Makes a change rather than writing at once: the closure holds its own copies of path and text,
  // and the file is written when it is called. A row's `before` calls it on the spot with (t).
  auto write = [](const std::string& rel, const std::string& text) {
    return [rel, text](ReusePassTest& t) {
      ASSERT_TRUE(t.tmp_.Write("proj/" + rel, text));
    };
  };
  const Strings all = {"api/billing.proto", "api/plain.proto",
                       "api/types.proto", "api/users.proto"};
  // Its import can be found in the entry's directory, below proj/ or through an -I directory, so
  // the rows below decide by placing files which one is taken.
  const std::string plain_imports =
      "syntax = \"proto3\";\npackage plain;\nimport \"shared/x.proto\";\n"
      "message P { x.X m = 1; }\n";
  const std::string x = "syntax = \"proto3\";\npackage x;\nmessage X {}\n";
  // Same import name as `x` but another message body, so the two candidates are not the same
  // schema.
  const std::string other_x =
      "syntax = \"proto3\";\npackage x;\nmessage X { int32 a = 1; }\n";
  const std::string two_libs = R"({"protos": [
      {"path": "api/users.proto", "lib": "users"},
      {"path": "api/billing.proto", "lib": "billing"}]})";
  // A null `before` leaves that function empty and the loop skips it. Lambdas that capture by
  // reference use the locals above, which outlive the loop that calls them.
  const std::vector<Case> cases = {
      {"a leaf entry edited", nullptr,
       {{write("api/plain.proto", std::string(kPlain) + "message Q {}\n"),
         {"api/plain.proto"}}}},
      {"a shared import edited: every entry that reaches it", nullptr,
       {{write("api/types.proto", std::string(kTypes) + "message Cents {}\n"),
         {"api/billing.proto", "api/types.proto", "api/users.proto"}}}},
      {"a file appears in an earlier -I than the import was found in",
       [&](ReusePassTest& t) {
         // The first run looks in inc1 in vain and takes the file from inc2. The step then fills
         // inc1 while no file read so far has changed, so a check of only the files read would
         // miss it.
         t.includes_ = {"inc1", "inc2"};
         write("inc2/shared/x.proto", x)(t);
         write("api/plain.proto", plain_imports)(t);
       },
       {{write("inc1/shared/x.proto", other_x),
         {"api/plain.proto", "inc1/shared/x.proto"}},
        // And gone again: found where it was first.
        {[](ReusePassTest& t) {
           std::filesystem::remove(t.tmp_.path() + "/proj/inc1/shared/x.proto");
         },
         {"api/plain.proto", "inc2/shared/x.proto"}}}},
      {"a file appears in the entry's directory, searched first",
       [&](ReusePassTest& t) {
         // The same case without -I: the copy below proj/ stays untouched, and a new file beside
         // the entry takes its place.
         write("shared/x.proto", x)(t);
         write("api/plain.proto", plain_imports)(t);
       },
       {{write("api/shared/x.proto", other_x),
         {"api/plain.proto", "api/shared/x.proto"}}}},
      {"an import deleted: the run fails as a cold one, then mended", nullptr,
       {{[](ReusePassTest& t) {
           // Only billing.proto is read in this step: its import is missing and the run ends
           // there, before users.proto, which imports the same file. Once the file is back with
           // its old text, both entries are parsed again.
           std::filesystem::remove(t.tmp_.path() + "/proj/api/types.proto");
         },
         {"api/billing.proto"}},
        {write("api/types.proto", kTypes),
         {"api/billing.proto", "api/types.proto", "api/users.proto"}}}},
      {"a schema broken, then mended", nullptr,
       {{write("api/users.proto", "syntax = \"proto3\"; x"),
         {"api/users.proto"}},
        {write("api/users.proto", kUsers),
         {"api/types.proto", "api/users.proto"}}}},
      {"entries reordered and one dropped: nothing parsed", nullptr,
       {{write("quaven.index", two_libs), {}}}},
      {"an entry added: it alone",
       [&](ReusePassTest& t) { write("quaven.index", two_libs)(t); },
       {{write("quaven.index", kIndex), {"api/plain.proto"}}}},
      {"a library renamed, permissions changed: those entries", nullptr,
       {{write("quaven.index", R"({"protos": [
             {"path": "api/billing.proto", "lib": "money"},
             {"path": "api/users.proto", "lib": "users",
              "permissions": ["read"]},
             {"path": "api/plain.proto"}]})"),
         {"api/billing.proto", "api/types.proto", "api/users.proto"}}}},
      {"another search list: everything", nullptr,
       {{[](ReusePassTest& t) {
           // The directory exists but holds no schema, so no import resolves differently; the
           // changed list alone must cause the parsing.
           ASSERT_TRUE(t.tmp_.Write("proj/inc/.keep", ""));
           t.includes_ = {"inc"};
         },
         all}}},
      {"-force: everything", nullptr,
       {{[](ReusePassTest& t) { t.force_ = true; }, all}}},
      {"the records signed by another key: everything", nullptr,
       {{[](ReusePassTest& t) { t.env_->state_key = "another key"; }, all}}},
      {"a state without records, as an older one: everything", nullptr,
       {{[](ReusePassTest& t) {
           // Signed again with the key in use, so the signature holds and the row turns on the
           // missing records alone.
           t.Restate([](CompileState& s) {
             s.parse_records.clear();
             s.settled = SettledRun{};
           });
         },
         all}}},
      {"records that don't decode: everything, no error", nullptr,
       {{[](ReusePassTest& t) {
           // Here too the signature is good, so it is the decoding of the records that has to turn
           // them down, without failing the run.
           t.Restate([](CompileState& s) {
             s.parse_records = "8:parses 1";
             s.settled = SettledRun{};
           });
         },
         all}}},
      {"a state tampered with: everything", nullptr,
       {{[](ReusePassTest& t) {
           const std::string at = names::StateFile("/fake/out/lib");
           std::string text = t.env_->Content(at);
           // Flips the lowest bit of the middle byte. The length stays the same and nothing is
           // signed again, so the signature no longer fits the text.
           text[text.size() / 2] ^= 1;
           t.env_->Put(at, text);
         },
         all}}},
      {"a schema changed behind the same stat just before the run: its "
       "bytes tell",
       [](ReusePassTest& t) {
         // Sets the fake clock to the real time in nanoseconds (2 s and 5 ns give 2000000005),
         // because the schemas are real files with real timestamps and must look freshly written
         // to the first run.
         timespec now;
         clock_gettime(CLOCK_REALTIME, &now);
         t.env_->now_ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
       },
       {{[](ReusePassTest& t) {
           const std::string users = t.Schema("api/users.proto");
           // Taken before the write below, which would otherwise change it.
           Result<FileInfo> was = NewPosixEnv()->StatFollow(users);
           ASSERT_TRUE(was.ok());
           std::string edited = kUsers;
           // Five bytes for five, so the size does not give the edit away either. kUsers must
           // contain "m = 1", or replace throws.
           edited.replace(edited.find("m = 1"), 5, "n = 1");
           ASSERT_TRUE(t.tmp_.Write("proj/api/users.proto", edited));
           t.env_->frozen[users] = was.value();
         },
         {"api/types.proto", "api/users.proto"}}}},
  };
  for (const bool builtin : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (builtin ? ", builtin" : ", protoc"));
      // No row's files stay for the next.
      for (const char* dir : {"inc", "inc1", "inc2", "shared", "api/shared"}) {
        // The directory is shared by all rows and both compilers. An api/shared/x.proto left by
        // the first pass would be found ahead of inc2 in the second and spoil the -I row.
        // Directories that don't exist are no error.
        std::filesystem::remove_all(tmp_.path() + "/proj/" + dir);
      }
      // googletest calls this once per test, so each row calls it again itself; the two settings
      // that rows change are put back by hand.
      SetUp();
      includes_.clear();
      force_ = false;
      if (c.before) c.before(*this);
      // Leaves the records that the first step reuses, so a failure here ends the test.
      ASSERT_EQ(Run("/fake/out", builtin, nullptr).error, "");
      for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        c.steps[i].change(*this);
        Strings read;
        // The output directory is kept between steps, so the second step starts from what the
        // first one left, even when that run failed.
        const Outcome incremental = Run("/fake/out", builtin, &read);
        EXPECT_EQ(read, c.steps[i].read);
        // The cold run of the step before wrote here; its files must go, or the next run would not
        // be cold.
        env_->Erase("/fake/cold");
        for (const std::string& f : env_->Tree("/fake/cold")) {
          env_->Erase("/fake/cold/" + f);
        }
        const Outcome cold = Run("/fake/cold", builtin, nullptr);
        // Compared field by field, not with ==, since the trees may differ after a failure.
        EXPECT_EQ(incremental.error, cold.error);
        EXPECT_EQ(incremental.transcript, cold.transcript);
        EXPECT_EQ(incremental.stderr_lines, cold.stderr_lines);
        // A failed run leaves the tree as it was; a cold one has none.
        if (cold.error.empty()) {
          EXPECT_EQ(incremental.tree, cold.tree);
        }
      }
    }
  }
}

// A unit that must compile while its entry's parse stands: the built-in
// compiler, which compiles from the parse, parses that entry alone.
TEST_F(ReusePassTest, TheBuiltinCompilerParsesTheEntriesOfWhatItCompiles) {
  ASSERT_EQ(Run("/fake/out", true, nullptr).error, "");
  ASSERT_TRUE(tmp_.Write("proj/api/plain.proto",
                         std::string(kPlain) + "message Q {}\n"));
  // The schema of users is unchanged, only its output is gone: the unit has to compile though its
  // record still holds.
  env_->Erase("/fake/out/lib/users/users_pb.js");
  Strings read;
  const Outcome incremental = Run("/fake/out", true, &read);
  // plain.proto because it was edited, users.proto and its import because the unit compiles;
  // billing.proto stays unread.
  EXPECT_EQ(read, (Strings{"api/plain.proto", "api/types.proto",
                           "api/users.proto"}));
  const Outcome cold = Run("/fake/cold", true, nullptr);
  EXPECT_EQ(incremental, cold);
  // In protoc mode the parse is not needed: nothing is read.
  SetUp();
  ASSERT_EQ(Run("/fake/out", false, nullptr).error, "");
  ASSERT_TRUE(tmp_.Write("proj/api/plain.proto",
                         std::string(kPlain) + "message Q {}\n"));
  env_->Erase("/fake/out/lib/users/users_pb.js");
  ASSERT_EQ(Run("/fake/out", false, &read).error, "");
  EXPECT_EQ(read, Strings{"api/plain.proto"});
  // users.proto is compiled here too, yet it is absent from the schemas read above.
  EXPECT_EQ(Compiled(), (Strings{"users.proto", "plain.proto"}));

  // The other compiler next: every unit compiles, each from a parse made
  // now, though every entry's record stands.
  ASSERT_EQ(Run("/fake/out", false, nullptr).error, "");
  // Follows a protoc run over the same files, so nothing but the compiler has changed.
  const Outcome switched = Run("/fake/out", true, &read);
  EXPECT_EQ(read, (Strings{"api/billing.proto", "api/plain.proto",
                           "api/types.proto", "api/users.proto"}));
  // Cleared so that the last comparison is again with a run that finds nothing to reuse.
  for (const std::string& f : env_->Tree("/fake/cold")) {
    env_->Erase("/fake/cold/" + f);
  }
  EXPECT_EQ(switched, Run("/fake/cold", true, nullptr));
}

}  // namespace
}  // namespace quaven
