#include "plan/compile_plan.h"

#include <algorithm>
#include <set>
#include <utility>

#include "emit/js_text.h"
#include "input/builtin_schemas.h"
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
      if (IsWellKnownSchema(dep) || e.files.count(dep) == 0) continue;
      if (seen.insert(dep).second) todo.push_back(dep);
    }
  }
  return seen;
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
    out[name] = {name, s.path.empty() ? "(built in)" : s.path, s.md5};
    for (const std::string& dep : s.imports) todo.push_back(dep);
  }
  std::vector<std::vector<std::string>> list;
  for (auto& [name, fields] : out) list.push_back(std::move(fields));
  return list;
}

constexpr const char* kForwarderHead =
    "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n";

// A module at `at` that is the module at `target`.
Forwarder Forward(const std::string& at, const std::string& target) {
  Result<std::string> rel = path::Rel(path::Dir(at), target);
  std::string request = js::RelativeRequest(rel.ok() ? rel.value() : target);
  std::string content = kForwarderHead;
  if (at.ends_with(".d.ts")) {
    request.resize(request.size() - std::string_view(".d.ts").size());
    content += "export * from \"" + js::EscapeString(request, '"') + "\";\n";
  } else {
    content +=
        "module.exports = require(\"" + js::EscapeString(request, '"') +
        "\");\n";
  }
  return Forwarder{at, std::move(content)};
}

class Planner {
 public:
  Planner(const std::vector<PlanEntry>& entries, const PlanOptions& options)
      : entries_(entries),
        options_(options),
        shared_root_(names::SharedRoot(options.lib_root)) {}

  Result<CompilePlan> Run() {
    if (Error err = ResolveNames()) return err;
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

  // One import name, one file, across the whole run.
  Error ResolveNames() {
    for (size_t e = 0; e < entries_.size(); ++e) {
      const PlanEntry& entry = entries_[e];
      closures_.push_back(Closure(entry, entry.schema_path));
      entry_of_path_.emplace(entry.schema_path, e);
      for (const std::string& name : closures_.back()) {
        const std::string& p = entry.files.at(name).path;
        auto [it, added] = first_.emplace(name, e);
        const std::string& other = entries_[it->second].files.at(name).path;
        if (!added && other != p) {
          return Error("import " + Quote(name) + " names two files: " +
                       QuoteIfNeeded(other) + " (for " +
                       QuoteIfNeeded(entries_[it->second].schema_path) +
                       ") and " + QuoteIfNeeded(p) + " (for " +
                       QuoteIfNeeded(entry.schema_path) +
                       "); a schema imported by several is compiled once, "
                       "so its name must mean one file");
        }
      }
    }
    for (const auto& [name, e] : first_) {
      const std::string& p = entries_[e].files.at(name).path;
      auto home = entry_of_path_.find(p);
      if (home != entry_of_path_.end()) {
        homes_[name] = Home{entries_[home->second].lib_dir, path::Base(p)};
      } else {
        homes_[name] = Home{shared_root_, name};
      }
    }
    return Error();
  }

  // A path of the tree as messages show it: lib/a/b.
  std::string Shown(const std::string& p) const {
    Result<std::string> rel = path::Rel(path::Dir(options_.lib_root), p);
    return rel.ok() ? rel.value() : p;
  }

  void AddForwarders(CompileUnit& unit, const std::set<std::string>& imports,
                     const std::string& root) {
    for (const std::string& name : imports) {
      const Home& home = homes_.at(name);
      const auto here = names::CompilerOutputs(name);
      const auto there = names::CompilerOutputs(home.name);
      for (size_t k = 0; k < here.size(); ++k) {
        const std::string at = path::Join({root, here[k]});
        const std::string target = path::Join({home.dir, there[k]});
        if (at != target) unit.forwarders.push_back(Forward(at, target));
      }
    }
  }

  Error PlanEntryTurn(size_t e) {
    const PlanEntry& entry = entries_[e];
    // The imports this entry is the first to need, compiled in its turn,
    // one step per search list.
    std::vector<std::vector<std::string>> paths;
    for (const std::string& name : closures_[e]) {
      if (first_.at(name) != e || homes_.at(name).dir != shared_root_) {
        continue;
      }
      Result<CompileUnit> unit = SharedUnit(e, name);
      if (!unit.ok()) return unit.err();
      const std::vector<std::string>& pp = unit.value().call.proto_path;
      size_t step = std::find(paths.begin(), paths.end(), pp) - paths.begin();
      if (step == paths.size()) {
        paths.push_back(pp);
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
    AddForwarders(unit, closures_[e], entry.lib_dir);
    const std::string who =
        "library " + Quote(Shown(entry.lib_dir)) + " (schema " +
        QuoteIfNeeded(entry.schema_path) + ")";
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

  Result<CompileUnit> SharedUnit(size_t e, const std::string& name) {
    const PlanEntry& entry = entries_[e];
    CompileUnit unit;
    unit.key = "shared/" + name;
    unit.shared = true;
    unit.entry = e;
    unit.schema = name;
    unit.call.out_dir = shared_root_;
    unit.inputs = Inputs(entry, name);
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
    AddForwarders(unit, Closure(entry, name), shared_root_);
    for (const std::string& out : unit.outputs) {
      if (Error err = Add(path::Join({shared_root_, out}),
                          "import " + Quote(name))) {
        return err;
      }
    }
    for (const Forwarder& f : unit.forwarders) {
      if (Error err = Add(f.path, "the shared modules")) return err;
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
                 it->second +
                 " and " + who);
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
  std::map<std::string, size_t> first_;  // import name -> first entry
  std::map<std::string, Home> homes_;
  std::set<std::string> unit_keys_;
};

}  // namespace

Result<CompilePlan> PlanCompiles(const std::vector<PlanEntry>& entries,
                                 const PlanOptions& options) {
  return Planner(entries, options).Run();
}

}  // namespace quaven
