// The builder: the plan's steps run in turn order through the ordered
// runner, each step's units that are out of date compiled through a
// Compiler, their files moved into place, then the step's forwarding
// modules and, as an entry's turn ends, its index.js and index.d.ts. What
// it compiled, kept and wrote comes back as a RunRecord.
#ifndef QUAVEN_RUN_BUILDER_H_
#define QUAVEN_RUN_BUILDER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emit/lib_index.h"
#include "plan/compile_plan.h"
#include "plan/compile_state.h"
#include "run/compiler.h"
#include "run/env.h"

namespace quaven {

// One parsed entry, with what its turn writes.
struct EntryWork {
  std::string library;
  std::string lib_dir;
  std::string package;
  LibIndex lib;
};

// An entry's progress line, as its turn begins.
std::string ProgressLine(std::string_view package, std::string_view library);

// The progress lines alone (`packages` and `libraries` by entry), each
// followed on stderr by what its turn printed there (`warnings` by entry, or
// empty: nothing), as a run that compiles and writes nothing shows them.
Error ShowProgress(Env& env, const std::vector<std::string>& packages,
                   const std::vector<std::string>& libraries,
                   const std::vector<std::string>& warnings = {});

struct BuildOptions {
  std::string lib_root;
  int jobs = 1;
  bool force = false;    // every unit is out of date
  bool explain = false;  // say on stderr why each unit compiles
};

class Builder : private OrderedTasks {
 public:
  // `parsed` holds every schema file the parse read from disk, as it was
  // then. Everything given must outlive the builder.
  Builder(Env& env, const CompilePlan& plan,
          const std::vector<EntryWork>& entries, const CompileState& old,
          const std::map<std::string, FileStamp>& parsed, Compiler& compiler,
          BuildOptions options)
      : env_(env),
        plan_(plan),
        entries_(entries),
        old_(old),
        parsed_(parsed),
        compiler_(compiler),
        options_(std::move(options)) {}

  // Runs every step; the first error stops it.
  Error Build();

  // What it compiled, kept and wrote, also after an error.
  const RunRecord& record() const { return record_; }

  // What each entry's turn printed on stderr (its steps' compiles, or their
  // kept lines), by entry, as the relay showed it.
  const std::vector<std::string>& entry_warnings() const {
    return entry_warnings_;
  }

 private:
  // What happens to a step in this run.
  struct StepWork {
    std::vector<size_t> todo;      // its units that are out of date
    std::vector<size_t> compiled;  // those whose compile has started
    std::string staging;
    std::optional<Compiled> done;  // compiled without a child of its own
    std::string taken;             // what its turn took in on stderr
    bool too_much = false;         // more of it than a record holds
  };

  // What happens to a unit in this run.
  struct UnitWork {
    std::string fingerprint;  // once made
    bool compiled = false;
    bool kept = false;  // still current: its remembered outputs stand
    UnitRecord record;
  };

  // OrderedTasks.
  std::string Preface(size_t i) override;
  Result<std::optional<Command>> Start(size_t i) override;
  std::vector<OutputChunk> Replay(size_t i) override;
  void ErrorTail(size_t i, std::string_view tail) override;
  void Took(size_t i, bool is_err, std::string_view data) override;
  Error Finish(size_t i, Error err) override;

  Error Judge();
  bool Current(size_t u);
  const std::string& FingerprintOf(size_t u);
  Error Place(const std::vector<size_t>& units,
              const std::vector<StagedFile>& files);
  bool InputsChanged(size_t u);
  Error WriteOwned(const std::string& file, std::string_view content);
  Error MakeOurDirs(const std::string& dir);
  void RemoveStaging(std::string& dir);
  std::string Rel(const std::string& p) const;

  Env& env_;
  const CompilePlan& plan_;
  const std::vector<EntryWork>& entries_;
  const CompileState& old_;
  const std::map<std::string, FileStamp>& parsed_;
  Compiler& compiler_;
  const BuildOptions options_;

  std::vector<PlanStep> steps_;
  std::vector<StepWork> work_;
  std::vector<UnitWork> units_;
  size_t shown_ = 0;  // steps whose progress line is out already
  std::map<size_t, std::string> tails_;  // stderr of failed compiles
  RunRecord record_;
  std::vector<std::string> entry_warnings_;
};

}  // namespace quaven

#endif  // QUAVEN_RUN_BUILDER_H_
