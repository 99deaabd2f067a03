#include "run/builder.h"

#include <variant>

#include "emit/forwarder.h"
#include "emit/index_decl_writer.h"
#include "emit/index_writer.h"
#include "plan/dirty.h"
#include "plan/output_names.h"
#include "plan/step_output.h"
#include "run/stamps.h"
#include "utils/digest.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

std::string ProgressLine(std::string_view package, std::string_view library) {
  return "Generating " + std::string(package) + " " + QuoteIfNeeded(library) +
         "\n";
}

namespace {

// The tasks of a run whose every entry only shows its progress line.
class ProgressOnly : public OrderedTasks {
 public:
  ProgressOnly(const std::vector<std::string>& packages,
               const std::vector<std::string>& libraries,
               const std::vector<std::string>& warnings)
      : packages_(packages), libraries_(libraries), warnings_(warnings) {}
  std::string Preface(size_t i) override {
    return ProgressLine(packages_[i], libraries_[i]);
  }
  std::vector<OutputChunk> Replay(size_t i) override {
    if (i >= warnings_.size() || warnings_[i].empty()) return {};
    return {OutputChunk{true, warnings_[i]}};
  }
  Result<std::optional<Command>> Start(size_t) override {
    return std::optional<Command>();
  }
  Error Finish(size_t, Error err) override { return err; }

 private:
  const std::vector<std::string>& packages_;
  const std::vector<std::string>& libraries_;
  const std::vector<std::string>& warnings_;
};

}  // namespace

Error ShowProgress(Env& env, const std::vector<std::string>& packages,
                   const std::vector<std::string>& libraries,
                   const std::vector<std::string>& warnings) {
  ProgressOnly lines(packages, libraries, warnings);
  return env.RunOrdered(libraries.size(), 1, lines);
}

Error Builder::Build() {
  steps_ = FlatSteps(plan_);
  work_.assign(steps_.size(), StepWork{});
  units_.assign(plan_.units.size(), UnitWork{});
  entry_warnings_.assign(entries_.size(), std::string());
  size_t first = 0;
  while (first < steps_.size() && steps_[first].units.empty()) ++first;
  Error err;
  if (first < steps_.size()) {
    if (const int sig = env_.PendingInterrupt()) return StoppedBy(sig);
    // The units are judged once the first step that has some begins: after
    // its progress line, as a user reads what happens.
    for (; shown_ <= first; ++shown_) env_.PrintOut(Preface(shown_));
    err = Judge();
  }
  if (!err) err = env_.RunOrdered(steps_.size(), options_.jobs, *this);
  for (StepWork& w : work_) RemoveStaging(w.staging);
  compiler_.CleanUp();
  return err;
}

// Which units of every step are out of date (the compiler knows what it
// needs by then), handed to the compiler at once.
Error Builder::Judge() {
  if (Error err = compiler_.Know()) return err;
  std::vector<std::vector<size_t>> todo(steps_.size());
  for (size_t i = 0; i < steps_.size(); ++i) {
    const CompileStep& units = steps_[i].units;
    std::vector<StepUnitFacts> facts;
    for (size_t u : units) {
      const bool current = Current(u);
      facts.push_back({current, plan_.units[u].warnings > 0,
                       current ? &units_[u].record : nullptr});
    }
    auto together = [&] {
      std::vector<std::string> keys;
      for (size_t u : units) keys.push_back(plan_.units[u].key);
      return StepTogether(keys);
    };
    for (size_t k : UnitsToCompile(facts, together)) {
      const size_t u = units[k];
      if (units_[u].kept) {
        units_[u].kept = false;
        if (options_.explain) {
          env_.PrintError("quavengen explain: " + plan_.units[u].key +
                          ": its step compiles, whose warnings it shares\n");
        }
      }
      todo[i].push_back(u);
    }
    work_[i].todo = todo[i];
  }
  return compiler_.Prepare(todo);
}

// Whether the unit's last compile still stands; if so its record is
// taken over. Else why not, with -explain.
bool Builder::Current(size_t u) {
  std::string why;
  if (options_.force) {
    why = "-force";
  } else if (Error err = compiler_.CanRun()) {
    why = err.text();
  } else {
    UnitJudgement judged =
        JudgeUnit(old_, plan_.units[u].key, FingerprintOf(u),
                  [this](const std::string& rel, const FileStamp& was) {
                    return StampOf(env_, path::Join({options_.lib_root, rel}),
                                   &was, false);
                  });
    if (judged.current) {
      units_[u].kept = true;
      units_[u].record = std::move(*judged.current);
      return true;
    }
    why = std::move(judged.why);
  }
  if (options_.explain) {
    env_.PrintError("quavengen explain: " + plan_.units[u].key + ": " + why +
                    "\n");
  }
  return false;
}

std::string Builder::Preface(size_t i) {
  const PlanStep& step = steps_[i];
  if (!step.first || i < shown_) return "";
  const EntryWork& w = entries_[step.entry];
  return ProgressLine(w.package, w.library);
}

Result<std::optional<Command>> Builder::Start(size_t i) {
  const PlanStep& step = steps_[i];
  StepWork& w = work_[i];
  if (w.todo.empty()) return std::optional<Command>();
  // The entry's library exists once its turn compiles, whatever else
  // fails.
  if (Error err = MakeOurDirs(entries_[step.entry].lib_dir)) return err;
  if (Error err = MakeOurDirs(plan_.units[w.todo[0]].call.out_dir)) {
    return err;
  }
  if (Error err = compiler_.CanRun()) return err;
  w.compiled = w.todo;
  for (size_t u : w.compiled) units_[u].compiled = true;
  if (!compiler_.Ahead(i)) {
    Result<std::string> staging =
        env_.MakeTempDir(options_.lib_root, names::kStagingPrefix);
    if (!staging.ok()) return staging.err();
    w.staging = staging.value();
  }
  Result<std::variant<Compiled, Command>> started =
      compiler_.Start(i, w.compiled, w.staging);
  if (!started.ok()) return started.err();
  if (Compiled* done = std::get_if<Compiled>(&started.value())) {
    w.done = std::move(*done);
    return std::optional<Command>();
  }
  return std::optional<Command>(std::get<Command>(std::move(started.value())));
}

std::vector<OutputChunk> Builder::Replay(size_t i) {
  const StepWork& w = work_[i];
  if (w.done) return w.done->lines;
  if (!w.todo.empty()) return {};
  // Every unit kept: what their compile printed, again.
  std::vector<StepUnitFacts> kept;
  for (size_t u : steps_[i].units) {
    kept.push_back({true, false, &units_[u].record});
  }
  std::string lines = KeptStderr(kept);
  if (lines.empty()) return {};
  return {OutputChunk{true, std::move(lines)}};
}

void Builder::Took(size_t i, bool is_err, std::string_view data) {
  if (!is_err) return;
  StepWork& w = work_[i];
  if (w.taken.size() + data.size() > kMaxHeldOutput) {
    w.too_much = true;
    return;
  }
  w.taken.append(data);
}

void Builder::ErrorTail(size_t i, std::string_view tail) {
  if (!tail.empty()) tails_[i] = std::string(tail);
}

Error Builder::Finish(size_t i, Error err) {
  const PlanStep& step = steps_[i];
  StepWork& w = work_[i];
  if (!w.compiled.empty()) {
    for (size_t u : w.compiled) record_.failed.insert(plan_.units[u].key);
    Compiled done;
    if (w.done && !err) {
      done = std::move(*w.done);
    } else {
      Result<Compiled> left =
          compiler_.Finish(i, w.compiled, w.staging, err, tails_[i]);
      if (!left.ok()) return left.err();
      done = std::move(left.value());
    }
    for (const std::string& d : done.made_dirs) {
      record_.made_dirs.insert(Rel(d));
    }
    if (Error e = Place(w.compiled, done.files)) return e;
    RemoveStaging(w.staging);
    const std::string shown = ShownStderr(w.taken);
    bool warns = false;
    std::vector<std::string> keys;
    for (size_t u : w.compiled) {
      warns = warns || plan_.units[u].warnings > 0;
      keys.push_back(plan_.units[u].key);
    }
    // Only where the next run's judgement asks for it.
    const std::string together =
        shown.empty() && !warns ? std::string() : StepTogether(keys);
    for (size_t u : w.compiled) units_[u].record.together = together;
    units_[w.compiled[0]].record.warnings = shown;
    for (size_t u : w.compiled) {
      // A schema that changed while it compiled stays out of date, and so
      // does a step whose lines are more than a record keeps.
      if (!InputsChanged(u) && !w.too_much) {
        record_.failed.erase(plan_.units[u].key);
      }
    }
  }
  if (err) return err;
  entry_warnings_[step.entry] += ShownStderr(w.taken);
  for (size_t u : step.units) {
    const CompileUnit& unit = plan_.units[u];
    const UnitWork& uw = units_[u];
    if (uw.compiled || uw.kept) {
      for (const auto& [rel, stamp] : uw.record.outputs) {
        record_.owned[rel] = stamp;
      }
      if (record_.failed.count(unit.key) == 0) {
        record_.done[unit.key] = uw.record;
      }
    }
    for (const Forwarder& f : unit.forwarders) {
      if (Error e = WriteOwned(f.path, RenderForwarder(f.path, f.target))) {
        return e;
      }
    }
  }
  if (step.last) {
    const EntryWork& entry = entries_[step.entry];
    if (Error e = WriteOwned(names::IndexJs(entry.lib_dir),
                             RenderLibIndex(entry.lib))) {
      return e;
    }
    if (Error e = WriteOwned(names::IndexDts(entry.lib_dir),
                             RenderLibIndexDecl(entry.lib))) {
      return e;
    }
  }
  return Error();
}

// The unit's fingerprint, made once.
const std::string& Builder::FingerprintOf(size_t u) {
  UnitWork& work = units_[u];
  if (work.fingerprint.empty()) work.fingerprint = compiler_.Fingerprint(u);
  return work.fingerprint;
}

// Moves what a compile wrote into place, file by file, each remembered as
// an output of its unit.
Error Builder::Place(const std::vector<size_t>& units,
                     const std::vector<StagedFile>& files) {
  for (size_t u : units) units_[u].record = UnitRecord{FingerprintOf(u), {}};
  for (const StagedFile& f : files) {
    const std::string to =
        path::Join({plan_.units[f.unit].call.out_dir, f.name});
    if (f.placed) {
      units_[f.unit].record.outputs[Rel(to)] = *f.placed;
      continue;
    }
    Result<std::string> md5 = env_.MD5File(f.path);
    if (!md5.ok()) return md5.err();
    if (Error err = env_.MoveFile(f.path, to)) return err;
    Result<FileInfo> info = env_.Stat(to);
    if (!info.ok()) return info.err();
    units_[f.unit].record.outputs[Rel(to)] =
        FileStamp{md5.value(), info.value()};
  }
  return Error();
}

// Whether a schema the unit was compiled from is no longer what the parse
// read: the stamp first, the digest when that moved.
bool Builder::InputsChanged(size_t u) {
  for (const std::vector<std::string>& in : plan_.units[u].inputs) {
    if (in[1] == kBuiltInSchema) continue;
    auto it = parsed_.find(in[1]);
    if (it == parsed_.end()) continue;
    std::optional<FileStamp> now = StampOf(env_, in[1], &it->second, true);
    if (!now || now->md5 != it->second.md5) return true;
  }
  return false;
}

Error Builder::WriteOwned(const std::string& file, std::string_view content) {
  // One of ours that lstat shows as we left it, with these bytes: what the
  // write would leave, without opening it.
  const std::string rel = Rel(file);
  if (auto it = old_.owned.find(rel); it != old_.owned.end()) {
    Result<std::string> md5 = MD5Hex(content);
    if (md5.ok() && md5.value() == it->second.md5) {
      Result<FileInfo> info = env_.Stat(file);
      if (info.ok() && info.value().kind == FileInfo::Kind::kFile &&
          info.value().SameAs(it->second.info)) {
        record_.owned[rel] = it->second;
        return Error();
      }
    }
  }
  Result<FileStamp> stamp = WriteStamped(env_, file, content);
  if (!stamp.ok()) return stamp.err();
  record_.owned[rel] = stamp.value();
  return Error();
}

// Makes `dir`, remembering each directory it adds below the root, so that
// one a failed run leaves empty is tidied by a later run.
Error Builder::MakeOurDirs(const std::string& dir) {
  std::vector<std::string> missing;
  for (std::string d = dir; path::IsBelow(options_.lib_root, d);
       d = path::Dir(d)) {
    Result<FileInfo> info = env_.Stat(d);
    if (!info.ok() || info.value().exists()) break;
    missing.push_back(d);
  }
  if (Error err = env_.MakeDirs(dir)) return err;
  for (const std::string& d : missing) record_.made_dirs.insert(Rel(d));
  return Error();
}

void Builder::RemoveStaging(std::string& dir) {
  // One left behind is removed by the next run (RemoveStagingLeftovers).
  if (!dir.empty()) (void)env_.RemoveTree(dir);
  dir.clear();
}

std::string Builder::Rel(const std::string& p) const {
  return names::InTree(options_.lib_root, p);
}

}  // namespace quaven
