#include "generator.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <google/protobuf/descriptor.h>

#include "plan/compile_plan.h"
#include "plan/compile_state.h"
#include "plan/protoc_args.h"
#include "emit/depfile.h"
#include "emit/index_decl_writer.h"
#include "emit/index_writer.h"
#include "emit/lib_index.h"
#include "plan/output_names.h"
#include "emit/registry.h"
#include "emit/registry_decl_writer.h"
#include "emit/registry_writer.h"
#include "input/schema_parser.h"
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
    if (dir != lib_root &&
        !dir.starts_with(lib_root == "/" ? lib_root : lib_root + "/")) {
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

// One task of the compile: a step of the plan in its entry's turn (the
// units one protoc run may compile), or an entry that compiles nothing
// itself.
struct Task {
  size_t entry = 0;
  CompileStep units;
  bool first = false;  // of its entry's turn: prints the progress line
  bool last = false;   // of its entry's turn: writes index.js
  // The units protoc compiles in this run (those out of date), and the
  // directory it writes into.
  std::vector<size_t> compiled;
  std::string staging;
};

// What happened to a unit in this run.
struct UnitRun {
  std::string fingerprint;  // once made
  bool compiled = false;
  bool kept = false;  // up to date: its remembered outputs stand
  UnitRecord record;
};

// One generation pass. The OrderedTasks callbacks compile the plan's units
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
    Result<std::string> root = path::Abs(options_.out);
    if (!root.ok()) return root.err();
    lib_root_ = names::LibRoot(root.value());
    Result<std::string> cwd = path::Getwd();
    if (!cwd.ok()) return cwd.err();
    cwd_ = cwd.value();
    tools_.emplace(env_, cwd_);

    // Nothing is written, and no child started, until every check passed.
    if (Error err = CheckLibraries(index_.Protos, lib_root_)) return err;
    if (Error err = CheckPrograms(index_.Implementors)) return err;
    if (Error err = CheckProtoPaths(SchemaPaths(), includes_)) return err;
    if (Error err = ParseEntries()) return err;
    PlanOptions plan_options;
    plan_options.lib_root = lib_root_;
    for (const std::string& dir : includes_) {
      plan_options.includes.push_back(path::Clean(dir));
    }
    plan_options.exists_here = [this](const std::string& name) {
      Result<FileInfo> info = env_.StatFollow(path::Join({cwd_, name}));
      return info.ok() && info.value().exists();
    };
    Result<CompilePlan> plan = PlanCompiles(plan_entries_, plan_options);
    if (!plan.ok()) return plan.err();
    plan_ = std::move(plan.value());
    std::string depfile;
    if (!options_.depfile.empty()) {
      Result<std::string> text = Depfile();
      if (!text.ok()) return text.err();
      depfile = std::move(text.value());
    }
    if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);

    // One run at a time per tree: the state and the tidying up assume it.
    if (Error err = env_.MakeDirs(lib_root_)) return err;
    Result<std::shared_ptr<void>> lock = env_.LockDir(lib_root_);
    if (!lock.ok()) return lock.err();
    env_.GuardTree(lib_root_);
    if (Error err =
            RemoveLeftovers(env_, lib_root_, names::kStagingPrefix)) {
      env_.PrintError("warning: " + err.text() + "\n");
    }
    ReadState();
    tools_->Know(old_, options_.force);

    BuildTasks();
    units_.resize(plan_.units.size());
    Error err = env_.RunOrdered(tasks_.size(), options_.jobs, *this);
    RemoveStaging();
    if (const int sig = env_.PendingInterrupt()) {
      WriteState(/*complete=*/false);
      return Interrupted(sig);
    }
    if (err) {
      // Keep what finished, so the next run need not compile it again.
      WriteState(/*complete=*/false);
      return err;
    }
    if (Error e = WriteRegistry()) {
      WriteState(/*complete=*/false);
      return e;
    }
    RemoveStale();
    if (Error e = WriteState(/*complete=*/true)) return e;
    if (!options_.depfile.empty()) {
      Result<std::string> at = path::Abs(options_.depfile);
      if (!at.ok()) return at.err();
      if (Error e = env_.WriteFile(at.value(), depfile)) return e;
      // Make and Ninja see the rule done though the registry's bytes stay.
      if (Error e = SettleTarget(env_, names::RegistryJs(lib_root_),
                                 Inputs())) {
        return e;
      }
    }
    return Error();
  }

  // Every input the run read, or would have, by now: the index, every
  // entry's schema, each file the parses read and every program; sorted.
  std::vector<std::string> Inputs() const {
    std::set<std::string> all(read_);
    all.insert(index_path_);
    for (const ProtoInfo& entry : index_.Protos) all.insert(entry.Path);
    for (const auto& [app, program] : index_.Implementors) {
      all.insert(program);
    }
    return std::vector<std::string>(all.begin(), all.end());
  }

  // OrderedTasks.
  std::string Preface(size_t i) override {
    const Task& t = tasks_[i];
    if (!t.first) return "";
    const EntryWork& w = entries_[t.entry];
    return "Generating " + w.package + " " + Show(w.library) + "\n";
  }

  Result<std::optional<Command>> Start(size_t i) override {
    Task& t = tasks_[i];
    if (t.units.empty()) return std::optional<Command>();
    // No compile can be judged up to date without the plugin it was made
    // with: looked up here unless the remembered answer still holds.
    if (Error err = tools_->KnowPlugin()) return err;
    // Only what is out of date compiles.
    std::vector<size_t> todo;
    for (size_t u : t.units) {
      if (!UpToDate(u)) todo.push_back(u);
    }
    if (todo.empty()) return std::optional<Command>();
    const ProtocCall& first = plan_.units[todo[0]].call;
    // The entry's library exists once its turn compiles, whatever else
    // fails.
    if (Error err = env_.MakeDirs(entries_[t.entry].lib_dir)) return err;
    if (Error err = env_.MakeDirs(first.out_dir)) return err;
    if (Error err = tools_->CheckProtoc()) return err;
    Result<std::string> staging =
        env_.MakeTempDir(lib_root_, names::kStagingPrefix);
    if (!staging.ok()) return staging.err();
    t.staging = staging.value();
    t.compiled = todo;
    ProtocCall call{t.staging, first.proto_path, {}};
    for (size_t u : todo) {
      units_[u].compiled = true;
      const std::vector<std::string>& in = plan_.units[u].call.inputs;
      call.inputs.insert(call.inputs.end(), in.begin(), in.end());
    }
    return std::optional<Command>(
        Command{"protoc", ProtocArgs(tools_->plugin().path, call)});
  }

  void ErrorTail(size_t i, std::string_view tail) override {
    if (!tail.empty()) tails_[i] = std::string(tail);
  }

  Error Finish(size_t i, Error err) override {
    Task& t = tasks_[i];
    if (!t.compiled.empty()) {
      for (size_t u : t.compiled) failed_.insert(plan_.units[u].key);
      if (err) return Toolchain::WithHint(std::move(err), tails_[i]);
      if (Error e = PlaceOutputs(t)) return e;
      for (size_t u : t.compiled) failed_.erase(plan_.units[u].key);
    }
    if (err) return err;
    for (size_t u : t.units) {
      const CompileUnit& unit = plan_.units[u];
      const UnitRun& run = units_[u];
      if (run.compiled || run.kept) {
        for (const auto& [rel, stamp] : run.record.outputs) {
          owned_[rel] = stamp;
        }
        done_units_[unit.key] = run.record;
      }
      for (const Forwarder& f : unit.forwarders) {
        if (Error e = WriteOwned(f.path, f.content)) return e;
      }
    }
    if (t.last) {
      const EntryWork& w = entries_[t.entry];
      if (Error e = WriteOwned(names::IndexJs(w.lib_dir),
                               RenderLibIndex(w.lib))) {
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

  Error ParseEntries() {
    for (const ProtoInfo& entry : index_.Protos) {
      // Each parse owns its descriptors; what the plan and the writers need
      // is copied out before the next one.
      std::vector<std::string> read;
      Result<ParsedSchema> schema = parser_.Parse(entry.Path, &read);
      if (!schema.ok()) {
        read_.insert(read.begin(), read.end());
        return schema.err();
      }
      const google::protobuf::FileDescriptor& fd = schema.value().file();
      EntryWork w;
      w.library = entry.LibName();
      w.lib_dir = names::LibDir(lib_root_, w.library);
      w.package = fd.package();
      Result<LibIndex> lib =
          LibIndexOf(fd, w.library, entry.Permissions, w.lib_dir, lib_root_);
      if (!lib.ok()) return lib.err();
      w.lib = std::move(lib.value());
      PlanEntry pe;
      pe.schema_path = entry.Path;
      pe.lib_dir = w.lib_dir;
      for (const SchemaSource& src : schema.value().sources()) {
        PlanSchema& s = pe.files[src.name];
        s.path = src.path;
        s.found_in = src.found_in < 0 ? 0 : static_cast<size_t>(src.found_in);
        s.md5 = src.md5;
        if (!src.path.empty()) read_.insert(src.path);
        const google::protobuf::FileDescriptor* f =
            fd.pool()->FindFileByName(src.name);
        if (f == nullptr) continue;
        for (int d = 0; d < f->dependency_count(); ++d) {
          s.imports.push_back(f->dependency(d)->name());
        }
      }
      entries_.push_back(std::move(w));
      plan_entries_.push_back(std::move(pe));
      if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);
    }
    return Error();
  }

  // The depfile's rule; made before anything is written, so that a path it
  // can't hold stops the run before it starts.
  Result<std::string> Depfile() const {
    return RenderDepfile(names::RegistryJs(lib_root_), Inputs());
  }

  std::vector<std::string> SchemaPaths() const {
    std::vector<std::string> paths;
    for (const ProtoInfo& entry : index_.Protos) paths.push_back(entry.Path);
    return paths;
  }

  void ReadState() {
    Result<std::string> text = env_.ReadFile(names::StateFile(lib_root_));
    if (text.ok()) old_ = DecodeState(text.value());
  }

  std::string Rel(const std::string& p) const {
    Result<std::string> rel = path::Rel(lib_root_, p);
    return rel.ok() ? rel.value() : p;
  }

  // The unit's fingerprint, made once (the plugin is known by then).
  const std::string& FingerprintOf(size_t u) {
    UnitRun& run = units_[u];
    if (run.fingerprint.empty()) run.fingerprint = Fingerprint(plan_.units[u]);
    return run.fingerprint;
  }

  std::string Fingerprint(const CompileUnit& unit) const {
    std::string text = "quavengen compile 1\n" + unit.key + "\ncwd=" + cwd_;
    text += "\nargs=";
    const ToolRecord& protoc = tools_->protoc();
    const ToolRecord& plugin = tools_->plugin();
    for (const std::string& arg : ProtocArgs(plugin.path, unit.call)) {
      text += arg;
      text += '\0';
    }
    text += "\nprotoc=" + protoc.path + "\n" + protoc.real + "\n" +
            protoc.file.md5;
    if (const ToolRecord& js = tools_->js_plugin(); !js.path.empty()) {
      text += "\nprotoc-gen-js=" + js.path + "\n" + js.real + "\n" +
              js.file.md5;
    }
    text += "\nplugin=" + plugin.path + "\n" + plugin.real + "\n" +
            plugin.file.md5 + "\n" + plugin.package + "\n" +
            plugin.package_file.md5 + "\n";
    for (const std::vector<std::string>& in : unit.inputs) {
      for (const std::string& field : in) {
        text += field;
        text += '\0';
      }
      text += '\n';
    }
    // Without MD5 nothing matches what was remembered: all compiles.
    Result<std::string> digest = MD5Hex(text);
    return digest.ok() ? digest.value() : "";
  }

  // True when the unit's last compile matches what it would compile now
  // and its files are as that compile left them.
  bool UpToDate(size_t u) {
    if (options_.force || !tools_->plugin_known() || tools_->CheckProtoc()) {
      return false;
    }
    auto it = old_.units.find(plan_.units[u].key);
    if (it == old_.units.end()) return false;
    const UnitRecord& was = it->second;
    if (was.fingerprint.empty() || was.fingerprint != FingerprintOf(u)) {
      return false;
    }
    UnitRun& run = units_[u];
    UnitRecord now{was.fingerprint, {}};
    for (const auto& [rel, stamp] : was.outputs) {
      std::optional<FileStamp> s =
          StampOf(env_, path::Join({lib_root_, rel}), &stamp, false);
      if (!s || s->md5 != stamp.md5) return false;
      now.outputs[rel] = *s;
    }
    run.kept = true;
    run.record = std::move(now);
    return true;
  }

  // Moves what protoc wrote into place, file by file, each remembered as
  // an output of the unit that names it (one the plan did not foresee, of
  // the task's first unit).
  Error PlaceOutputs(Task& t) {
    Result<std::vector<std::string>> files = env_.ListFiles(t.staging);
    if (!files.ok()) return files.err();
    std::map<std::string, size_t> owner;
    for (size_t u : t.compiled) {
      units_[u].record = UnitRecord{FingerprintOf(u), {}};
      for (const std::string& out : plan_.units[u].outputs) owner[out] = u;
    }
    // The units of a task share their directory.
    const std::string& dir = plan_.units[t.compiled[0]].call.out_dir;
    for (const std::string& f : files.value()) {
      const std::string from = path::Join({t.staging, f});
      const std::string to = path::Join({dir, f});
      Result<std::string> md5 = env_.MD5File(from);
      if (!md5.ok()) return md5.err();
      if (Error err = env_.MoveFile(from, to)) return err;
      Result<FileInfo> info = env_.Stat(to);
      if (!info.ok()) return info.err();
      auto it = owner.find(f);
      const size_t u = it != owner.end() ? it->second : t.compiled[0];
      units_[u].record.outputs[Rel(to)] = FileStamp{md5.value(), info.value()};
    }
    (void)env_.RemoveTree(t.staging);
    t.staging.clear();
    return Error();
  }

  void RemoveStaging() {
    for (Task& t : tasks_) {
      if (!t.staging.empty()) (void)env_.RemoveTree(t.staging);
      t.staging.clear();
    }
  }

  // Writes a file of ours and remembers it as ours.
  Error WriteOwned(const std::string& file, std::string_view content) {
    if (Error err = env_.WriteFile(file, content)) return err;
    Result<FileInfo> info = env_.Stat(file);
    if (!info.ok()) return info.err();
    Result<std::string> md5 = MD5Hex(content);
    if (!md5.ok()) return md5.err();
    owned_[Rel(file)] = FileStamp{md5.value(), info.value()};
    return Error();
  }

  void BuildTasks() {
    for (size_t e = 0; e < entries_.size(); ++e) {
      const std::vector<CompileStep>& turn = plan_.turns[e];
      if (turn.empty()) {
        tasks_.push_back(Task{e, {}, true, true, {}, {}});
        continue;
      }
      for (size_t k = 0; k < turn.size(); ++k) {
        tasks_.push_back(
            Task{e, turn[k], k == 0, k + 1 == turn.size(), {}, {}});
      }
    }
  }

  Error WriteRegistry() {
    // Nothing is written unless every program was hashed, so a failed run
    // leaves the previous module in place. Each program once, in app order.
    std::map<std::string, std::string> md5s;
    for (const auto& [app, program] : index_.Implementors) {
      if (md5s.count(program) != 0) continue;
      if (const int sig = env_.PendingInterrupt()) return Interrupted(sig);
      Result<std::string> md5 = env_.MD5File(program);
      if (!md5.ok()) return md5.err();
      md5s[program] = md5.value();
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
      if (s && s->md5 == was->second.md5) owned_[Rel(pkg)] = *s;
    }
    return Error();
  }

  // Removes what an earlier run wrote and this one no longer does, while
  // its bytes are still ours; then the directories that leaves empty.
  void RemoveStale() {
    std::set<std::string> dirs;
    for (const auto& [rel, stamp] : old_.owned) {
      if (owned_.count(rel) != 0) continue;
      const std::string file = path::Join({lib_root_, rel});
      if (!file.starts_with(lib_root_ + "/")) continue;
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
        if (warned_.insert(err.text()).second) {
          env_.PrintError("warning: " + err.text() + "\n");
        }
        continue;
      }
      dirs.insert(path::Dir(file));
    }
    // Every directory that emptied goes, and then its parents while they
    // empty too. What keeps one is named once all are done.
    std::set<std::string> removed;
    std::set<std::string> kept;
    for (std::string dir : dirs) {
      while (dir.size() > lib_root_.size() && dir.starts_with(lib_root_)) {
        Result<bool> gone = env_.RemoveEmptyDir(dir);
        if (!gone.ok() || !gone.value()) {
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
    if (!names.ok()) return;
    for (const std::string& name : names.value()) {
      const std::string p = path::Join({dir, name});
      const std::string rel = Rel(p);
      if (owned_.count(rel) != 0 || removed.count(p) != 0) continue;
      // A directory that still holds outputs of this run is ours too.
      auto below = owned_.lower_bound(rel + "/");
      if (below != owned_.end() && below->first.starts_with(rel + "/")) {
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

  // Remembers what this run compiled and wrote. After a failure, what the
  // earlier state knew stays, apart from the units that failed.
  Error WriteState(bool complete) {
    CompileState state;
    if (tools_->plugin_known()) {
      state.plugin_facts = tools_->plugin_facts();
      state.plugin = tools_->plugin();
    } else {
      state.plugin_facts = old_.plugin_facts;
      state.plugin = old_.plugin;
    }
    state.protoc = tools_->protoc();
    state.js_plugin = tools_->js_plugin();
    if (!complete) {
      state.units = old_.units;
      state.owned = old_.owned;
    }
    for (const std::string& key : failed_) state.units.erase(key);
    for (const auto& [key, record] : done_units_) state.units[key] = record;
    for (const auto& [rel, stamp] : owned_) state.owned[rel] = stamp;
    return env_.WriteFile(names::StateFile(lib_root_), EncodeState(state));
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
  std::set<std::string> read_;  // every schema file read from disk
  CompilePlan plan_;
  std::vector<Task> tasks_;
  std::map<size_t, std::string> tails_;  // stderr of failed compiles
  std::vector<UnitRun> units_;

  CompileState old_;
  std::map<std::string, UnitRecord> done_units_;
  std::set<std::string> failed_;
  std::map<std::string, FileStamp> owned_;  // written or kept by this run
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
      parser_(std::move(include_dirs)),
      rel_path_(rel_path),
      env_(&env) {}

Result<Generator> NewGenerator(std::string_view index_path, bool rel_path,
                               std::vector<std::string> includes, Env& env) {
  Result<std::unique_ptr<QuavenIndex>> index = NewQuavenIndex(index_path);
  if (!index.ok()) return index.err();
  Result<std::string> abs = path::Abs(index_path);
  if (!abs.ok()) return abs.err();
  std::vector<std::string> dirs;
  for (const std::string& dir : includes) {
    Result<std::string> d = path::Abs(dir);
    if (!d.ok()) return d.err();
    dirs.push_back(d.value());
  }
  return Generator(std::move(*index.value()), abs.value(),
                   std::move(includes), std::move(dirs), rel_path, env);
}

Error Generator::ShowFileDeps(int fd) const {
  return WriteAll(fd, DepsJSON(index_.Deps()), "/dev/stdout");
}

Error Generator::GenerateJS(const GenerateOptions& options) const {
  Pass pass(index_, index_path_, parser_, includes_, rel_path_, *env_,
            options);
  Error err = pass.Run();
  // The watch list for the next run, whatever became of this one.
  if (!options.inputs.empty()) {
    Result<std::string> at = path::Abs(options.inputs);
    if (!at.ok()) return err ? err : at.err();
    Error written = env_->WriteFile(at.value(), DepsJSON(pass.Inputs()));
    if (!err) err = written;
  }
  return err;
}

}  // namespace quaven
