#include "plan/compile_plan.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "plan/output_names.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

// The schemas an entry imports, directly or not, that are compiled (every
// one but the well-known ones, whose imports are not followed either).
std::set<std::string> Closure(const PlanEntry& e, const std::string& from) {
  std::set<std::string> seen;
  std::vector<std::string> todo = {from};
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    auto it = e.files.find(name);
    if (it == e.files.end()) continue;
    for (const std::string& dep : it->second.imports) {
      // Every import of a parse is one of its files; the check keeps the
      // planner total even if one were not.
      if (names::IsWellKnownSchema(dep) || e.files.count(dep) == 0) continue;
      if (seen.insert(dep).second) todo.push_back(dep);
    }
  }
  return seen;
}

// The schemas whose modules the compiled modules of `from` require: its
// imports, and what they import publicly (their names are visible through
// them), without the well-known ones.
std::set<std::string> Required(const PlanEntry& e, const std::string& from) {
  std::set<std::string> out;
  auto it = e.files.find(from);
  if (it == e.files.end()) return out;
  std::vector<std::string> todo = it->second.imports;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (names::IsWellKnownSchema(name) || e.files.count(name) == 0) continue;
    if (!out.insert(name).second) continue;
    const PlanSchema& s = e.files.at(name);
    todo.insert(todo.end(), s.public_imports.begin(), s.public_imports.end());
  }
  return out;
}

// The inputs of a compile of `from`: it and everything it imports, the
// well-known schemas included (their text is read from somewhere too).
std::vector<std::vector<std::string>> Inputs(const PlanEntry& e,
                                             const std::string& from) {
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string> todo = {from};
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    auto it = e.files.find(name);
    if (it == e.files.end() || out.count(name) != 0) continue;
    const PlanSchema& s = it->second;
    out[name] = {name, s.path.empty() ? std::string(kBuiltInSchema) : s.path,
                 s.md5};
    for (const std::string& dep : s.imports) todo.push_back(dep);
  }
  std::vector<std::vector<std::string>> list;
  for (auto& [name, fields] : out) list.push_back(std::move(fields));
  return list;
}

class Planner {
 public:
  Planner(const std::vector<PlanEntry>& entries, const PlanOptions& options)
      : entries_(entries),
        options_(options),
        shared_root_(names::SharedRoot(options.lib_root)) {}

  Result<CompilePlan> Run() {
    ResolveNames();
    plan_.turns.resize(entries_.size());
    for (size_t e = 0; e < entries_.size(); ++e) {
      if (Error err = PlanEntryTurn(e)) return err;
    }
    if (Error err = CheckClashes()) return err;
    return std::move(plan_);
  }

 private:
  // Where the modules of a compiled import live.
  struct Home {
    std::string dir;   // output directory of the compile that writes it
    std::string name;  // the name it is compiled under there
  };

  const std::string& FileOf(size_t e, const std::string& name) const {
    return entries_[e].files.at(name).path;
  }

  // The shared root holds, per import name, the file that name means to
  // the first entry importing it. An entry whose name means another file,
  // or whose file of that name imports (directly or not) another file than
  // the shared copy does, gets a copy in its own library.
  void ResolveNames() {
    for (size_t e = 0; e < entries_.size(); ++e) {
      const PlanEntry& entry = entries_[e];
      closures_.push_back(Closure(entry, entry.schema_path));
      entry_of_path_.emplace(entry.schema_path, e);
      for (const std::string& name : closures_.back()) {
        first_file_.emplace(name, FileOf(e, name));
      }
    }
  }

  // True when `name` and everything it imports mean to entry `e` the files
  // the shared root holds.
  bool Shareable(size_t e, const std::string& name) const {
    if (FileOf(e, name) != first_file_.at(name)) return false;
    for (const std::string& dep : Closure(entries_[e], name)) {
      if (FileOf(e, dep) != first_file_.at(dep)) return false;
    }
    return true;
  }

  Home HomeOf(size_t e, const std::string& name) const {
    const std::string& p = FileOf(e, name);
    auto entry = entry_of_path_.find(p);
    if (entry != entry_of_path_.end()) {
      return Home{entries_[entry->second].lib_dir, path::Base(p)};
    }
    if (Shareable(e, name)) return Home{shared_root_, name};
    return Home{entries_[e].lib_dir, name};
  }

  // A path of the tree as messages show it: lib/a/b.
  std::string Shown(const std::string& p) const {
    Result<std::string> rel = path::Rel(path::Dir(options_.lib_root), p);
    return rel.ok() ? rel.value() : p;
  }

  // Forwarding modules in `root` for the schemas that modules compiled
  // there require (`e`'s view of them), where those are compiled
  // elsewhere: the message modules and their declarations. Nothing
  // requires another schema's service modules.
  void AddForwarders(CompileUnit& unit, size_t e,
                     const std::set<std::string>& required,
                     const std::string& root) {
    for (const std::string& name : required) {
      const Home home = HomeOf(e, name);
      const auto here = names::CompilerOutputs(name);
      const auto there = names::CompilerOutputs(home.name);
      for (size_t k = 0; k < here.size(); ++k) {
        if (here[k].find("_pb_service.") != std::string::npos) continue;
        const std::string at = path::Join({root, here[k]});
        const std::string target = path::Join({home.dir, there[k]});
        if (at != target) unit.forwarders.push_back(Forwarder{at, target});
      }
    }
  }

  Error PlanEntryTurn(size_t e) {
    const PlanEntry& entry = entries_[e];
    // The imports this entry is the first to need, compiled in its turn,
    // one step per output directory and search list.
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    for (const std::string& name : closures_[e]) {
      const Home home = HomeOf(e, name);
      const bool shared = home.dir == shared_root_;
      if (!shared && home.dir != entry.lib_dir) continue;  // an entry's own
      const std::string key =
          shared ? "shared/" + name
                 : "copy/" + Relative(entry.lib_dir) + "//" + name;
      if (!unit_keys_.insert(key).second) continue;
      Result<CompileUnit> unit = ImportUnit(e, name, key, home.dir);
      if (!unit.ok()) return unit.err();
      std::pair call{unit.value().call.out_dir, unit.value().call.proto_path};
      size_t step = std::find(calls.begin(), calls.end(), call) - calls.begin();
      if (step == calls.size()) {
        calls.push_back(std::move(call));
        plan_.turns[e].emplace_back();
      }
      plan_.turns[e][step].push_back(plan_.units.size());
      plan_.units.push_back(std::move(unit.value()));
    }
    const std::string key = "lib/" + Relative(entry.lib_dir);
    if (!unit_keys_.insert(key).second) return Error();
    CompileUnit unit;
    unit.key = key;
    unit.entry = e;
    unit.schema = entry.schema_path;
    unit.call.out_dir = entry.lib_dir;
    unit.call.proto_path = {path::Dir(entry.schema_path)};
    if (!closures_[e].empty()) {
      unit.call.proto_path.insert(unit.call.proto_path.end(),
                                  options_.includes.begin(),
                                  options_.includes.end());
      unit.call.proto_path.push_back(".");
    }
    unit.call.inputs = {entry.schema_path};
    const std::string own = path::Base(entry.schema_path);
    for (const std::string& out : names::CompilerOutputs(own)) {
      unit.outputs.push_back(out);
    }
    unit.inputs = Inputs(entry, entry.schema_path);
    unit.warnings = entry.files.at(entry.schema_path).unused_imports;
    unit.proto3_optional = entry.files.at(entry.schema_path).proto3_optional;
    AddForwarders(unit, e, Required(entry, entry.schema_path), entry.lib_dir);
    const std::string who = "library " + Quote(Shown(entry.lib_dir)) +
                            " (schema " + QuoteIfNeeded(entry.schema_path) +
                            ")";
    for (const std::string& out : unit.outputs) {
      if (Error err = Add(path::Join({unit.call.out_dir, out}), who)) {
        return err;
      }
    }
    for (const Forwarder& f : unit.forwarders) {
      if (Error err = Add(f.path, who)) return err;
    }
    if (Error err = Add(names::IndexJs(entry.lib_dir), who)) return err;
    if (Error err = Add(names::IndexDts(entry.lib_dir), who)) return err;
    plan_.turns[e].push_back({plan_.units.size()});
    plan_.units.push_back(std::move(unit));
    return Error();
  }

  // An imported schema compiled by its name into `dir`: the shared root,
  // or entry `e`'s library for a copy of its own.
  Result<CompileUnit> ImportUnit(size_t e, const std::string& name,
                                 const std::string& key,
                                 const std::string& dir) {
    const PlanEntry& entry = entries_[e];
    const bool shared = dir == shared_root_;
    CompileUnit unit;
    unit.key = key;
    unit.shared = true;
    unit.entry = e;
    unit.schema = name;
    unit.call.out_dir = dir;
    unit.inputs = Inputs(entry, name);
    unit.warnings = entry.files.at(name).unused_imports;
    unit.proto3_optional = entry.files.at(name).proto3_optional;
    // The schema's directory comes first only when the entry's parse found
    // one of these files there; else the call is the same for every entry.
    bool from_schema_dir = false;
    for (const std::vector<std::string>& in : unit.inputs) {
      const PlanSchema& s = entry.files.at(in[0]);
      if (!s.path.empty() && s.found_in == 0) from_schema_dir = true;
    }
    if (from_schema_dir) {
      unit.call.proto_path.push_back(path::Dir(entry.schema_path));
    }
    unit.call.proto_path.insert(unit.call.proto_path.end(),
                                options_.includes.begin(),
                                options_.includes.end());
    unit.call.proto_path.push_back(".");
    const size_t found = entry.files.at(name).found_in;
    const size_t index = from_schema_dir ? found : found - 1;
    Result<std::string> input =
        ProtocInput(name, index, unit.call.proto_path, options_.exists_here);
    if (!input.ok()) return input.err();
    unit.call.inputs = {input.value()};
    for (const std::string& out : names::CompilerOutputs(name)) {
      unit.outputs.push_back(out);
    }
    AddForwarders(unit, e, Required(entry, name), dir);
    const std::string who = shared ? "import " + Quote(name)
                                   : "library " + Quote(Shown(entry.lib_dir)) +
                                         " (schema " +
                                         QuoteIfNeeded(entry.schema_path) + ")";
    for (const std::string& out : unit.outputs) {
      if (Error err = Add(path::Join({dir, out}), who)) return err;
    }
    for (const Forwarder& f : unit.forwarders) {
      if (Error err = Add(f.path, shared ? "the shared modules" : who)) {
        return err;
      }
    }
    return unit;
  }

  std::string Relative(const std::string& p) const {
    Result<std::string> rel = path::Rel(options_.lib_root, p);
    return rel.ok() ? rel.value() : p;
  }

  // Records that `who` writes `file`; the same file from two writers is a
  // clash, unless both are one and the same.
  Error Add(const std::string& file, const std::string& who) {
    auto [it, added] = plan_.files.emplace(file, who);
    if (added || it->second == who) return Error();
    return Error("two outputs at " + QuoteIfNeeded(Shown(file)) + ": " +
                 it->second + " and " + who);
  }

  Error CheckClashes() {
    const std::string& root = options_.lib_root;
    for (auto [file, who] :
         {std::pair{names::RegistryJs(root), "the registry"},
          std::pair{names::RegistryDts(root), "the registry"},
          std::pair{names::PackageJson(root), "the tree's package.json"},
          std::pair{names::StateFile(root), "the remembered state"}}) {
      if (Error err = Add(file, who)) return err;
    }
    // A file can't be a directory of another.
    for (const auto& [file, who] : plan_.files) {
      for (std::string dir = path::Dir(file);
           dir.size() > root.size() && dir.starts_with(root);
           dir = path::Dir(dir)) {
        auto it = plan_.files.find(dir);
        if (it != plan_.files.end()) {
          return Error("two outputs at " + QuoteIfNeeded(Shown(dir)) + ": " +
                       it->second + " (a file) and " + who +
                       " (a directory, for " + QuoteIfNeeded(Shown(file)) +
                       ")");
        }
      }
    }
    return Error();
  }

  const std::vector<PlanEntry>& entries_;
  const PlanOptions& options_;
  const std::string shared_root_;
  CompilePlan plan_;
  std::vector<std::set<std::string>> closures_;
  std::map<std::string, size_t> entry_of_path_;
  std::map<std::string, std::string> first_file_;  // import name -> file
  std::set<std::string> unit_keys_;
};

}  // namespace

Result<CompilePlan> PlanCompiles(const std::vector<PlanEntry>& entries,
                                 const PlanOptions& options) {
  return Planner(entries, options).Run();
}

std::vector<PlanStep> FlatSteps(const CompilePlan& plan) {
  std::vector<PlanStep> steps;
  for (size_t e = 0; e < plan.turns.size(); ++e) {
    const std::vector<CompileStep>& turn = plan.turns[e];
    if (turn.empty()) {
      steps.push_back(PlanStep{e, {}, true, true});
      continue;
    }
    for (size_t k = 0; k < turn.size(); ++k) {
      steps.push_back(PlanStep{e, turn[k], k == 0, k + 1 == turn.size()});
    }
  }
  return steps;
}

ProtocCall CallFor(const CompilePlan& plan, const std::vector<size_t>& units,
                   const std::vector<std::string>& proto_path,
                   const std::string& out_dir) {
  ProtocCall call{out_dir, proto_path, {}};
  for (size_t u : units) {
    const std::vector<std::string>& in = plan.units[u].call.inputs;
    call.inputs.insert(call.inputs.end(), in.begin(), in.end());
  }
  return call;
}

std::optional<size_t> OwnerOf(const CompilePlan& plan,
                              const std::vector<size_t>& units,
                              const std::string& file, bool strict) {
  for (size_t u : units) {
    const std::vector<std::string>& outs = plan.units[u].outputs;
    if (std::find(outs.begin(), outs.end(), file) != outs.end()) return u;
  }
  if (strict || units.empty()) return std::nullopt;
  return units[0];
}

std::vector<std::optional<size_t>> OwnersOf(
    const CompilePlan& plan, const std::vector<size_t>& units,
    const std::vector<std::string>& files, bool strict) {
  std::unordered_map<std::string_view, size_t> owner;
  for (size_t u : units) {
    for (const std::string& out : plan.units[u].outputs) owner.emplace(out, u);
  }
  std::vector<std::optional<size_t>> out;
  out.reserve(files.size());
  for (const std::string& f : files) {
    auto it = owner.find(f);
    if (it != owner.end()) {
      out.emplace_back(it->second);
    } else if (strict || units.empty()) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(units[0]);
    }
  }
  return out;
}

}  // namespace quaven
