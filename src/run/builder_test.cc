/*
 * Runs the builder twice over one planned schema, in a fake environment and with a compiler that
 * works in process. The first run starts from an empty state, so the unit compiles: its files go
 * through staging into the library directory, and its note reaches the transcript. That run's
 * record is then merged into the state the second run reads, which must compile nothing yet show
 * the same output. The plan, entries and state are held by reference, so they stay alive beside
 * the builders.
 */
#include "run/builder.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "emit/index_writer.h"
#include "fake_env.h"
#include "plan/output_names.h"

namespace quaven {
namespace {

using testing::FakeEnv;
using Strings = std::vector<std::string>;

// A compiler in process, as the seam lets one be: no child, its files
// written into the staging directory it is given, its lines shown in the
// step's turn.
class InProcessCompiler : public Compiler {
 public:
  InProcessCompiler(Env& env, const CompilePlan& plan)
      : env_(env), plan_(plan) {}

  Error Know() override { return Error(); }
  // Depends on the unit's key alone, so a second compiler instance gives the same value and the
  // remembered unit can count as current.
  std::string Fingerprint(size_t unit) override {
    return "made from " + plan_.units[unit].key;
  }
  Error CanRun() const override { return Error(); }
  Error Prepare(const std::vector<std::vector<size_t>>& todo) override {
    prepared = todo;
    return Error();
  }
  bool Ahead(size_t) const override { return false; }
  Result<std::variant<Compiled, Command>> Start(
      size_t, const std::vector<size_t>& units,
      const std::string& staging) override {
    Compiled done;
    for (size_t u : units) {
      for (const std::string& name : plan_.units[u].outputs) {
        const std::string at = staging + "/" + name;
        if (Error err = env_.WriteFile(at, "emitted " + name)) return err;
        // The stamp is left empty because the file still lies in staging; the builder has yet to
        // move it into place.
        done.files.push_back(StagedFile{at, name, u, {}});
      }
      done.lines.push_back(OutputChunk{true, plan_.units[u].key + ": note\n"});
    }
    // Handing back a Compiled instead of a Command tells the builder that the work is already done
    // and there is no child to wait for.
    return std::variant<Compiled, Command>(std::move(done));
  }
  Result<Compiled> Finish(size_t, const std::vector<size_t>&,
                          const std::string&, Error,
                          std::string_view) override {
    return Error("no child was started");
  }
  void CleanUp() override {}

  // One inner list per step, holding the units that are out of date; a step with nothing to do
  // still has its empty list.
  std::vector<std::vector<size_t>> prepared;

 private:
  Env& env_;
  const CompilePlan& plan_;
};

TEST(BuilderTest, ACompilerWithoutAChildPlugsIn) {
  FakeEnv env("/o");
  PlanEntry entry;
  entry.schema_path = "/p/a.proto";
  entry.lib_dir = "/o/lib/a";
  entry.files["/p/a.proto"] = PlanSchema{"/p/a.proto", 0, "m", {}, {}};
  PlanOptions options;
  options.lib_root = "/o/lib";
  options.exists_here = [](const std::string&) { return false; };
  Result<CompilePlan> plan = PlanCompiles({entry}, options);
  ASSERT_TRUE(plan.ok()) << plan.err().text();
  EntryWork work;
  work.library = "a";
  work.lib_dir = "/o/lib/a";
  work.package = "acme";
  const std::vector<EntryWork> entries = {work};
  const std::map<std::string, FileStamp> parsed;

  CompileState old;
  InProcessCompiler compiler(env, plan.value());
  // With force off, the unit compiles only because the old state knows nothing of it.
  Builder cold(env, plan.value(), entries, old, parsed, compiler,
               {"/o/lib", 1, false, false});
  ASSERT_EQ(cold.Build().text(), "");
  EXPECT_EQ(compiler.prepared, std::vector<std::vector<size_t>>{{0}});
  EXPECT_EQ(env.transcript, "Generating acme a\nlib/a: note\n");
  EXPECT_EQ(env.Logged("run"), Strings{});  // no child
  EXPECT_EQ(env.Content("/o/lib/a/a_pb.js"), "emitted a_pb.js");
  EXPECT_EQ(env.Tree("/o/lib"),
            (Strings{"a/a_pb.d.ts", "a/a_pb.js", "a/a_pb_service.d.ts",
                     "a/a_pb_service.js", "a/index.d.ts", "a/index.js"}));
  const RunRecord& record = cold.record();
  ASSERT_EQ(record.done.count("lib/a"), 1u);
  EXPECT_EQ(record.done.at("lib/a").fingerprint, "made from lib/a");
  EXPECT_EQ(record.done.at("lib/a").outputs.size(), 4u);
  EXPECT_EQ(record.owned.size(), 6u);  // the outputs and the index modules
  EXPECT_TRUE(record.failed.empty());

  // Remembered, the unit is current: nothing handed to the compiler, the
  // progress line and the line its compile printed, from the record.
  old = MergeState(old, record, ToolFacts{}, /*complete=*/true);
  env.transcript.clear();
  InProcessCompiler again(env, plan.value());
  Builder warm(env, plan.value(), entries, old, parsed, again,
               {"/o/lib", 1, false, false});
  ASSERT_EQ(warm.Build().text(), "");
  // One step with no units, which differs from an empty outer list: Prepare was called, but unit 0
  // was kept.
  EXPECT_EQ(again.prepared, std::vector<std::vector<size_t>>{{}});
  EXPECT_EQ(env.transcript, "Generating acme a\nlib/a: note\n");
  EXPECT_EQ(record.done.at("lib/a").warnings, "lib/a: note\n");
  EXPECT_EQ(warm.entry_warnings(), Strings{"lib/a: note\n"});
  // A kept unit is recorded again with the same fingerprint, outputs and warnings.
  EXPECT_EQ(warm.record().done, record.done);
}

}  // namespace
}  // namespace quaven
