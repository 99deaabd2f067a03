#include "plan/batches.h"

#include <algorithm>
#include <set>

#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

// What the rules need of a unit.
struct Facts {
  std::string input;  // as protoc is given it
  std::string name;   // the name protoc gives it under its own list
  std::string lead;   // its own first directory; empty: the tail alone
  // Every file its compile reads, by name: absolute path, "" built in.
  std::vector<std::pair<std::string, std::string>> files;
};

Facts FactsOf(const CompileUnit& unit, size_t tail) {
  Facts f;
  f.input = unit.call.inputs.empty() ? "" : unit.call.inputs[0];
  if (unit.shared) {
    f.name = unit.schema;
    if (unit.call.proto_path.size() > tail) f.lead = unit.call.proto_path[0];
  } else {
    f.name = path::Base(unit.schema);
    f.lead = path::Dir(unit.schema);
  }
  for (const std::vector<std::string>& in : unit.inputs) {
    const bool own = !unit.shared && in[0] == unit.schema;
    f.files.emplace_back(own ? f.name : in[0],
                         in[1] == kBuiltInSchema ? "" : in[1]);
  }
  return f;
}

}  // namespace

BatchGroup::BatchGroup(const CompilePlan& plan, const BatchOptions& options)
    : plan_(plan), options_(options), list_(options.tail) {}

std::optional<std::string> BatchGroup::Add(size_t unit) {
  const Facts f = FactsOf(plan_.units[unit], options_.tail.size());
  auto file_at = [&](const std::vector<std::string>& list,
                     std::optional<size_t> at, const std::string& name) {
    if (!at) return std::string();
    const std::string p = OnProtocPath(list[*at], name);
    return path::Clean(path::IsAbs(p) ? p : path::Join({options_.cwd, p}));
  };
  std::vector<std::string> list = list_;
  const size_t pos = leads_.size();
  const bool new_lead =
      !f.lead.empty() &&
      std::find(leads_.begin(), leads_.end(), f.lead) == leads_.end();
  if (new_lead) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), f.lead);
    // What the group reads through a later directory, or built in, would
    // come from the new one if it holds that name too; an input that it
    // holds would be named after it.
    for (const auto& [name, at] : at_) {
      if ((!at || *at >= pos) && options_.exists(OnProtocPath(f.lead, name))) {
        return Quote(name) + " would be read from " +
               QuoteIfNeeded(file_at(list, pos, name));
      }
    }
    // Entries' inputs map through their own directories, which come
    // first; an imported schema given by its path maps through the tail.
    for (const auto& [name, u] : input_of_) {
      const CompileUnit& other = plan_.units[u];
      const std::string& in = other.call.inputs[0];
      if (other.shared && MapsThrough(f.lead, in) && options_.exists(in)) {
        return "protoc would name its input " + QuoteIfNeeded(in) + " after " +
               QuoteIfNeeded(f.lead);
      }
    }
  }
  Result<std::string> name = ProtocName(f.input, list, options_.exists);
  if (!name.ok()) return name.err().text();
  if (name.value() != f.name) {
    return "protoc would name " + QuoteIfNeeded(f.input) + " " +
           Quote(name.value()) + ", not " + Quote(f.name);
  }
  if (input_of_.count(f.name) != 0) return "a second input " + Quote(f.name);
  std::map<std::string, std::optional<size_t>> found;
  for (const auto& [n, file] : f.files) {
    const std::optional<size_t> at = ProtocFind(n, list, options_.exists);
    if (file_at(list, at, n) != file) {
      return Quote(n) + " would be read from " +
             QuoteIfNeeded(at ? file_at(list, at, n) : "protoc's own copy");
    }
    auto by_name = file_of_.find(n);
    if (by_name != file_of_.end() && by_name->second != file) {
      return Quote(n) + " names two files";
    }
    if (!file.empty()) {
      auto by_file = name_of_.find(file);
      if (by_file != name_of_.end() && by_file->second != n) {
        return QuoteIfNeeded(file) + " under two names, " +
               Quote(by_file->second) + " and " + Quote(n);
      }
    }
    found[n] = at;
  }
  // It fits: take it in.
  if (new_lead) {
    leads_.push_back(f.lead);
    for (auto& [n, at] : at_) {
      if (at && *at >= pos) ++*at;
    }
  }
  list_ = std::move(list);
  for (const auto& [n, file] : f.files) {
    file_of_[n] = file;
    if (!file.empty()) name_of_[file] = n;
    at_[n] = found[n];
  }
  input_of_[f.name] = unit;
  units_.push_back(unit);
  return std::nullopt;
}

std::vector<Batch> PlanBatches(const CompilePlan& plan,
                               const std::vector<size_t>& todo,
                               const BatchOptions& options) {
  std::vector<BatchGroup> groups;
  std::vector<Batch> alone;
  for (size_t u : todo) {
    bool placed = false;
    for (BatchGroup& g : groups) {
      if (!g.Add(u)) {
        placed = true;
        break;
      }
    }
    if (placed) continue;
    groups.emplace_back(plan, options);
    // A unit that can't even start a group of its own (the rules can't
    // tell) runs as it always did.
    if (groups.back().Add(u)) {
      groups.pop_back();
      alone.push_back(Batch{plan.units[u].call.proto_path, {u}});
    }
  }
  // Runs per group: one each, then more for the heaviest per run while
  // jobs are left.
  std::vector<uint64_t> weight(groups.size(), 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t u : groups[g].units()) weight[g] += options.weight(u);
  }
  std::vector<size_t> runs(groups.size(), 1);
  size_t total = groups.size() + alone.size();
  const size_t jobs = options.jobs < 1 ? 1 : static_cast<size_t>(options.jobs);
  while (total < jobs) {
    size_t best = groups.size();
    for (size_t g = 0; g < groups.size(); ++g) {
      if (runs[g] >= groups[g].units().size()) continue;
      if (best == groups.size() ||
          weight[g] * runs[best] > weight[best] * runs[g]) {
        best = g;
      }
    }
    if (best == groups.size()) break;
    ++runs[best];
    ++total;
  }
  std::vector<Batch> batches;
  for (size_t g = 0; g < groups.size(); ++g) {
    // Heaviest first, each to the lightest run so far.
    std::vector<size_t> units = groups[g].units();
    std::stable_sort(units.begin(), units.end(), [&](size_t a, size_t b) {
      return options.weight(a) > options.weight(b);
    });
    std::vector<Batch> split(runs[g], Batch{groups[g].proto_path(), {}});
    std::vector<uint64_t> load(runs[g], 0);
    for (size_t u : units) {
      const size_t k = static_cast<size_t>(
          std::min_element(load.begin(), load.end()) - load.begin());
      split[k].units.push_back(u);
      load[k] += options.weight(u);
    }
    for (Batch& b : split) {
      // Imports before what imports them: a unit's inputs hold those of
      // every unit it imports, so fewer inputs first; turn order among
      // equals.
      std::sort(b.units.begin(), b.units.end(), [&](size_t x, size_t y) {
        const size_t nx = plan.units[x].inputs.size();
        const size_t ny = plan.units[y].inputs.size();
        return nx != ny ? nx < ny : x < y;
      });
      batches.push_back(std::move(b));
    }
  }
  for (Batch& b : alone) batches.push_back(std::move(b));
  return batches;
}

std::vector<std::string> LineNames(const CompileUnit& unit) {
  const std::string name = unit.shared ? unit.schema : path::Base(unit.schema);
  std::vector<std::string> out = {name};
  for (const std::string& in : unit.call.inputs) {
    if (in != name) out.push_back(in);
  }
  return out;
}

std::optional<std::vector<std::vector<OutputChunk>>> SplitOutput(
    const std::vector<OutputChunk>& output,
    const std::vector<std::vector<std::string>>& names) {
  std::vector<std::vector<OutputChunk>> shares(names.size());
  auto owner = [&](std::string_view line) -> std::optional<size_t> {
    for (size_t k = 0; k < names.size(); ++k) {
      for (const std::string& n : names[k]) {
        if (line.size() > n.size() && line.starts_with(n) &&
            line[n.size()] == ':') {
          return k;
        }
      }
    }
    return std::nullopt;
  };
  // Lines may come in pieces; each stream's unfinished line waits for
  // the rest.
  std::string pending[2];
  auto give = [&](bool is_err, std::string line) -> bool {
    std::optional<size_t> k = owner(line);
    if (!k) return false;
    std::vector<OutputChunk>& share = shares[*k];
    if (share.empty() || share.back().is_err != is_err) {
      share.push_back(OutputChunk{is_err, std::string()});
    }
    share.back().bytes += line;
    return true;
  };
  for (const OutputChunk& c : output) {
    std::string& rest = pending[c.is_err ? 1 : 0];
    rest += c.bytes;
    size_t start = 0;
    for (size_t nl; (nl = rest.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      if (!give(c.is_err, rest.substr(start, nl + 1 - start))) {
        return std::nullopt;
      }
    }
    rest.erase(0, start);
  }
  for (int s = 0; s < 2; ++s) {
    if (!pending[s].empty() && !give(s == 1, pending[s])) return std::nullopt;
  }
  return shares;
}

std::optional<std::vector<std::vector<OutputChunk>>> BatchStands(
    const CompilePlan& plan, const Batch& batch, bool ran_whole,
    const std::vector<std::string>& files,
    const std::vector<OutputChunk>& output) {
  if (!ran_whole) return std::nullopt;
  for (const std::string& f : files) {
    if (!OwnerOf(plan, batch.units, f, /*strict=*/true)) return std::nullopt;
  }
  std::vector<std::vector<std::string>> names;
  for (size_t u : batch.units) names.push_back(LineNames(plan.units[u]));
  return SplitOutput(output, names);
}

std::vector<bool> StepsShownByBatches(
    const std::vector<std::vector<size_t>>& todo,
    const std::map<size_t, std::vector<OutputChunk>>& batch_lines) {
  std::vector<bool> shown(todo.size(), false);
  for (size_t i = 0; i < todo.size(); ++i) {
    if (todo[i].empty()) continue;
    bool ok = true;
    for (size_t u : todo[i]) {
      auto it = batch_lines.find(u);
      if (it == batch_lines.end()) {
        ok = false;
        break;
      }
      if (todo[i].size() > 1 && !it->second.empty()) ok = false;
      size_t count = 0;
      for (const OutputChunk& line : it->second) {
        count += std::count(line.bytes.begin(), line.bytes.end(), '\n');
      }
      if (count > 1) ok = false;
    }
    shown[i] = ok;
  }
  return shown;
}

std::vector<size_t> OwnRunSteps(const CompilePlan& plan,
                                const std::vector<std::vector<size_t>>& todo) {
  std::vector<size_t> own;
  for (size_t i = 0; i < todo.size(); ++i) {
    bool alone = false;
    for (size_t u : todo[i]) {
      const size_t lines = plan.units[u].warnings;
      if (lines > 1 || (lines > 0 && todo[i].size() > 1)) alone = true;
    }
    if (alone) own.push_back(i);
  }
  return own;
}

}  // namespace quaven
