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
#include <set>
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
  // The names in a directory as protoc opens it (nullptr: unknown, so
  // every name is asked of it). A schema directory can hold a name only
  // when it holds that name's first component, so a name is asked only of
  // the directories that hold its first one; unset, of every directory.
  std::function<const std::set<std::string>*(const std::string& dir)> list;
  // A unit's share of the work (its schema's size).
  std::function<uint64_t(size_t unit)> weight;
  int jobs = 1;
  // The weights of the runs started beside the batches (the steps run on
  // their own), which take cores too.
  std::vector<uint64_t> beside;
};

// Units that may share one search list, filled one unit at a time. Each
// unit costs about the names it reads, not the size of the group: a name
// is looked for only in the directories that may hold it.
class BatchGroup {
 public:
  BatchGroup(const CompilePlan& plan, const BatchOptions& options);

  // Adds `unit` when it can share the group's run; else leaves the group
  // as it was and says why not.
  std::optional<std::string> Add(size_t unit);

  // The group's search list: the units' own first directories, then the
  // tail.
  std::vector<std::string> proto_path() const;
  // The same for some of its units: only the first directories they name
  // or read from, in the group's order (what protoc finds for them under
  // it is what it finds under the whole list).
  std::vector<std::string> proto_path_of(
      const std::vector<size_t>& units) const;
  const std::vector<size_t>& units() const { return units_; }
  // Whether an input of the group has the name protoc gives `unit`'s.
  bool HasInputNamed(const std::string& name) const {
    return input_of_.count(name) != 0;
  }

  // Where a name is read from: a unit's first directory (by its place
  // among them), a directory of the tail, or protoc's own copy.
  struct Where {
    enum Kind { kNone, kLead, kTail } kind = kNone;
    size_t i = 0;
    bool operator==(const Where&) const = default;
  };

 private:
  struct Probe;
  // The first directory of the group (and `extra`, a lead not yet in it)
  // that holds `name`, leads before the tail.
  Where Find(const std::string& name, const Probe& extra) const;
  const std::string& DirOf(Where at, const Probe& extra) const;
  std::string FileAt(Where at, const std::string& name,
                     const Probe& extra) const;
  // The leads that may hold `name` (unknown listings included), ascending.
  std::vector<size_t> Candidates(const std::string& name) const;

  const CompilePlan& plan_;
  const BatchOptions& options_;
  std::vector<std::string> leads_;  // the units' own first directories
  std::map<std::string, size_t> lead_at_;
  // The leads whose listing holds a first component; those with no
  // listing.
  std::map<std::string, std::vector<size_t>> leads_holding_;
  std::vector<size_t> unlisted_;
  std::vector<size_t> units_;
  // Every file the group's run reads, by name ("" built in), and where it
  // is found.
  std::map<std::string, std::string> file_of_;
  std::map<std::string, Where> at_;
  // The names read from the tail or built in (which a new lead could take
  // over), by first component.
  std::map<std::string, std::set<std::string>> outer_by_first_;
  std::map<std::string, std::string> name_of_;  // file -> name
  std::map<std::string, size_t> input_of_;      // input name -> unit
  // Inputs of imported schemas given by path, to their names.
  std::map<std::string, std::set<std::string>> path_inputs_;
  // Per unit: the leads its inputs and files use.
  std::map<size_t, std::vector<size_t>> leads_of_;
};

// How many protoc runs each group of units takes so that the runs keep
// `jobs` cores busy: groups of `weights` (of `sizes` units each) beside
// the `others` runs, each run costing `run_cost` more (protoc's and its
// plugin's start). Splits the group with the heaviest runs, one more run
// at a time, and keeps the counts whose runs, heaviest first each to the
// least loaded core, end earliest; the fewest runs among equals. A group
// takes no more runs than it has units.
std::vector<size_t> RunsPerGroup(const std::vector<uint64_t>& weights,
                                 const std::vector<size_t>& sizes,
                                 const std::vector<uint64_t>& others,
                                 int jobs, uint64_t run_cost);

// The most weight a group takes in: its share of `total` over the runs
// there will be anyway (one per core, or one per unit of the most common
// input name, `alike`, whichever is more), and a run's cost more, so that
// the groups fill those runs evenly instead of one group holding most of
// the work and having to be split into runs of its own; no limit on one
// core.
uint64_t GroupCapacity(uint64_t total, size_t alike, int jobs,
                       uint64_t run_cost);

// The batches for `todo` (units of `plan`, in turn order): groups as large
// as the rules and GroupCapacity allow, each split into runs balanced by
// weight so that the runs fill the jobs (RunsPerGroup), heaviest first.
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
