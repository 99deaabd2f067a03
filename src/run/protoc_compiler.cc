#include "run/protoc_compiler.h"

#include "plan/dirty.h"
#include "plan/output_names.h"
#include "plan/protoc_args.h"
#include "utils/path.h"

namespace quaven {

std::string ProtocCompiler::Fingerprint(size_t u) {
  const CompileUnit& unit = plan_.units[u];
  return UnitFingerprint(
      unit.key, options_.cwd, ProtocArgs(tools_.plugin().path, unit.call),
      tools_.protoc(), tools_.js_plugin(), tools_.plugin(), unit.inputs);
}

Error ProtocCompiler::Prepare(const std::vector<std::vector<size_t>>& todo) {
  ahead_.assign(todo.size(), false);
  std::vector<size_t> units;
  size_t steps = 0;
  for (const std::vector<size_t>& step : todo) {
    units.insert(units.end(), step.begin(), step.end());
    if (!step.empty()) ++steps;
  }
  if (steps < 2 || tools_.CheckProtoc() || !options_.batch) return Error();
  BatchOptions options;
  for (const std::string& dir : options_.includes) {
    options.tail.push_back(path::Clean(dir));
  }
  options.tail.push_back(".");
  options.cwd = options_.cwd;
  options.exists = [this](const std::string& p) {
    return stats_.Stat(path::IsAbs(p) ? p : path::Join({options_.cwd, p}))
        .exists();
  };
  options.weight = [this](size_t u) -> uint64_t {
    const CompileUnit& unit = plan_.units[u];
    for (const std::vector<std::string>& in : unit.inputs) {
      if (in[0] == unit.schema && in[1] != kBuiltInSchema) {
        return 1024 + stats_.Stat(in[1]).size;
      }
    }
    return 1024;
  };
  options.jobs = options_.jobs;
  std::vector<Batch> batches = PlanBatches(plan_, units, options);
  // Worth it only with fewer protoc runs than the steps would take.
  if (batches.size() >= steps) return Error();
  return RunBatches(std::move(batches), todo);
}

Error ProtocCompiler::RunBatches(std::vector<Batch> batches,
                                 const std::vector<std::vector<size_t>>& todo) {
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
    batches_.push_back(std::move(run));
  }
  std::vector<CapturedRun> runs;
  // A batch that failed runs again unit by unit: its error is not the run's.
  (void)env_.RunCaptured(commands, options_.jobs, &runs);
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
    if (!shares) continue;
    b.files = std::move(files.value());
    for (size_t i = 0; i < b.batch.units.size(); ++i) {
      const size_t u = b.batch.units[i];
      b.lines[u] = lines[u] = std::move((*shares)[i]);
      batch_of_[u] = k;
    }
  }
  ahead_ = StepsShownByBatches(todo, lines);
  return Error();
}

Result<std::variant<Compiled, Command>> ProtocCompiler::Start(
    size_t step, const std::vector<size_t>& units, const std::string& staging) {
  if (Ahead(step)) {
    // A step's units may lie in several batches.
    Compiled done;
    for (size_t u : units) {
      const BatchRun& b = batches_[batch_of_.at(u)];
      for (const std::string& f : b.files) {
        if (OwnerOf(plan_, {u}, f, /*strict=*/true)) {
          done.files.push_back(StagedFile{path::Join({b.staging, f}), f, u});
        }
      }
      const std::vector<OutputChunk>& lines = b.lines.at(u);
      done.lines.insert(done.lines.end(), lines.begin(), lines.end());
    }
    return std::variant<Compiled, Command>(std::move(done));
  }
  const ProtocCall call =
      CallFor(plan_, units, plan_.units[units[0]].call.proto_path, staging);
  return std::variant<Compiled, Command>(
      Command{"protoc", ProtocArgs(tools_.plugin().path, call)});
}

Result<Compiled> ProtocCompiler::Finish(size_t,
                                        const std::vector<size_t>& units,
                                        const std::string& staging, Error err,
                                        std::string_view stderr_tail) {
  if (err) return Toolchain::WithHint(std::move(err), stderr_tail);
  Result<std::vector<std::string>> listed = env_.ListFiles(staging);
  if (!listed.ok()) return listed.err();
  // A file the plan did not foresee belongs to the step's first unit.
  Compiled done;
  for (const std::string& f : listed.value()) {
    done.files.push_back(StagedFile{path::Join({staging, f}), f,
                                    *OwnerOf(plan_, units, f, false)});
  }
  return done;
}

void ProtocCompiler::CleanUp() {
  // One left behind is removed by the next run (RemoveStagingLeftovers).
  for (BatchRun& b : batches_) (void)env_.RemoveTree(b.staging);
  batches_.clear();
}

}  // namespace quaven
