#include "generator.h"

#include <map>
#include <set>

#include "emit/depfile.h"
#include "emit/registry.h"
#include "input/libraries.h"
#include "input/plan_entry.h"
#include "input/search_order.h"
#include "parse_step.h"
#include "plan/compile_plan.h"
#include "plan/compile_state.h"
#include "plan/output_names.h"
#include "plan/parse_records.h"
#include "plan/protoc_args.h"
#include "plan/settled.h"
#include "run/builder.h"
#include "run/builtin_compiler.h"
#include "run/protoc_compiler.h"
#include "run/registry_files.h"
#include "run/stamps.h"
#include "run/tidy.h"
#include "run/toolchain.h"
#include "run/tree.h"
#include "utils/file.h"
#include "utils/json_write.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

// What the pass is run with: the generator's settings.
struct Config {
  const QuavenIndex& index;
  const std::string& index_path;  // absolute
  const ProtoParser& parser;
  const std::vector<std::string>& includes;  // -I, as given
  bool rel;
  Env& env;
};

// Every library inside the tree, one schema each; every program loadable
// as it is named; every schema path one protoc can take.
Error CheckEntries(const QuavenIndex& index,
                   const std::vector<std::string>& includes,
                   const std::string& lib_root) {
  if (Error err = CheckLibraries(index.Protos, lib_root)) return err;
  for (const auto& [app, program] : index.Implementors) {
    if (Error err = CheckLoadable(app, program)) return err;
  }
  std::vector<std::string> schemas;
  for (const ProtoInfo& entry : index.Protos) schemas.push_back(entry.Path);
  return CheckProtoPaths(schemas, includes);
}

// Where the run works: the library root and the working directory.
struct Where {
  std::string lib_root;
  std::string cwd;
};

Result<Where> Locate(Env& env, const GenerateOptions& options) {
  Result<std::string> root = AbsPath(env, options.out);
  if (!root.ok()) return root.err();
  Result<std::string> cwd = env.Getwd();
  if (!cwd.ok()) return cwd.err();
  return Where{names::LibRoot(root.value()), cwd.value()};
}

// The compiles. Whether a path as protoc opens it (relative ones from the
// working directory) names something is asked of `stats`.
Result<CompilePlan> PlanEntries(const Parsed& parsed,
                                const std::vector<std::string>& includes,
                                const Where& at, StatCache& stats) {
  PlanOptions options;
  options.lib_root = at.lib_root;
  for (const std::string& dir : includes) {
    options.includes.push_back(path::Clean(dir));
  }
  options.exists_here = [&](const std::string& p) {
    return stats.Stat(path::IsAbs(p) ? p : path::Join({at.cwd, p})).exists();
  };
  return PlanCompiles(parsed.plan_entries, options);
}

// Digest of what the outputs depend on besides the files: the generator,
// where it runs, its options and the index as loaded.
std::string RunKey(const Config& c, const GenerateOptions& options,
                   const std::string& cwd, const std::string& lib_root) {
  std::vector<std::string> fields = {
      options.build,         cwd,         lib_root, c.index_path,
      c.rel ? "rel" : "abs", c.index.Name};
  // Each list after its length, so no two lists read alike.
  auto list = [&fields](const std::vector<std::string>& items) {
    fields.push_back(std::to_string(items.size()));
    fields.insert(fields.end(), items.begin(), items.end());
  };
  list(c.includes);
  list(c.parser.include_dirs());
  if (options.builtin) fields.push_back("-compiler=builtin");
  fields.push_back(std::to_string(c.index.Protos.size()));
  for (const ProtoInfo& entry : c.index.Protos) {
    fields.push_back(entry.Path);
    fields.push_back(entry.Lib);
    list(entry.Permissions);
  }
  for (const auto& [app, program] : c.index.Implementors) {
    fields.push_back(app);
    fields.push_back(program);
  }
  return SettledKey(fields);
}

SettledFacts SettledFactsOf(const Config& c, const std::string& key,
                            const GenerateOptions& options,
                            const std::set<std::string>& warned,
                            const RunRecord& record,
                            const std::vector<std::string>& warnings,
                            const Parsed& parsed,
                            const StatCache& plan_stats,
                            const std::map<std::string, FileStamp>& programs,
                            const std::set<std::string>& read,
                            const Where& at, int64_t start_ns) {
  SettledFacts facts;
  facts.key = key;
  facts.clean =
      !options.build.empty() && warned.empty() && record.failed.empty();
  for (const EntryWork& w : parsed.entries) facts.packages.push_back(w.package);
  facts.warnings = warnings;
  facts.read = read;
  facts.parsed = parsed.files;
  facts.start_ns = start_ns;
  facts.plan_seen = plan_stats.asked();
  facts.programs = programs;
  for (size_t e = 0; e < c.index.Protos.size(); ++e) {
    for (const SchemaSource& src : parsed.sources[e]) {
      for (const std::string& p : PlacesPassedOver(
               c.index.Protos[e].Path, c.parser.include_dirs(), at.cwd, src)) {
        facts.passed_over.push_back(p);
      }
    }
  }
  facts.owned = record.owned;
  return facts;
}

// Every input the run read, or would have, by now: the index, every
// entry's schema, each file the parses read and every program; sorted.
std::vector<std::string> Inputs(const Config& c,
                                const std::set<std::string>& read) {
  std::vector<std::string> schemas, programs;
  for (const ProtoInfo& entry : c.index.Protos) schemas.push_back(entry.Path);
  for (const auto& [app, program] : c.index.Implementors) {
    programs.push_back(program);
  }
  return DepfileInputs(c.index_path, schemas,
                       std::vector<std::string>(read.begin(), read.end()),
                       programs);
}

// The depfile's rule; made before anything is written, so that a path it
// can't hold stops the run before it starts.
Result<std::string> RenderDepfileText(const Config& c,
                                      const GenerateOptions& options,
                                      const std::string& lib_root,
                                      const std::set<std::string>& read) {
  if (options.depfile.empty()) return std::string();
  return RenderDepfile(names::RegistryJs(lib_root), Inputs(c, read));
}

// The depfile, after everything else succeeded.
Error WriteDepfile(const Config& c, const GenerateOptions& options,
                   const std::string& lib_root, const std::string& text,
                   const std::set<std::string>& read) {
  if (options.depfile.empty()) return Error();
  Result<std::string> at = AbsPath(c.env, options.depfile);
  if (!at.ok()) return at.err();
  if (Error err = c.env.WriteFile(at.value(), text)) return err;
  // Make and Ninja see the rule done though the registry's bytes stay.
  return SettleTarget(c.env, names::RegistryJs(lib_root), Inputs(c, read));
}

// A settled tree's run: its progress lines, the depfile, nothing else.
Error ReplaySettled(const Config& c, const GenerateOptions& options,
                    const Tree& tree, const std::string& lib_root,
                    std::set<std::string>* read) {
  RemoveStagingLeftovers(c.env, lib_root);
  read->insert(tree.old().settled.read.begin(), tree.old().settled.read.end());
  Result<std::string> depfile = RenderDepfileText(c, options, lib_root, *read);
  if (!depfile.ok()) return depfile.err();
  std::vector<std::string> libraries;
  for (const ProtoInfo& entry : c.index.Protos) {
    libraries.push_back(entry.LibName());
  }
  if (Error err = ShowProgress(c.env, tree.old().settled.packages, libraries,
                               tree.old().settled.warnings)) {
    return err;
  }
  if (const int sig = c.env.PendingInterrupt()) return StoppedBy(sig);
  return WriteDepfile(c, options, lib_root, depfile.value(), *read);
}

Error Generate(const Config& c, const GenerateOptions& options,
               std::set<std::string>* read) {
  Env& env = c.env;
  Result<Where> located = Locate(env, options);
  if (!located.ok()) return located.err();
  const Where at = located.value();
  // Nothing is written, and no child started, until every check passed.
  if (Error err = CheckEntries(c.index, c.includes, at.lib_root)) return err;
  Result<Tree> opened = Tree::Open(env, at.lib_root);
  if (!opened.ok()) return opened.err();
  Tree& tree = opened.value();
  Toolchain tools(env, at.cwd);
  if (!options.builtin) tools.Know(tree.old(), options.force);
  // A tree that nothing moved since a run that settled it: no parse, no
  // plan, nothing written.
  const std::string key = RunKey(c, options, at.cwd, at.lib_root);
  const bool settled = !options.force && !options.build.empty() &&
                       tree.existed() &&
                       StillSettled(tree.old(), key, c.index.Protos.size(),
                                    at.lib_root, LookNowOf(env)) &&
                       (options.builtin || tools.SameAs(tree.old()));
  // A hash the interrupt stopped only told "not settled".
  if (const int sig = env.PendingInterrupt()) return StoppedBy(sig);
  if (settled) return ReplaySettled(c, options, tree, at.lib_root, read);
  // Before any schema is read: a file changed after this shows as racy.
  const int64_t start_ns = env.NowNs();
  std::vector<std::string> keys;
  for (const ProtoInfo& entry : c.index.Protos) {
    keys.push_back(ParseKeyOf(options.build, at.cwd, at.lib_root,
                              c.parser.include_dirs(), entry));
  }
  const ParseRecords records = DecodeParseRecords(tree.old().parse_records);
  Result<Parsed> parsed = ParseEntries(
      env, c.parser, c.index, at.lib_root, options.builtin, options.jobs,
      records,
      StandingParses(env, c.index.Protos, keys, records,
                     c.parser.include_dirs(), at.cwd, options.force),
      read);
  if (!parsed.ok()) return parsed.err();
  StatCache plan_stats(env);
  Result<CompilePlan> plan =
      PlanEntries(parsed.value(), c.includes, at, plan_stats);
  if (!plan.ok()) return plan.err();
  Result<std::string> depfile =
      RenderDepfileText(c, options, at.lib_root, *read);
  if (!depfile.ok()) return depfile.err();
  if (const int sig = env.PendingInterrupt()) return StoppedBy(sig);

  if (Error err = tree.Make()) return err;
  RemoveStagingLeftovers(env, at.lib_root);
  StatCache build_stats(env, &plan_stats);
  ProtocCompiler protoc(
      env, plan.value(), tools, build_stats,
      {at.lib_root, at.cwd, c.includes, options.jobs, options.batch});
  BuiltinOptions builtin_options;
  builtin_options.cwd = at.cwd;
  builtin_options.lib_root = at.lib_root;
  builtin_options.jobs = options.jobs;
  builtin_options.build = options.build;
  // A unit whose entry's parse was taken from the records compiles from a
  // parse made now.
  builtin_options.parse = [&](const std::vector<size_t>& entries) {
    std::vector<size_t> todo;
    for (size_t e : entries) {
      if (parsed.value().reused[e]) todo.push_back(e);
    }
    return ParseForStore(env, c.parser, c.index, options.jobs, todo,
                         parsed.value());
  };
  BuiltinCompiler builtin(env, plan.value(), parsed.value().schemas,
                          builtin_options);
  Builder builder(env, plan.value(), parsed.value().entries, tree.old(),
                  parsed.value().files,
                  options.builtin ? static_cast<Compiler&>(builtin) : protoc,
                  {at.lib_root, options.jobs, options.force, options.explain});
  Error err = builder.Build();
  RunRecord record = builder.record();
  std::map<std::string, FileStamp> programs;
  if (const int sig = env.PendingInterrupt()) err = StoppedBy(sig);
  if (!err) {
    err = WriteRegistryFiles(env, c.index.Implementors, at.lib_root, c.rel,
                             tree.old(), &record, &programs);
  }
  const std::string parse_records =
      EncodeParseRecords(RecordsOf(parsed.value(), keys, start_ns));
  if (err) {
    // Keep what finished, so the next run need not compile it again; best
    // effort, as the error told is the one that stopped the run.
    CompileState kept = MergeState(tree.old(), record, tools.Facts(), false);
    kept.parse_records = parse_records;
    (void)tree.Save(kept);
    return err;
  }
  const std::set<std::string> warned =
      Prune(env, at.lib_root, tree.old(), &record);
  CompileState next = MergeState(tree.old(), record, tools.Facts(), true);
  next.parse_records = parse_records;
  // Only a complete run settles the tree: what a failed one wrote (an
  // index.js for another index, say) is remembered as ours, and the old
  // record would vouch for it.
  next.settled = SettledRecordOf(
      env,
      SettledFactsOf(c, key, options, warned, record,
                     builder.entry_warnings(), parsed.value(),
                     plan_stats, programs, *read, at, start_ns),
      at.lib_root);
  if (Error e = tree.Save(next)) return e;
  return WriteDepfile(c, options, at.lib_root, depfile.value(), *read);
}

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
  const Config c{index_, index_path_, parser_, includes_, rel_path_, *env_};
  std::set<std::string> read;
  Error err = Generate(c, options, &read);
  // The watch list for the next run, whatever became of this one.
  if (!options.inputs.empty()) {
    Result<std::string> at = AbsPath(*env_, options.inputs);
    if (!at.ok()) return err ? err : at.err();
    Error written = env_->WriteFile(at.value(), DepsJSON(Inputs(c, read)));
    if (!err) err = written;
  }
  return err;
}

}  // namespace quaven
