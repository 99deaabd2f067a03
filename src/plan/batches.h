// Batches: the units one run must compile, put into as few protoc runs as
// the search lists allow, spread over the jobs. protoc's output for a file
// does not depend on the other files of its run, so units may share one
// when, under the run's one search list, protoc
// - reads every input and every import from the same file as under the
//   unit's own list,
// - gives every input the name it gets under the unit's own list (the
//   requires in its output are relative to that name),
// - sees no name twice and no file under two names (it would report
//   duplicate definitions).
// All of it is decided from what exists on disk, before anything runs.
#ifndef QUAVEN_PLAN_BATCHES_H_
#define QUAVEN_PLAN_BATCHES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plan/compile_plan.h"
#include "plan/protoc_args.h"
#include "utils/spawn.h"

namespace quaven {

// One protoc run for several units: the search list and the units in the
// order protoc is given them (each after the units whose files it imports,
// so that protoc checks every input's imports as a run of its own does).
struct Batch {
  std::vector<std::string> proto_path;
  std::vector<size_t> units;
};

struct BatchOptions {
  // The tail every search list shares: the -I directories and ".".
  std::vector<std::string> tail;
  // The working directory, against which relative paths are read.
  std::string cwd;
  // Whether a path as protoc opens it names a file.
  Exists exists;
  // A unit's share of the work (its schema's size).
  std::function<uint64_t(size_t unit)> weight;
  int jobs = 1;
};

// Units that may share one search list, filled one unit at a time.
class BatchGroup {
 public:
  BatchGroup(const CompilePlan& plan, const BatchOptions& options);

  // Adds `unit` when it can share the group's run; else leaves the group
  // as it was and says why not.
  std::optional<std::string> Add(size_t unit);

  const std::vector<std::string>& proto_path() const { return list_; }
  const std::vector<size_t>& units() const { return units_; }

 private:
  const CompilePlan& plan_;
  const BatchOptions& options_;
  std::vector<std::string> leads_;  // the units' own first directories
  std::vector<std::string> list_;   // leads_, then the tail
  std::vector<size_t> units_;
  // Every file the group's run reads, by name ("" built in), and where in
  // the list it is found.
  std::map<std::string, std::string> file_of_;
  std::map<std::string, std::optional<size_t>> at_;
  std::map<std::string, std::string> name_of_;  // file -> name
  std::map<std::string, size_t> input_of_;      // input name -> unit
};

// The batches for `todo` (units of `plan`, in turn order): groups as large
// as the rules allow, each split into runs balanced by weight so that the
// runs fill the jobs.
std::vector<Batch> PlanBatches(const CompilePlan& plan,
                               const std::vector<size_t>& todo,
                               const BatchOptions& options);

// The names by which protoc's lines point at a unit of a batch: the name
// it gives the input and the input as given.
std::vector<std::string> LineNames(const CompileUnit& unit);

// What a batch printed, shared out: each line to the unit (by its index
// in `names`, each unit's LineNames) whose name it starts with, followed
// by ':'. nullopt when a line names none of them.
std::optional<std::vector<std::vector<OutputChunk>>> SplitOutput(
    const std::vector<OutputChunk>& output,
    const std::vector<std::vector<std::string>>& names);

// Whether a batch's result stands for its units' own runs: it ran to the
// end with status 0 and kept all it printed (`ran_whole`), wrote only
// `files` foreseen for its units, and every line it printed names one of
// them. Then each unit's lines, in the batch's order of units; else
// nullopt, and its units run step by step.
std::optional<std::vector<std::vector<OutputChunk>>> BatchStands(
    const CompilePlan& plan, const Batch& batch, bool ran_whole,
    const std::vector<std::string>& files,
    const std::vector<OutputChunk>& output);

// Which steps show batches' output in place of a run of their own, given
// each step's units to compile and the lines of every unit a standing
// batch compiled (absent: none did). A step's run prints what its units'
// batch runs would, unless several of its units print: a run of several
// inputs prints no warnings for those it read as imports first. And protoc
// orders a file's lines by where it keeps the imports they name, which the
// other files of a run move: a unit that prints two lines or more runs in
// its own step.
std::vector<bool> StepsShownByBatches(
    const std::vector<std::vector<size_t>>& todo,
    const std::map<size_t, std::vector<OutputChunk>>& batch_lines);

// The steps (indexes into `todo`, ascending) that batches won't show, as
// their units' warnings foretell it by StepsShownByBatches's rules: a step
// of several units of which one warns, or one with a unit that warns
// twice. They run on their own beside the batches instead of after them.
std::vector<size_t> OwnRunSteps(const CompilePlan& plan,
                                const std::vector<std::vector<size_t>>& todo);

}  // namespace quaven

#endif  // QUAVEN_PLAN_BATCHES_H_
