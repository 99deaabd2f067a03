#include "parse_step.h"

#include <optional>

#include "emit/lib_index.h"
#include "input/parse_ahead.h"
#include "input/parse_reuse.h"
#include "input/plan_entry.h"
#include "plan/output_names.h"
#include "plan/settled.h"
#include "run/stamps.h"

namespace quaven {

namespace {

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

}  // namespace

// What an entry's parse and its library's description depend on besides
// the files it read: the build (its parser, its built-in schemas), where
// the run works, the search list, the entry and its library. Empty when
// the build is unknown: nothing is then reused.
std::string ParseKeyOf(const std::string& build, const std::string& cwd,
                       const std::string& lib_root,
                       const std::vector<std::string>& include_dirs,
                       const ProtoInfo& entry) {
  if (build.empty()) return "";
  std::vector<std::string> fields = {"entry parse", build,      cwd,
                                     lib_root,      entry.Path, entry.LibName()};
  auto list = [&fields](const std::vector<std::string>& items) {
    fields.push_back(std::to_string(items.size()));
    fields.insert(fields.end(), items.begin(), items.end());
  };
  list(include_dirs);
  list(entry.Permissions);
  return SettledKey(fields);
}

// Which entries' recorded parses still stand, asked of the file system
// with stat alone (and a listing per directory for the places passed
// over); none under -force.
std::vector<const EntryRecord*> StandingParses(
    Env& env, const std::vector<ProtoInfo>& entries,
    const std::vector<std::string>& keys, const ParseRecords& records,
    const std::vector<std::string>& include_dirs, const std::string& cwd,
    bool force) {
  if (force || records.entries.empty()) {
    return std::vector<const EntryRecord*>(entries.size(), nullptr);
  }
  std::vector<EntryAsked> asked;
  for (size_t e = 0; e < entries.size(); ++e) {
    asked.push_back({keys[e], entries[e].Path});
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
  std::vector<Result<FileInfo>> info = env.StatEach(ask);
  StatCache places(env);
  ParseLookNow now{
      [&](size_t i) -> std::optional<FileInfo> {
        const Result<FileInfo>& r = info[at_query[i]];
        if (!r.ok()) return std::nullopt;
        return r.value();
      },
      [&](size_t i) -> std::optional<std::string> {
        Result<std::string> md5 = env.MD5File(records.files[i].path);
        if (!md5.ok()) return std::nullopt;
        return md5.value();
      },
      [&](const std::string& p) { return places.Exists(p); }};
  return ReusableParses(records, asked, include_dirs, cwd, now);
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

}  // namespace quaven
