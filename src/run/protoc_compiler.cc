/*
 * Runs protoc for the units that need compiling and reports which output files and printed lines
 * belong to which unit. Prepare comes first and may run many steps at once, as batches or as runs
 * of their own, each into a fresh staging directory. Start then hands over a finished result for a
 * step done ahead, or else the command to run, whose outcome goes to Finish. The batch results,
 * the unit-to-batch index and the ahead flags that Prepare leaves are what Start reads. CleanUp
 * comes last, as the files handed out still lie in the staging directories.
 */
#include "run/protoc_compiler.h"

#include <algorithm>

#include "plan/dirty.h"
#include "plan/output_names.h"
#include "plan/protoc_args.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

Error WithProto3OptionalHint(const CompilePlan& plan,
                             const std::vector<size_t>& units, Error err) {
  // Only the first unit with such fields is named, so the error gets at most one hint.
  for (size_t u : units) {
    if (!plan.units[u].proto3_optional) continue;
    return Error(err.text() + " (" + QuoteIfNeeded(plan.units[u].schema) +
                 " has proto3 optional fields, which this protoc refuses: "
                 "-compiler builtin generates them)");
  }
  return err;
}

// Built from the unit's own call, not the step's or batch's, so the way units were grouped for a
// run does not alter it.
std::string ProtocCompiler::Fingerprint(size_t u) {
  const CompileUnit& unit = plan_.units[u];
  return UnitFingerprint(
      unit.key, options_.cwd, ProtocArgs(tools_.plugin().path, unit.call),
      tools_.protoc(), tools_.js_plugin(), tools_.plugin(), unit.inputs);
}

Error ProtocCompiler::Prepare(const std::vector<std::vector<size_t>>& todo) {
  ahead_.assign(todo.size(), false);
  std::vector<size_t> units;
  std::vector<size_t> own = OwnRunSteps(plan_, todo);
  size_t steps = 0;
  for (size_t i = 0, k = 0; i < todo.size(); ++i) {
    if (todo[i].empty()) continue;
    ++steps;
    // One pass with a single cursor is enough only while `own` lists non-empty steps in ascending
    // order.
    if (k < own.size() && own[k] == i) {
      ++k;
      continue;
    }
    units.insert(units.end(), todo[i].begin(), todo[i].end());
  }
  // An unusable protoc is not an error here: nothing runs ahead, and CanRun reports the same
  // check.
  if (steps < 2 || tools_.CheckProtoc() || !options_.batch) return Error();
  BatchOptions options;
  for (const std::string& dir : options_.includes) {
    options.tail.push_back(path::Clean(dir));
  }
  options.tail.push_back(".");
  options.cwd = options_.cwd;
  options.exists = [this](const std::string& p) {
    return stats_.Exists(path::IsAbs(p) ? p : path::Join({options_.cwd, p}));
  };
  // The flat 1024 keeps small schemas from counting as free: one of 3000 bytes weighs 4024, while
  // a built-in one, or one not among the inputs, weighs 1024.
  options.weight = [this](size_t u) -> uint64_t {
    const CompileUnit& unit = plan_.units[u];
    for (const std::vector<std::string>& in : unit.inputs) {
      if (in[0] == unit.schema && in[1] != kBuiltInSchema) {
        return 1024 + stats_.Stat(in[1]).size;
      }
    }
    return 1024;
  };
  options.list = [this](const std::string& dir) {
    return stats_.Names(path::IsAbs(dir) ? dir : path::Join({options_.cwd, dir}));
  };
  // The steps run on their own take cores too.
  options.jobs = options_.jobs;
  // One sum for each such step: units of 3000 and 1000 bytes give 4024 + 2024 = 6048.
  for (size_t step : own) {
    uint64_t w = 0;
    for (size_t u : todo[step]) w += options.weight(u);
    options.beside.push_back(w);
  }
  std::vector<Batch> batches = PlanBatches(plan_, units, options);
  // Worth it only with fewer protoc runs than the steps would take.
  if (batches.size() + own.size() >= steps) return Error();
  // With 5 steps, 1 of them on its own, 3 batches make 4 runs and go ahead; 4 batches make 5 and
  // do not, leaving every step to its turn.
  return RunBatches(std::move(batches), todo, own);
}

// `units` must not be empty: the first unit's proto_path serves the whole step.
Command ProtocCompiler::StepCommand(const std::vector<size_t>& units,
                                    const std::string& staging) const {
  const ProtocCall call =
      CallFor(plan_, units, plan_.units[units[0]].call.proto_path, staging);
  return Command{"protoc", ProtocArgs(tools_.plugin().path, call)};
}

Error ProtocCompiler::RunBatches(std::vector<Batch> batches,
                                 const std::vector<std::vector<size_t>>& todo,
                                 const std::vector<size_t>& own) {
  // Batches first, then own steps; the results below are found by that position, so both loops
  // must keep this order.
  std::vector<Command> commands;
  for (Batch& b : batches) {
    Result<std::string> staging =
        env_.MakeTempDir(options_.lib_root, names::kStagingPrefix);
    if (!staging.ok()) return staging.err();
    BatchRun run;
    run.staging = staging.value();
    run.batch = std::move(b);
    const ProtocCall call =
        CallFor(plan_, run.batch.units, run.batch.proto_path, run.staging);
    commands.push_back(
        Command{"protoc", ProtocArgs(tools_.plugin().path, call)});
    // Kept before the next directory is made, so that CleanUp finds this one even if a later step
    // here fails.
    batches_.push_back(std::move(run));
  }
  // The steps that will warn, each the run its turn would start.
  for (size_t step : own) {
    Result<std::string> staging =
        env_.MakeTempDir(options_.lib_root, names::kStagingPrefix);
    if (!staging.ok()) return staging.err();
    own_staging_.push_back(staging.value());
    commands.push_back(StepCommand(todo[step], staging.value()));
  }
  std::vector<CapturedRun> runs;
  // A batch that failed runs again unit by unit: its error is not the run's.
  (void)env_.RunCaptured(commands, options_.jobs, &runs);
  // The result of RunCaptured was dropped, so an interrupt has to be asked for here, before
  // stopped children are taken for failed batches.
  if (const int sig = env_.PendingInterrupt()) return StoppedBy(sig);
  std::map<size_t, std::vector<OutputChunk>> lines;  // of standing batches
  for (size_t k = 0; k < batches_.size(); ++k) {
    BatchRun& b = batches_[k];
    const CapturedRun& run = runs[k];
    const bool whole = run.started && !run.err && !run.cut;
    Result<std::vector<std::string>> files =
        whole ? env_.ListFiles(b.staging)
              : Result<std::vector<std::string>>(std::vector<std::string>());
    if (!files.ok()) continue;
    std::optional<std::vector<std::vector<OutputChunk>>> shares =
        BatchStands(plan_, b.batch, whole, files.value(), run.output);
    // Units of a batch skipped here never enter `lines` or `batch_of_`.
    if (!shares) continue;
    const std::vector<std::optional<size_t>> owners =
        OwnersOf(plan_, b.batch.units, files.value(), /*strict=*/true);
    // Each owner is dereferenced unchecked, which relies on a standing batch having no file
    // without one.
    for (size_t i = 0; i < owners.size(); ++i) {
      b.files[*owners[i]].push_back(std::move(files.value()[i]));
    }
    for (size_t i = 0; i < b.batch.units.size(); ++i) {
      const size_t u = b.batch.units[i];
      // The member copy serves Start; the local one decides which steps are ahead.
      b.lines[u] = lines[u] = std::move((*shares)[i]);
      batch_of_[u] = k;
    }
  }
  // This replaces the whole vector, so own steps can be marked only afterwards.
  ahead_ = StepsShownByBatches(todo, lines);
  // A step's own run that went well is its turn's; else the turn runs it
  // again, and tells what it tells then.
  for (size_t k = 0; k < own.size(); ++k) {
    const size_t step = own[k];
    const CapturedRun& run = runs[batches_.size() + k];
    if (!run.started || run.err || run.cut) continue;
    Result<std::vector<std::string>> files = env_.ListFiles(own_staging_[k]);
    if (!files.ok()) continue;
    Compiled done;
    for (const std::string& f : files.value()) {
      done.files.push_back(StagedFile{path::Join({own_staging_[k], f}), f,
                                      *OwnerOf(plan_, todo[step], f, false), {}});
    }
    done.lines = run.output;
    own_[step] = std::move(done);
    ahead_[step] = true;
  }
  return Error();
}

Result<std::variant<Compiled, Command>> ProtocCompiler::Start(
    size_t step, const std::vector<size_t>& units, const std::string& staging) {
  // Must come before the Ahead test: own steps are marked ahead too, but their units are in no
  // batch and `batch_of_.at` would throw. The result is moved out, so it can be taken once.
  if (auto it = own_.find(step); it != own_.end()) {
    return std::variant<Compiled, Command>(std::move(it->second));
  }
  if (Ahead(step)) {
    // A step's units may lie in several batches.
    Compiled done;
    for (size_t u : units) {
      const BatchRun& b = batches_[batch_of_.at(u)];
      // A unit may have written nothing, but its lines entry exists for every unit of a standing
      // batch, even when empty.
      if (auto it = b.files.find(u); it != b.files.end()) {
        for (const std::string& f : it->second) {
          done.files.push_back(StagedFile{path::Join({b.staging, f}), f, u, {}});
        }
      }
      const std::vector<OutputChunk>& lines = b.lines.at(u);
      done.lines.insert(done.lines.end(), lines.begin(), lines.end());
    }
    return std::variant<Compiled, Command>(std::move(done));
  }
  return std::variant<Compiled, Command>(StepCommand(units, staging));
}

// Only for steps whose Start returned a command; `err` is how that run ended, and on failure the
// staging directory is not looked at.
Result<Compiled> ProtocCompiler::Finish(size_t,
                                        const std::vector<size_t>& units,
                                        const std::string& staging, Error err,
                                        std::string_view stderr_tail) {
  if (err) {
    return WithProto3OptionalHint(
        plan_, units, Toolchain::WithHint(std::move(err), stderr_tail));
  }
  Result<std::vector<std::string>> listed = env_.ListFiles(staging);
  if (!listed.ok()) return listed.err();
  // A file the plan did not foresee belongs to the step's first unit.
  Compiled done;
  for (const std::string& f : listed.value()) {
    done.files.push_back(StagedFile{path::Join({staging, f}), f,
                                    *OwnerOf(plan_, units, f, false), {}});
  }
  return done;
}

void ProtocCompiler::CleanUp() {
  // One left behind is removed by the next run (RemoveStagingLeftovers).
  for (BatchRun& b : batches_) (void)env_.RemoveTree(b.staging);
  for (const std::string& dir : own_staging_) (void)env_.RemoveTree(dir);
  batches_.clear();
  own_staging_.clear();
}

}  // namespace quaven
