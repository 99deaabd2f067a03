#include "generator.h"

#include <map>
#include <set>

#include "emit/depfile.h"
#include "emit/lib_index.h"
#include "emit/registry.h"
#include "input/libraries.h"
#include "input/parse_ahead.h"
#include "input/parse_reuse.h"
#include "input/plan_entry.h"
#include "input/search_order.h"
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

// Every entry parsed or taken from the last run's records, and what the
// builder and the settled record need of the parses.
struct Parsed {
  std::vector<EntryWork> entries;
  std::vector<PlanEntry> plan_entries;
  // Every schema file read from disk, as the parse found it.
  std::map<std::string, FileStamp> files;
  std::vector<std::vector<SchemaSource>> sources;  // by entry
  SchemaStore schemas;  // for the built-in compiler alone
  std::vector<bool> reused;  // by entry: taken from the records, not parsed
};

// What an entry's parse and its library's description depend on besides
// the files it read: the build (its parser, its built-in schemas), where
// the run works, the search list, the entry and its library. Empty when
// the build is unknown: nothing is then reused.
std::string ParseKeyOf(const Config& c, const GenerateOptions& options,
                       const Where& at, const ProtoInfo& entry) {
  if (options.build.empty()) return "";
  std::vector<std::string> fields = {"entry parse", options.build, at.cwd,
                                     at.lib_root, entry.Path, entry.LibName()};
  auto list = [&fields](const std::vector<std::string>& items) {
    fields.push_back(std::to_string(items.size()));
    fields.insert(fields.end(), items.begin(), items.end());
  };
  list(c.parser.include_dirs());
  list(entry.Permissions);
  return SettledKey(fields);
}

// Which entries' recorded parses still stand, asked of the file system
// with stat alone (and a listing per directory for the places passed
// over); none under -force.
std::vector<const EntryRecord*> StandingParses(
    const Config& c, const GenerateOptions& options, const Where& at,
    const ParseRecords& records, const std::vector<std::string>& keys) {
  if (options.force || records.entries.empty()) {
    return std::vector<const EntryRecord*>(c.index.Protos.size(), nullptr);
  }
  std::vector<EntryAsked> asked;
  for (size_t e = 0; e < c.index.Protos.size(); ++e) {
    asked.push_back({keys[e], c.index.Protos[e].Path});
  }
  // Every recorded file stat'ed at once, side by side where the Env can.
  std::vector<StatQuery> ask;
  std::vector<size_t> at_query(records.files.size(), 0);
  std::map<std::string, size_t> by_path;
  for (size_t i = 0; i < records.files.size(); ++i) {
    const std::string& p = records.files[i].path;
    if (p.empty()) continue;
    auto [it, added] = by_path.emplace(p, ask.size());
    if (added) ask.push_back({p, true});
    at_query[i] = it->second;
  }
  std::vector<Result<FileInfo>> info = c.env.StatEach(ask);
  StatCache places(c.env);
  ParseLookNow now{
      [&](size_t i) -> std::optional<FileInfo> {
        const Result<FileInfo>& r = info[at_query[i]];
        if (!r.ok()) return std::nullopt;
        return r.value();
      },
      [&](size_t i) -> std::optional<std::string> {
        Result<std::string> md5 = c.env.MD5File(records.files[i].path);
        if (!md5.ok()) return std::nullopt;
        return md5.value();
      },
      [&](const std::string& p) { return places.Exists(p); }};
  return ReusableParses(records, asked, c.parser.include_dirs(), at.cwd, now);
}

// An entry as its recorded parse left it, without parsing.
void TakeRecorded(const ProtoInfo& entry, const ParseRecords& records,
                  const EntryRecord& rec, LibIndex lib,
                  const std::string& lib_root, Parsed& out,
                  std::set<std::string>* read) {
  EntryWork w;
  w.library = entry.LibName();
  w.lib_dir = names::LibDir(lib_root, w.library);
  w.package = rec.package;
  w.lib = std::move(lib);
  PlanEntry plan;
  plan.schema_path = entry.Path;
  plan.lib_dir = w.lib_dir;
  std::vector<SchemaSource>& sources = out.sources.emplace_back();
  for (const EntrySource& s : rec.sources) {
    const ParsedFile& f = records.files[s.file];
    sources.push_back(SchemaSource{f.name, f.path, s.found_in, f.md5});
    PlanSchema& p = plan.files[f.name];
    p.path = f.path;
    p.found_in = s.found_in < 0 ? 0 : static_cast<size_t>(s.found_in);
    p.md5 = f.md5;
    p.imports = f.imports;
    p.public_imports = f.public_imports;
    p.unused_imports = s.unused_imports;
    p.proto3_optional = f.proto3_optional;
    if (f.path.empty()) continue;
    read->insert(f.path);
    out.files.emplace(f.path, FileStamp{f.md5, f.info});
  }
  out.plan_entries.push_back(std::move(plan));
  out.entries.push_back(std::move(w));
}

// What the plan and the writers need is copied out before the next parse;
// every file read goes to `read`, also from a parse that fails. An entry
// with a record in `reuse` is taken from it instead (its schema store
// entry left empty).
Result<Parsed> ParseEntries(Env& env, const ProtoParser& parser,
                            const QuavenIndex& index,
                            const std::string& lib_root, bool keep, int jobs,
                            const ParseRecords& records,
                            const std::vector<const EntryRecord*>& reuse,
                            std::set<std::string>* read) {
  Parsed out;
  out.reused.assign(index.Protos.size(), false);
  std::vector<std::optional<LibIndex>> libs(index.Protos.size());
  std::vector<std::string> paths;
  for (size_t e = 0; e < index.Protos.size(); ++e) {
    if (reuse[e] != nullptr) libs[e] = DecodeLibIndex(reuse[e]->lib_index);
    if (!libs[e]) paths.push_back(index.Protos[e].Path);
  }
  ParseAhead ahead(env, parser, std::move(paths), jobs);
  size_t next = 0;  // the next parse to take
  for (size_t e = 0; e < index.Protos.size(); ++e) {
    const ProtoInfo& entry = index.Protos[e];
    if (libs[e]) {
      TakeRecorded(entry, records, *reuse[e], std::move(*libs[e]), lib_root,
                   out, read);
      out.reused[e] = true;
      continue;
    }
    EntryParse parse = ahead.Take(next++);
    Result<ParsedSchema>& schema = parse.schema;
    read->insert(parse.read.begin(), parse.read.end());
    if (!schema.ok()) return schema.err();
    EntryWork w;
    w.library = entry.LibName();
    w.lib_dir = names::LibDir(lib_root, w.library);
    w.package = PackageOf(schema.value());
    Result<LibIndex> lib = LibIndexOf(schema.value().file(), w.library,
                                      entry.Permissions, w.lib_dir, lib_root);
    if (!lib.ok()) return lib.err();
    w.lib = std::move(lib.value());
    out.sources.push_back(schema.value().sources());
    for (const SchemaSource& src : schema.value().sources()) {
      if (!src.path.empty()) read->insert(src.path);
      if (src.path.empty() || out.files.count(src.path) != 0) continue;
      // As it was when read, to tell later whether it changed since.
      Result<FileInfo> info = env.StatFollow(src.path);
      out.files[src.path] =
          FileStamp{src.md5, info.ok() ? info.value() : FileInfo{}};
    }
    out.plan_entries.push_back(
        PlanEntryOf(schema.value(), entry.Path, w.lib_dir));
    if (keep) {
      out.schemas.Add(e, schema.value().file(), out.plan_entries.back());
    }
    out.entries.push_back(std::move(w));
    if (const int sig = env.PendingInterrupt()) return StoppedBy(sig);
  }
  return out;
}

// The records of this run's parses for the next run, each entry's under
// its key; `start_ns` is when the run began, before any file was read.
ParseRecords RecordsOf(const Parsed& parsed,
                       const std::vector<std::string>& keys,
                       int64_t start_ns) {
  ParseRecords out;
  std::map<std::string, size_t> file_at;  // by name, path and digest
  for (size_t e = 0; e < parsed.entries.size(); ++e) {
    if (keys[e].empty()) continue;
    EntryRecord rec;
    rec.package = parsed.entries[e].package;
    rec.lib_index = EncodeLibIndex(parsed.entries[e].lib);
    for (const SchemaSource& src : parsed.sources[e]) {
      const PlanSchema& plan = parsed.plan_entries[e].files.at(src.name);
      const std::string id = src.name + '\0' + src.path + '\0' + src.md5;
      auto [it, added] = file_at.emplace(id, out.files.size());
      if (added) {
        ParsedFile& f = out.files.emplace_back();
        f.name = src.name;
        f.path = src.path;
        f.md5 = src.md5;
        if (!src.path.empty()) f.info = parsed.files.at(src.path).info;
        f.racy = RacyStamp(f.info, start_ns);
        f.imports = plan.imports;
        f.public_imports = plan.public_imports;
        f.proto3_optional = plan.proto3_optional;
      }
      rec.sources.push_back({it->second, src.found_in, plan.unused_imports});
    }
    out.entries[keys[e]] = std::move(rec);
  }
  return out;
}

// Parses the entries in `todo` that the run took from the records, for
// the built-in compiler, which compiles from the parses; the first error
// stops it.
Error ParseForStore(Env& env, const ProtoParser& parser,
                    const QuavenIndex& index, int jobs,
                    const std::vector<size_t>& todo, Parsed& parsed) {
  std::vector<std::string> paths;
  for (size_t e : todo) paths.push_back(index.Protos[e].Path);
  ParseAhead ahead(env, parser, std::move(paths), jobs);
  for (size_t i = 0; i < todo.size(); ++i) {
    EntryParse parse = ahead.Take(i);
    if (!parse.schema.ok()) return parse.schema.err();
    parsed.schemas.Add(todo[i], parse.schema.value().file(),
                       parsed.plan_entries[todo[i]]);
    if (const int sig = env.PendingInterrupt()) return StoppedBy(sig);
  }
  return Error();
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
                            const RunRecord& record, const Parsed& parsed,
                            const StatCache& plan_stats,
                            const std::map<std::string, FileStamp>& programs,
                            const std::set<std::string>& read,
                            const Where& at, int64_t start_ns) {
  SettledFacts facts;
  facts.key = key;
  facts.clean =
      !options.build.empty() && warned.empty() && record.failed.empty();
  for (const EntryWork& w : parsed.entries) facts.packages.push_back(w.package);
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
  if (Error err = ShowProgress(c.env, tree.old().settled.packages, libraries)) {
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
    keys.push_back(ParseKeyOf(c, options, at, entry));
  }
  const ParseRecords records = DecodeParseRecords(tree.old().parse_records);
  Result<Parsed> parsed = ParseEntries(
      env, c.parser, c.index, at.lib_root, options.builtin, options.jobs,
      records, StandingParses(c, options, at, records, keys), read);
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
      SettledFactsOf(c, key, options, warned, record, parsed.value(),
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
