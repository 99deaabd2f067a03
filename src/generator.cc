#include "generator.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "emit/depfile.h"
#include "emit/forwarder.h"
#include "emit/index_decl_writer.h"
#include "emit/index_writer.h"
#include "emit/lib_index.h"
#include "emit/registry.h"
#include "emit/registry_decl_writer.h"
#include "emit/registry_writer.h"
#include "input/plan_entry.h"
#include "input/schema_parser.h"
#include "input/search_order.h"
#include "plan/batches.h"
#include "plan/compile_plan.h"
#include "plan/compile_state.h"
#include "plan/dirty.h"
#include "plan/output_names.h"
#include "plan/protoc_args.h"
#include "plan/settled.h"
#include "plan/state_file.h"
#include "run/stamps.h"
#include "run/toolchain.h"
#include "utils/digest.h"
#include "utils/file.h"
#include "utils/json_write.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

// What messages show of a path or name.
std::string Show(std::string_view s) { return QuoteIfNeeded(s); }

// An entry's progress line, as its turn begins.
std::string ProgressLine(std::string_view package, std::string_view library) {
  return "Generating " + std::string(package) + " " + Show(library) + "\n";
}

// Refuses, before anything is written, a library name with a control
// byte, a library directory outside `lib_root` and one directory shared by
// two schemas (the later one would silently replace the earlier one's
// files).
Error CheckLibraries(const std::vector<ProtoInfo>& protos,
                     const std::string& lib_root) {
  std::map<std::string, const std::string*> owner;  // directory -> schema
  for (const ProtoInfo& entry : protos) {
    const std::string libname = entry.LibName();
    if (HoldsControlByte(libname)) {
      return Error("schema " + Show(entry.Path) + ": lib " + Quote(libname) +
                   " holds a control byte");
    }
    const std::string dir = names::LibDir(lib_root, libname);
    if (dir != lib_root && !path::IsBelow(lib_root, dir)) {
      return Error("schema " + Show(entry.Path) + ": lib " + Quote(libname) +
                   " leaves " + Show(lib_root));
    }
    auto [it, added] = owner.emplace(dir, &entry.Path);
    if (!added && *it->second != entry.Path) {
      Result<std::string> rel = path::Rel(path::Dir(lib_root), dir);
      return Error("library " + Quote(rel.ok() ? rel.value() : dir) +
                   " has two schemas: " + Show(*it->second) + " and " +
                   Show(entry.Path));
    }
  }
  return Error();
}

// Every program webpack must load as it is named, before anything runs.
Error CheckPrograms(const std::map<std::string, std::string>& implementors) {
  for (const auto& [app, program] : implementors) {
    if (Error err = CheckLoadable(app, program)) return err;
  }
  return Error();
}

// One parsed entry, with what its turn writes.
struct EntryWork {
  std::string library;
  std::string lib_dir;
  std::string package;
  LibIndex lib;
};

// What happens to a step of the plan in this run.
struct StepRun {
  std::vector<size_t> todo;  // its units that are out of date
  // The units compiled for it, by a run of its own (into `staging`) or by
  // a batch whose output it shows.
  std::vector<size_t> compiled;
  std::string staging;
  std::optional<size_t> batch;
};

// What happens to a unit in this run.
struct UnitRun {
  std::string fingerprint;  // once made
  bool compiled = false;
  bool kept = false;  // still current: its remembered outputs stand
  UnitRecord record;
};

// One protoc run for several steps' units, run before their turns come.
struct BatchRun {
  Batch batch;
  std::string staging;
  bool clean = false;  // succeeded, printed only lines it could share out
  std::vector<std::string> files;  // what it wrote, relative to staging
  std::map<size_t, std::vector<OutputChunk>> lines;  // by unit
};

// One generation pass. The OrderedTasks callbacks compile the plan's steps
// in turn order and write each entry's modules when its turn ends.
class Pass : public OrderedTasks {
 public:
  Pass(const QuavenIndex& index, const std::string& index_path,
       const ProtoParser& parser, const std::vector<std::string>& includes,
       bool rel, Env& env, const GenerateOptions& options)
      : index_(index),
        index_path_(index_path),
        parser_(parser),
        includes_(includes),
        rel_(rel),
        env_(env),
        options_(options) {}

  Error Run() {
    Result<std::string> root = AbsPath(env_, options_.out);
    if (!root.ok()) return root.err();
    lib_root_ = names::LibRoot(root.value());
    Result<std::string> cwd = env_.Getwd();
    if (!cwd.ok()) return cwd.err();
    cwd_ = cwd.value();
    tools_.emplace(env_, cwd_);

    // Nothing is written, and no child started, until every check passed.
    if (Error err = Check()) return err;
    // A tree that nothing moved since a run that settled it: no parse, no
    // plan, nothing written.
    Result<bool> settled = Settled();
    if (!settled.ok()) return settled.err();
    // A hash the interrupt stopped only told "not settled".
    if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);
    if (settled.value()) return Replay();
    if (Error err = Parse()) return err;
    if (Error err = Plan()) return err;
    // What the plan rested on; the batches ask about many more paths, but
    // only for compiles, which a settled tree has none of.
    plan_stats_ = stats_;
    Result<std::string> depfile = RenderDepfileText();
    if (!depfile.ok()) return depfile.err();
    if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);

    if (!lock_) {
      if (Error err = env_.MakeDirs(lib_root_)) return err;
      if (Error err = Lock()) return err;
    }
    RemoveStagingLeftovers();
    if (!tools_known_) tools_->Know(old_, options_.force);

    Error err = Compile();
    // Remembering what finished is best effort here: the error told is the
    // one that stopped the run, and a state not written only costs the next
    // run compiles.
    if (const int sig = env_.PendingInterrupt()) {
      (void)Remember(/*complete=*/false);
      return Interrupted(sig);
    }
    if (err) {
      // Keep what finished, so the next run need not compile it again.
      (void)Remember(/*complete=*/false);
      return err;
    }
    if (Error e = WriteRegistry()) {
      (void)Remember(/*complete=*/false);
      return e;
    }
    Prune();
    if (Error e = Remember(/*complete=*/true)) return e;
    return WriteDepfile(depfile.value());
  }

  // Every input the run read, or would have, by now: the index, every
  // entry's schema, each file the parses read and every program; sorted.
  std::vector<std::string> Inputs() const {
    std::vector<std::string> schemas, programs;
    for (const ProtoInfo& entry : index_.Protos) schemas.push_back(entry.Path);
    for (const auto& [app, program] : index_.Implementors) {
      programs.push_back(program);
    }
    return DepfileInputs(index_path_, schemas,
                         std::vector<std::string>(read_.begin(), read_.end()),
                         programs);
  }

  // Whether the last run left this tree settled and nothing it depended on
  // moved since: the same generator, options and index, every path it
  // looked at as it was, the toolchain as remembered, every output with
  // its bytes. Holds the tree's lock from here on when the tree exists.
  Result<bool> Settled() {
    if (options_.force || options_.build.empty()) return false;
    Result<FileInfo> root = env_.Stat(lib_root_);
    if (!root.ok() || root.value().kind != FileInfo::Kind::kDir) return false;
    if (Error err = Lock()) return err;
    const LookNow now{
        [this](const std::string& p) { return Known(env_.StatFollow(p)); },
        [this](const std::string& p) { return Known(env_.Stat(p)); },
        [this](const std::string& p) -> std::optional<std::string> {
          Result<std::string> md5 = env_.MD5File(p);
          if (!md5.ok()) return std::nullopt;
          return md5.value();
        }};
    if (!StillSettled(old_, RunKey(), index_.Protos.size(), lib_root_, now)) {
      return false;
    }
    tools_->Know(old_, /*fresh=*/false);
    tools_known_ = true;
    return tools_->plugin_known() && !tools_->CheckProtoc() &&
           tools_->protoc() == old_.protoc &&
           tools_->js_plugin() == old_.js_plugin &&
           tools_->plugin() == old_.plugin &&
           tools_->plugin_facts() == old_.plugin_facts;
  }

  static std::optional<FileInfo> Known(const Result<FileInfo>& info) {
    if (!info.ok()) return std::nullopt;
    return info.value();
  }

  // A settled tree's run: its progress lines, the depfile, nothing else.
  Error Replay() {
    RemoveStagingLeftovers();
    read_.insert(old_.settled.read.begin(), old_.settled.read.end());
    Result<std::string> depfile = RenderDepfileText();
    if (!depfile.ok()) return depfile.err();
    ProgressOnly lines(*this);
    if (Error err = env_.RunOrdered(index_.Protos.size(), 1, lines)) {
      return err;
    }
    if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);
    return WriteDepfile(depfile.value());
  }

  // The progress lines of a run that compiles and writes nothing.
  class ProgressOnly : public OrderedTasks {
   public:
    explicit ProgressOnly(const Pass& pass) : pass_(pass) {}
    std::string Preface(size_t i) override {
      return ProgressLine(pass_.old_.settled.packages[i],
                          pass_.index_.Protos[i].LibName());
    }
    Result<std::optional<Command>> Start(size_t) override {
      return std::optional<Command>();
    }
    Error Finish(size_t, Error err) override { return err; }

   private:
    const Pass& pass_;
  };

  // What a killed run left; told, not fatal.
  void RemoveStagingLeftovers() {
    if (Error err = RemoveLeftovers(env_, lib_root_, names::kStagingPrefix)) {
      env_.PrintError("warning: " + err.text() + "\n");
    }
  }

  // One run at a time per tree: the state and the tidying up assume it.
  Error Lock() {
    Result<std::shared_ptr<void>> lock = env_.LockDir(lib_root_);
    if (!lock.ok()) return lock.err();
    lock_ = std::move(lock.value());
    env_.GuardTree(lib_root_);
    ReadState();
    return Error();
  }

  // Digest of what the outputs depend on besides the files: the generator,
  // where it runs, its options and the index as loaded.
  std::string RunKey() const {
    std::vector<std::string> fields = {
        options_.build,       cwd_,       lib_root_, index_path_,
        rel_ ? "rel" : "abs", index_.Name};
    // Each list after its length, so no two lists read alike.
    auto list = [&fields](const std::vector<std::string>& items) {
      fields.push_back(std::to_string(items.size()));
      fields.insert(fields.end(), items.begin(), items.end());
    };
    list(includes_);
    list(parser_.include_dirs());
    fields.push_back(std::to_string(index_.Protos.size()));
    for (const ProtoInfo& entry : index_.Protos) {
      fields.push_back(entry.Path);
      fields.push_back(entry.Lib);
      list(entry.Permissions);
    }
    for (const auto& [app, program] : index_.Implementors) {
      fields.push_back(app);
      fields.push_back(program);
    }
    return SettledKey(fields);
  }

  // What the next run needs to know this one settled the tree, or an
  // empty record when something moved while it ran or can't be told.
  SettledRun SettledRecord() {
    SettledRun s;
    if (options_.build.empty() || !warned_.empty() || !record_.failed.empty()) {
      return s;
    }
    for (const EntryWork& w : entries_) {
      if (!PlainPackage(w.package)) return s;
      s.packages.push_back(w.package);
    }
    s.read.assign(read_.begin(), read_.end());
    // The schemas as the parse read them: stat first, so that a change
    // after it shows next time, then the bytes.
    for (const auto& [p, stamp] : parsed_) {
      Result<FileInfo> info = env_.StatFollow(p);
      if (!info.ok()) return {};
      Result<std::string> md5 = env_.MD5File(p);
      if (!md5.ok() || md5.value() != stamp.md5) return {};
      s.seen[p] = FileStamp{stamp.md5, info.value()};
    }
    for (const std::string& p : read_) {
      if (s.seen.count(p) == 0) return {};
    }
    for (const auto& [p, info] : plan_stats_) {
      s.seen.emplace(p, FileStamp{"", info});
    }
    for (const auto& [p, stamp] : programs_) s.seen[p] = stamp;
    for (size_t e = 0; e < index_.Protos.size(); ++e) {
      const std::string& entry = index_.Protos[e].Path;
      for (const SchemaSource& src : sources_[e]) {
        for (const std::string& p :
             PlacesPassedOver(entry, parser_.include_dirs(), cwd_, src)) {
          // The parse found nothing there; something there now may have
          // come before or after it looked.
          Result<FileInfo> info = env_.StatFollow(p);
          if (!info.ok() || info.value().exists()) return {};
          s.seen[p] = FileStamp{"", info.value()};
        }
      }
    }
    // The user's package.json, or its absence, decides whether one is
    // written.
    const std::string pkg = names::PackageJson(lib_root_);
    if (record_.owned.count(Rel(pkg)) == 0) {
      Result<FileInfo> info = env_.StatFollow(pkg);
      if (!info.ok() || info.value().kind == FileInfo::Kind::kDir) return {};
      s.seen[pkg] = FileStamp{"", info.value()};
    }
    std::set<std::string> dirs;
    for (const auto& [rel, stamp] : record_.owned) {
      for (const std::string& d : DirsOnTheWay(lib_root_, rel)) dirs.insert(d);
    }
    for (const std::string& d : dirs) {
      Result<FileInfo> info = env_.Stat(d);
      if (!info.ok() || info.value().kind != FileInfo::Kind::kDir) return {};
      s.dirs[d] = info.value();
    }
    s.key = RunKey();
    s.at_ns = env_.NowNs();
    return s;
  }

  // OrderedTasks.
  std::string Preface(size_t i) override {
    const PlanStep& step = steps_[i];
    if (!step.first) return "";
    const EntryWork& w = entries_[step.entry];
    return ProgressLine(w.package, w.library);
  }

  Result<std::optional<Command>> Start(size_t i) override {
    const PlanStep& step = steps_[i];
    StepRun& run = runs_[i];
    if (step.units.empty()) return std::optional<Command>();
    // No compile can be judged current without the plugin it was made
    // with: looked up here unless the remembered answer still holds.
    if (Error err = tools_->KnowPlugin()) return err;
    if (!judged_) {
      judged_ = true;
      if (Error err = JudgeAndBatch(i)) return err;
    }
    if (run.todo.empty()) return std::optional<Command>();
    const ProtocCall& first = plan_.units[run.todo[0]].call;
    // The entry's library exists once its turn compiles, whatever else
    // fails.
    if (Error err = MakeOurDirs(entries_[step.entry].lib_dir)) return err;
    if (Error err = MakeOurDirs(first.out_dir)) return err;
    if (Error err = tools_->CheckProtoc()) return err;
    run.compiled = run.todo;
    for (size_t u : run.compiled) units_[u].compiled = true;
    if (run.batch) return std::optional<Command>();
    Result<std::string> staging =
        env_.MakeTempDir(lib_root_, names::kStagingPrefix);
    if (!staging.ok()) return staging.err();
    run.staging = staging.value();
    const ProtocCall call =
        CallFor(plan_, run.compiled, first.proto_path, run.staging);
    return std::optional<Command>(
        Command{"protoc", ProtocArgs(tools_->plugin().path, call)});
  }

  std::vector<OutputChunk> Replay(size_t i) override {
    const StepRun& run = runs_[i];
    std::vector<OutputChunk> out;
    if (!run.batch) return out;
    for (size_t u : run.compiled) {
      const std::vector<OutputChunk>& lines =
          batches_[unit_batch_.at(u)].lines[u];
      out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
  }

  void ErrorTail(size_t i, std::string_view tail) override {
    if (!tail.empty()) tails_[i] = std::string(tail);
  }

  Error Finish(size_t i, Error err) override {
    const PlanStep& step = steps_[i];
    StepRun& run = runs_[i];
    if (!run.compiled.empty()) {
      for (size_t u : run.compiled) record_.failed.insert(plan_.units[u].key);
      if (err) return Toolchain::WithHint(std::move(err), tails_[i]);
      if (Error e = PlaceOutputs(run)) return e;
      for (size_t u : run.compiled) {
        // A schema that changed while it compiled stays out of date.
        if (!InputsChanged(u)) record_.failed.erase(plan_.units[u].key);
      }
    }
    if (err) return err;
    for (size_t u : step.units) {
      const CompileUnit& unit = plan_.units[u];
      const UnitRun& ur = units_[u];
      if (ur.compiled || ur.kept) {
        for (const auto& [rel, stamp] : ur.record.outputs) {
          record_.owned[rel] = stamp;
        }
        if (record_.failed.count(unit.key) == 0) {
          record_.done[unit.key] = ur.record;
        }
      }
      for (const Forwarder& f : unit.forwarders) {
        if (Error e = WriteOwned(f.path, RenderForwarder(f.path, f.target))) {
          return e;
        }
      }
    }
    if (step.last) {
      const EntryWork& w = entries_[step.entry];
      if (Error e =
              WriteOwned(names::IndexJs(w.lib_dir), RenderLibIndex(w.lib))) {
        return e;
      }
      if (Error e = WriteOwned(names::IndexDts(w.lib_dir),
                               RenderLibIndexDecl(w.lib))) {
        return e;
      }
    }
    return Error();
  }

 private:
  Error Interrupted(int sig) {
    return Error("interrupted by signal " + std::to_string(sig));
  }

  // 1. Every library inside the tree, one schema each; every program
  // loadable.
  Error Check() {
    if (Error err = CheckLibraries(index_.Protos, lib_root_)) return err;
    if (Error err = CheckPrograms(index_.Implementors)) return err;
    std::vector<std::string> schemas;
    for (const ProtoInfo& entry : index_.Protos) schemas.push_back(entry.Path);
    return CheckProtoPaths(schemas, includes_);
  }

  // 2. Every entry parsed; what the plan and the writers need is copied
  // out before the next parse.
  Error Parse() {
    for (const ProtoInfo& entry : index_.Protos) {
      std::vector<std::string> read;
      Result<ParsedSchema> schema = parser_.Parse(entry.Path, &read);
      read_.insert(read.begin(), read.end());
      if (!schema.ok()) return schema.err();
      EntryWork w;
      w.library = entry.LibName();
      w.lib_dir = names::LibDir(lib_root_, w.library);
      w.package = PackageOf(schema.value());
      Result<LibIndex> lib =
          LibIndexOf(schema.value().file(), w.library, entry.Permissions,
                     w.lib_dir, lib_root_);
      if (!lib.ok()) return lib.err();
      w.lib = std::move(lib.value());
      sources_.push_back(schema.value().sources());
      for (const SchemaSource& src : schema.value().sources()) {
        if (!src.path.empty()) read_.insert(src.path);
        if (src.path.empty() || parsed_.count(src.path) != 0) continue;
        // As it was when read, to tell later whether it changed since.
        Result<FileInfo> info = env_.StatFollow(src.path);
        parsed_[src.path] =
            FileStamp{src.md5, info.ok() ? info.value() : FileInfo{}};
      }
      plan_entries_.push_back(
          PlanEntryOf(schema.value(), entry.Path, w.lib_dir));
      entries_.push_back(std::move(w));
      if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);
    }
    return Error();
  }

  // 3. The compiles, and the run's tasks.
  Error Plan() {
    PlanOptions plan_options;
    plan_options.lib_root = lib_root_;
    for (const std::string& dir : includes_) {
      plan_options.includes.push_back(path::Clean(dir));
    }
    plan_options.exists_here = [this](const std::string& name) {
      return Exists(name);
    };
    Result<CompilePlan> plan = PlanCompiles(plan_entries_, plan_options);
    if (!plan.ok()) return plan.err();
    plan_ = std::move(plan.value());
    steps_ = FlatSteps(plan_);
    runs_.resize(steps_.size());
    units_.resize(plan_.units.size());
    return Error();
  }

  // Whether a path as protoc opens it (relative ones from the working
  // directory) names something; asked once per path.
  bool Exists(const std::string& p) {
    return StatOnce(path::IsAbs(p) ? p : path::Join({cwd_, p})).exists();
  }

  const FileInfo& StatOnce(const std::string& p) {
    auto it = stats_.find(p);
    if (it != stats_.end()) return it->second;
    Result<FileInfo> info = env_.StatFollow(p);
    return stats_[p] = info.ok() ? info.value() : FileInfo{};
  }

  // The depfile's rule; made before anything is written, so that a path it
  // can't hold stops the run before it starts.
  Result<std::string> RenderDepfileText() const {
    if (options_.depfile.empty()) return std::string();
    return RenderDepfile(names::RegistryJs(lib_root_), Inputs());
  }

  // The state, trusted as far as the user's key vouches for it. Without a
  // key (refused, or none to be had) no record lets the run skip work, and
  // what it leaves is trusted by none.
  void ReadState() {
    if (!key_asked_) {
      key_asked_ = true;
      Result<std::string> key = env_.StateKey();
      if (key.ok()) {
        state_key_ = key.value();
      } else {
        env_.PrintError("warning: " + key.err().text() +
                        ": no run's record is trusted\n");
      }
    }
    Result<std::string> text =
        env_.ReadFile(names::StateFile(lib_root_), nullptr);
    if (text.ok()) old_ = DecodeState(text.value(), state_key_);
  }

  // 4. The steps in turn order, each entry's modules written as its turn
  // ends.
  Error Compile() {
    Error err = env_.RunOrdered(steps_.size(), options_.jobs, *this);
    for (StepRun& run : runs_) RemoveStaging(run.staging);
    for (BatchRun& b : batches_) RemoveStaging(b.staging);
    return err;
  }

  void RemoveStaging(std::string& dir) {
    // One left behind is removed by the next run (RemoveLeftovers).
    if (!dir.empty()) (void)env_.RemoveTree(dir);
    dir.clear();
  }

  std::string Rel(const std::string& p) const {
    Result<std::string> rel = path::Rel(lib_root_, p);
    return rel.ok() ? rel.value() : p;
  }

  // The unit's fingerprint, made once (the plugin is known by then).
  const std::string& FingerprintOf(size_t u) {
    UnitRun& run = units_[u];
    if (run.fingerprint.empty()) {
      const CompileUnit& unit = plan_.units[u];
      run.fingerprint = UnitFingerprint(
          unit.key, cwd_, ProtocArgs(tools_->plugin().path, unit.call),
          tools_->protoc(), tools_->js_plugin(), tools_->plugin(), unit.inputs);
    }
    return run.fingerprint;
  }

  // Whether the unit's last compile still stands; if so its record is
  // taken over.
  bool Current(size_t u) {
    if (options_.force || !tools_->plugin_known() || tools_->CheckProtoc()) {
      return false;
    }
    std::optional<UnitRecord> record = StillCurrent(
        old_, plan_.units[u].key, FingerprintOf(u),
        [this](const std::string& rel, const FileStamp& was) {
          return StampOf(env_, path::Join({lib_root_, rel}), &was, false);
        });
    if (!record) return false;
    units_[u].kept = true;
    units_[u].record = std::move(*record);
    return true;
  }

  // At the first step that has units (the plugin known by then): which
  // units of every step are out of date, and the batches that compile
  // them ahead of their turns.
  Error JudgeAndBatch(size_t from) {
    std::vector<size_t> todo;
    size_t steps = 0;
    for (size_t i = from; i < steps_.size(); ++i) {
      for (size_t u : steps_[i].units) {
        if (!Current(u)) runs_[i].todo.push_back(u);
      }
      todo.insert(todo.end(), runs_[i].todo.begin(), runs_[i].todo.end());
      if (!runs_[i].todo.empty()) ++steps;
    }
    if (steps < 2 || tools_->CheckProtoc() ||
        env_.GetEnv("QUAVENGEN_NO_BATCH")) {
      return Error();
    }
    BatchOptions options;
    for (const std::string& dir : includes_) {
      options.tail.push_back(path::Clean(dir));
    }
    options.tail.push_back(".");
    options.cwd = cwd_;
    options.exists = [this](const std::string& p) { return Exists(p); };
    options.weight = [this](size_t u) -> uint64_t {
      const CompileUnit& unit = plan_.units[u];
      for (const std::vector<std::string>& in : unit.inputs) {
        if (in[0] == unit.schema && in[1] != kBuiltInSchema) {
          return 1024 + StatOnce(in[1]).size;
        }
      }
      return 1024;
    };
    options.jobs = options_.jobs;
    std::vector<Batch> batches = PlanBatches(plan_, todo, options);
    // Worth it only with fewer protoc runs than the steps would take.
    if (batches.size() >= steps) return Error();
    return RunBatches(std::move(batches), from);
  }

  Error RunBatches(std::vector<Batch> batches, size_t from) {
    std::vector<Command> commands;
    for (Batch& b : batches) {
      Result<std::string> staging =
          env_.MakeTempDir(lib_root_, names::kStagingPrefix);
      if (!staging.ok()) return staging.err();
      BatchRun run;
      run.staging = staging.value();
      run.batch = std::move(b);
      const ProtocCall call =
          CallFor(plan_, run.batch.units, run.batch.proto_path, run.staging);
      commands.push_back(
          Command{"protoc", ProtocArgs(tools_->plugin().path, call)});
      batches_.push_back(std::move(run));
    }
    std::vector<CapturedRun> runs;
    Error err = env_.RunCaptured(commands, options_.jobs, &runs);
    if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);
    (void)err;  // a batch that failed runs again unit by unit
    std::map<size_t, size_t>& batch_of = unit_batch_;
    for (size_t k = 0; k < batches_.size(); ++k) {
      if (Judge(batches_[k], runs[k])) {
        for (size_t u : batches_[k].batch.units) batch_of[u] = k;
      }
    }
    // A step shows a batch's output when the batch compiled all of its
    // units, and as the step's own run would have printed it: a run of
    // several inputs prints no warnings for those it read as imports first,
    // so such a step runs again if any of its units printed.
    for (size_t i = from; i < steps_.size(); ++i) {
      StepRun& run = runs_[i];
      if (run.todo.empty()) continue;
      std::optional<size_t> batch;
      bool ok = true;
      for (size_t u : run.todo) {
        auto it = batch_of.find(u);
        if (it == batch_of.end()) {
          ok = false;
          break;
        }
        const std::vector<OutputChunk>& lines = batches_[it->second].lines[u];
        if (run.todo.size() > 1 && !lines.empty()) ok = false;
        // protoc orders a file's warnings by where it keeps the imports
        // they name, which the other files of a run move: of two or more,
        // only the step's own run tells the order.
        size_t count = 0;
        for (const OutputChunk& line : lines) {
          count += std::count(line.bytes.begin(), line.bytes.end(), '\n');
        }
        if (count > 1) ok = false;
        batch = it->second;
      }
      if (ok) run.batch = batch;
    }
    return Error();
  }

  // Whether a batch's outputs and lines stand for its units' own runs: it
  // succeeded, wrote only files foreseen, and every line it printed names
  // one of its inputs.
  bool Judge(BatchRun& b, const CapturedRun& run) {
    if (!run.started || run.err || run.cut) return false;
    Result<std::vector<std::string>> files = env_.ListFiles(b.staging);
    if (!files.ok()) return false;
    for (const std::string& f : files.value()) {
      if (!OwnerOf(plan_, b.batch.units, f, /*strict=*/true)) return false;
    }
    std::vector<std::vector<std::string>> names;
    for (size_t u : b.batch.units) names.push_back(LineNames(plan_.units[u]));
    std::optional<std::vector<std::vector<OutputChunk>>> shares =
        SplitOutput(run.output, names);
    if (!shares) return false;
    for (size_t k = 0; k < b.batch.units.size(); ++k) {
      b.lines[b.batch.units[k]] = std::move((*shares)[k]);
    }
    b.files = std::move(files.value());
    b.clean = true;
    return true;
  }

  // Moves what protoc wrote for a step into place, file by file, each
  // remembered as an output of the unit that names it (in a run of the
  // step's own, one the plan did not foresee belongs to its first unit).
  Error PlaceOutputs(StepRun& run) {
    // (staging dir, file relative to it, its unit)
    std::vector<std::tuple<std::string, std::string, size_t>> files;
    if (run.batch) {
      // A step's units may lie in several batches.
      for (size_t u : run.compiled) {
        const BatchRun& b = batches_[unit_batch_.at(u)];
        for (const std::string& f : b.files) {
          if (OwnerOf(plan_, {u}, f, true)) files.emplace_back(b.staging, f, u);
        }
      }
    } else {
      Result<std::vector<std::string>> listed = env_.ListFiles(run.staging);
      if (!listed.ok()) return listed.err();
      for (const std::string& f : listed.value()) {
        files.emplace_back(run.staging, f,
                           *OwnerOf(plan_, run.compiled, f, false));
      }
    }
    for (size_t u : run.compiled) {
      units_[u].record = UnitRecord{FingerprintOf(u), {}};
    }
    for (const auto& [staging, f, u] : files) {
      const std::string from = path::Join({staging, f});
      const std::string to = path::Join({plan_.units[u].call.out_dir, f});
      Result<std::string> md5 = env_.MD5File(from);
      if (!md5.ok()) return md5.err();
      if (Error err = env_.MoveFile(from, to)) return err;
      Result<FileInfo> info = env_.Stat(to);
      if (!info.ok()) return info.err();
      units_[u].record.outputs[Rel(to)] = FileStamp{md5.value(), info.value()};
    }
    if (!run.batch) RemoveStaging(run.staging);
    return Error();
  }

  // Whether a schema the unit was compiled from is no longer what the
  // parse read: the stamp first, the digest when that moved.
  bool InputsChanged(size_t u) {
    for (const std::vector<std::string>& in : plan_.units[u].inputs) {
      if (in[1] == kBuiltInSchema) continue;
      auto it = parsed_.find(in[1]);
      if (it == parsed_.end()) continue;
      std::optional<FileStamp> now = StampOf(env_, in[1], &it->second, true);
      if (!now || now->md5 != it->second.md5) return true;
    }
    return false;
  }

  // Writes a file of ours and remembers it as ours.
  Error WriteOwned(const std::string& file, std::string_view content) {
    if (Error err = env_.WriteFile(file, content)) return err;
    Result<FileInfo> info = env_.Stat(file);
    if (!info.ok()) return info.err();
    Result<std::string> md5 = MD5Hex(content);
    if (!md5.ok()) return md5.err();
    record_.owned[Rel(file)] = FileStamp{md5.value(), info.value()};
    return Error();
  }

  // 5. The registry, its declarations and the tree's package.json.
  Error WriteRegistry() {
    // Nothing is written unless every program was hashed, so a failed run
    // leaves the previous module in place. Each program once, in app order.
    std::map<std::string, std::string> md5s;
    for (const auto& [app, program] : index_.Implementors) {
      if (md5s.count(program) != 0) continue;
      if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);
      // Before the bytes: a change while they are read shows next time.
      Result<FileInfo> info = env_.StatFollow(program);
      Result<std::string> md5 = env_.MD5File(program);
      if (!md5.ok()) return md5.err();
      md5s[program] = md5.value();
      if (info.ok()) programs_[program] = FileStamp{md5.value(), info.value()};
    }
    Result<Registry> registry =
        RegistryOf(index_.Implementors, md5s, lib_root_, rel_);
    if (!registry.ok()) return registry.err();
    if (Error err = WriteOwned(names::RegistryJs(lib_root_),
                               RenderRegistry(registry.value()))) {
      return err;
    }
    if (Error err = WriteOwned(names::RegistryDts(lib_root_),
                               RenderRegistryDecl(registry.value()))) {
      return err;
    }
    // The tree mixes ES modules with the compiler's CommonJS; an empty
    // package.json keeps a host project's "type" from deciding how webpack
    // reads them. One that is there already is the user's, unless an
    // earlier run wrote it.
    const std::string pkg = names::PackageJson(lib_root_);
    Result<FileInfo> info = env_.Stat(pkg);
    if (!info.ok()) return info.err();
    if (!info.value().exists()) return WriteOwned(pkg, "{}");
    auto was = old_.owned.find(Rel(pkg));
    if (was != old_.owned.end()) {
      std::optional<FileStamp> s = StampOf(env_, pkg, &was->second, false);
      if (s && s->md5 == was->second.md5) record_.owned[Rel(pkg)] = *s;
    }
    return Error();
  }

  // Makes `dir`, remembering each directory it adds below the root, so that
  // one a failed run leaves empty is tidied by a later run.
  Error MakeOurDirs(const std::string& dir) {
    std::vector<std::string> missing;
    for (std::string d = dir; path::IsBelow(lib_root_, d); d = path::Dir(d)) {
      Result<FileInfo> info = env_.Stat(d);
      if (!info.ok() || info.value().exists()) break;
      missing.push_back(d);
    }
    if (Error err = env_.MakeDirs(dir)) return err;
    for (const std::string& d : missing) record_.made_dirs.insert(Rel(d));
    return Error();
  }

  // A tidying step that failed: told once, not fatal (the outputs stand),
  // and the tree is not taken as settled.
  void TellOnce(const Error& err) {
    if (warned_.insert(err.text()).second) {
      env_.PrintError("warning: " + err.text() + "\n");
    }
  }

  // 6. What an earlier run wrote and this one no longer does goes, while
  // its bytes are still ours; then the directories that leaves empty, and
  // those failed runs made and left without a file of ours.
  void Prune() {
    // What this run made holds its files; what fails to go is tried again.
    record_.made_dirs.clear();
    std::set<std::string> dirs;
    for (const std::string& rel :
         StaleFiles(lib_root_, old_.owned, record_.owned)) {
      const FileStamp& stamp = old_.owned.at(rel);
      const std::string file = path::Join({lib_root_, rel});
      std::optional<FileStamp> now = StampOf(env_, file, &stamp, false);
      if (!now) {
        Result<FileInfo> info = env_.Stat(file);
        if (info.ok() && info.value().exists()) {
          Warn(file, "it is no longer a file quavengen wrote");
        }
        continue;
      }
      if (now->md5 != stamp.md5) {
        Warn(file, "it changed after quavengen wrote it");
        continue;
      }
      if (Error err = env_.RemoveFile(file)) {
        // A link on the way is named once, not per file behind it.
        TellOnce(err);
        continue;
      }
      dirs.insert(path::Dir(file));
    }
    for (const std::string& rel :
         MadeDirsToTidy(old_.made_dirs, record_.owned)) {
      dirs.insert(path::Join({lib_root_, rel}));
    }
    // Every directory that emptied goes, and then its parents while they
    // empty too. What keeps one is named once all are done.
    std::set<std::string> removed;
    std::set<std::string> kept;
    for (std::string dir : dirs) {
      while (path::IsBelow(lib_root_, dir)) {
        Result<bool> gone = env_.RemoveEmptyDir(dir);
        if (!gone.ok()) {
          TellOnce(gone.err());
          record_.made_dirs.insert(Rel(dir));
          break;
        }
        if (!gone.value()) {
          kept.insert(dir);
          break;
        }
        removed.insert(dir);
        kept.erase(dir);
        dir = path::Dir(dir);
      }
    }
    for (const std::string& dir : kept) WarnLeftovers(dir, removed);
  }

  // Names what keeps a directory of stale outputs from going: anything in
  // it that is not ours.
  void WarnLeftovers(const std::string& dir,
                     const std::set<std::string>& removed) {
    Result<std::vector<std::string>> names = env_.ListDir(dir);
    if (!names.ok()) {
      TellOnce(names.err());
      return;
    }
    const std::map<std::string, FileStamp>& owned = record_.owned;
    for (const std::string& name : names.value()) {
      const std::string p = path::Join({dir, name});
      const std::string rel = Rel(p);
      if (owned.count(rel) != 0 || removed.count(p) != 0) continue;
      // A directory that still holds outputs of this run is ours too.
      auto below = owned.lower_bound(rel + "/");
      if (below != owned.end() && below->first.starts_with(rel + "/")) {
        continue;
      }
      if (name.starts_with(names::kStagingPrefix)) continue;
      Warn(p, "quavengen did not write it");
    }
  }

  void Warn(const std::string& file, std::string_view why) {
    if (!warned_.insert(file).second) return;
    Result<std::string> rel = path::Rel(path::Dir(lib_root_), file);
    env_.PrintError("warning: kept " + Show(rel.ok() ? rel.value() : file) +
                    ": " + std::string(why) + "\n");
  }

  // 7. What this run compiled and wrote, laid over what was remembered.
  Error Remember(bool complete) {
    ToolFacts tools;
    tools.plugin_known = tools_->plugin_known();
    if (tools.plugin_known) {
      tools.plugin_facts = tools_->plugin_facts();
      tools.plugin = tools_->plugin();
    }
    tools.protoc = tools_->protoc();
    tools.js_plugin = tools_->js_plugin();
    CompileState state = MergeState(old_, record_, tools, complete);
    // Only a complete run settles the tree: what a failed one wrote (an
    // index.js for another index, say) is remembered as ours, and the old
    // record would vouch for it.
    if (complete) state.settled = SettledRecord();
    return env_.WriteFile(names::StateFile(lib_root_),
                          EncodeState(state, state_key_));
  }

  // 8. The depfile, after everything else succeeded.
  Error WriteDepfile(const std::string& text) {
    if (options_.depfile.empty()) return Error();
    Result<std::string> at = AbsPath(env_, options_.depfile);
    if (!at.ok()) return at.err();
    if (Error err = env_.WriteFile(at.value(), text)) return err;
    // Make and Ninja see the rule done though the registry's bytes stay.
    return SettleTarget(env_, names::RegistryJs(lib_root_), Inputs());
  }

  const QuavenIndex& index_;
  const std::string& index_path_;
  const ProtoParser& parser_;
  const std::vector<std::string>& includes_;
  const bool rel_;
  Env& env_;
  const GenerateOptions& options_;

  std::string lib_root_;
  std::string cwd_;
  std::vector<EntryWork> entries_;
  std::vector<PlanEntry> plan_entries_;
  // Every schema file read from disk, as the parse found it.
  std::map<std::string, FileStamp> parsed_;
  std::vector<std::vector<SchemaSource>> sources_;  // by entry
  std::set<std::string> read_;                 // also by a parse that failed
  std::map<std::string, FileStamp> programs_;  // stat taken before hashing
  std::map<std::string, FileInfo> stats_;
  std::map<std::string, FileInfo> plan_stats_;  // stats_ once planned
  CompilePlan plan_;
  std::vector<PlanStep> steps_;
  std::vector<StepRun> runs_;
  std::vector<UnitRun> units_;
  std::vector<BatchRun> batches_;
  std::map<size_t, size_t> unit_batch_;  // unit -> the clean batch it is in
  bool judged_ = false;
  std::map<size_t, std::string> tails_;  // stderr of failed compiles

  CompileState old_;
  std::string state_key_;  // empty: none
  bool key_asked_ = false;
  std::shared_ptr<void> lock_;  // the tree's, once held
  bool tools_known_ = false;
  RunRecord record_;
  std::set<std::string> warned_;

  std::optional<Toolchain> tools_;  // once the working directory is known
};

}  // namespace

Generator::Generator(QuavenIndex index, std::string index_path,
                     std::vector<std::string> includes,
                     std::vector<std::string> include_dirs, bool rel_path,
                     Env& env)
    : index_(std::move(index)),
      index_path_(std::move(index_path)),
      includes_(std::move(includes)),
      parser_(env, std::move(include_dirs)),
      rel_path_(rel_path),
      env_(&env) {}

Result<Generator> NewGenerator(std::string_view index_path, bool rel_path,
                               std::vector<std::string> includes, Env& env) {
  IndexNotes notes;
  Result<std::unique_ptr<QuavenIndex>> index =
      NewQuavenIndex(env, index_path, &notes);
  for (const std::string& line : notes.warnings) env.PrintError(line + "\n");
  if (!index.ok()) return index.err();
  Result<std::string> abs = AbsPath(env, index_path);
  if (!abs.ok()) return abs.err();
  std::vector<std::string> dirs;
  for (const std::string& dir : includes) {
    Result<std::string> d = AbsPath(env, dir);
    if (!d.ok()) return d.err();
    dirs.push_back(d.value());
  }
  Generator gen(std::move(*index.value()), abs.value(), std::move(includes),
                std::move(dirs), rel_path, env);
  gen.paths_missing_ = RequirePaths(notes);
  return gen;
}

Error Generator::ShowFileDeps(int fd) const {
  return WriteAll(fd, DepsJSON(index_.Deps()), "/dev/stdout");
}

Error Generator::GenerateJS(const GenerateOptions& options) const {
  // Checked here, not at loading: -dep lists such an entry as it always did.
  if (paths_missing_) return paths_missing_;
  Pass pass(index_, index_path_, parser_, includes_, rel_path_, *env_, options);
  Error err = pass.Run();
  // The watch list for the next run, whatever became of this one.
  if (!options.inputs.empty()) {
    Result<std::string> at = AbsPath(*env_, options.inputs);
    if (!at.ok()) return err ? err : at.err();
    Error written = env_->WriteFile(at.value(), DepsJSON(pass.Inputs()));
    if (!err) err = written;
  }
  return err;
}

}  // namespace quaven
