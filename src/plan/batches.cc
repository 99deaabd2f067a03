#include "plan/batches.h"

#include <algorithm>
#include <limits>
#include <set>

#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

// A protoc run's own cost in weight (schema bytes): protoc and its
// plugin start, with a service's usual imports, in about the time they
// compile 512 KiB of schemas.
constexpr uint64_t kRunWeight = 512 * 1024;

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

// The first component of a relative name; empty when the name may lead
// out of or above a directory (absolute, ".", ".."), so that no listing
// can rule a directory out.
std::string FirstOf(const std::string& name) {
  if (path::IsAbs(name)) return std::string();
  const std::string first = name.substr(0, name.find('/'));
  if (first.empty() || first == "." || first == "..") return std::string();
  return first;
}

}  // namespace

struct BatchGroup::Probe {
  const std::string* lead = nullptr;  // a lead not yet in the group
  const std::set<std::string>* listing = nullptr;
  bool MayHold(const std::string& first) const {
    return lead != nullptr &&
           (listing == nullptr || first.empty() || listing->count(first) != 0);
  }
};

BatchGroup::BatchGroup(const CompilePlan& plan, const BatchOptions& options)
    : plan_(plan), options_(options) {}

std::vector<std::string> BatchGroup::proto_path() const {
  std::vector<std::string> list = leads_;
  list.insert(list.end(), options_.tail.begin(), options_.tail.end());
  return list;
}

std::vector<std::string> BatchGroup::proto_path_of(
    const std::vector<size_t>& units) const {
  std::vector<bool> used(leads_.size(), false);
  for (size_t u : units) {
    auto it = leads_of_.find(u);
    if (it == leads_of_.end()) continue;
    for (size_t i : it->second) used[i] = true;
  }
  std::vector<std::string> list;
  for (size_t i = 0; i < leads_.size(); ++i) {
    if (used[i]) list.push_back(leads_[i]);
  }
  list.insert(list.end(), options_.tail.begin(), options_.tail.end());
  return list;
}

std::vector<size_t> BatchGroup::Candidates(const std::string& name) const {
  const std::string first = FirstOf(name);
  if (first.empty() || !options_.list) {
    std::vector<size_t> all(leads_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  std::vector<size_t> out = unlisted_;
  if (auto it = leads_holding_.find(first); it != leads_holding_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
    std::sort(out.begin(), out.end());
  }
  return out;
}

const std::string& BatchGroup::DirOf(Where at, const Probe& extra) const {
  if (at.kind == Where::kTail) return options_.tail[at.i];
  return at.i < leads_.size() ? leads_[at.i] : *extra.lead;
}

std::string BatchGroup::FileAt(Where at, const std::string& name,
                               const Probe& extra) const {
  if (at.kind == Where::kNone) return std::string();
  const std::string p = OnProtocPath(DirOf(at, extra), name);
  return path::Clean(path::IsAbs(p) ? p : path::Join({options_.cwd, p}));
}

BatchGroup::Where BatchGroup::Find(const std::string& name,
                                   const Probe& extra) const {
  for (size_t i : Candidates(name)) {
    if (options_.exists(OnProtocPath(leads_[i], name))) {
      return Where{Where::kLead, i};
    }
  }
  if (extra.MayHold(options_.list ? FirstOf(name) : std::string()) &&
      options_.exists(OnProtocPath(*extra.lead, name))) {
    return Where{Where::kLead, leads_.size()};
  }
  for (size_t i = 0; i < options_.tail.size(); ++i) {
    if (options_.exists(OnProtocPath(options_.tail[i], name))) {
      return Where{Where::kTail, i};
    }
  }
  return Where{};
}

std::optional<std::string> BatchGroup::Add(size_t unit) {
  const CompileUnit& cu = plan_.units[unit];
  const Facts f = FactsOf(cu, options_.tail.size());
  Probe extra;
  const bool new_lead = !f.lead.empty() && lead_at_.count(f.lead) == 0;
  if (new_lead) {
    extra.lead = &f.lead;
    if (options_.list) extra.listing = options_.list(f.lead);
    // What the group reads through the tail, or built in, would come from
    // the new lead if it holds that name too; an input that it holds would
    // be named after it. Only names whose first component it holds can be.
    std::optional<std::string> taken;
    auto try_name = [&](const std::string& name) {
      if ((!taken || name < *taken) &&
          options_.exists(OnProtocPath(f.lead, name))) {
        taken = name;
      }
    };
    if (extra.listing != nullptr && options_.list) {
      for (const std::string& first : *extra.listing) {
        auto it = outer_by_first_.find(first);
        if (it == outer_by_first_.end()) continue;
        for (const std::string& name : it->second) try_name(name);
      }
    }
    if (extra.listing == nullptr || !options_.list) {
      for (const auto& [first, names] : outer_by_first_) {
        for (const std::string& name : names) try_name(name);
      }
    } else if (auto it = outer_by_first_.find(""); it != outer_by_first_.end()) {
      for (const std::string& name : it->second) try_name(name);
    }
    if (taken) {
      return Quote(*taken) + " would be read from " +
             QuoteIfNeeded(
                 FileAt(Where{Where::kLead, leads_.size()}, *taken, extra));
    }
    // Entries' inputs map through their own directories, which come
    // first; an imported schema given by its path maps through the tail.
    std::optional<std::pair<std::string, std::string>> renamed;  // name, in
    auto try_input = [&](const std::string& in,
                         const std::set<std::string>& names) {
      if (!MapsThrough(f.lead, in) || !options_.exists(in)) return;
      if (!renamed || *names.begin() < renamed->first) {
        renamed.emplace(*names.begin(), in);
      }
    };
    if (f.lead == "." || f.lead == "/") {
      for (const auto& [in, names] : path_inputs_) try_input(in, names);
    } else {
      const std::string below = f.lead + "/";
      for (auto it = path_inputs_.lower_bound(below);
           it != path_inputs_.end() && it->first.starts_with(below); ++it) {
        try_input(it->first, it->second);
      }
    }
    if (renamed) {
      return "protoc would name its input " + QuoteIfNeeded(renamed->second) +
             " after " + QuoteIfNeeded(f.lead);
    }
  }
  // The name protoc gives the input: after the first directory it lies in
  // (its own lead, one above it, or the tail), refused as shadowed when an
  // earlier one holds that name too.
  std::vector<size_t> used;  // the leads this unit's run needs
  if (!f.lead.empty()) {
    used.push_back(new_lead ? leads_.size() : lead_at_.at(f.lead));
  }
  const std::string& in = f.input;
  std::string name = in;
  if (options_.exists(in)) {
    std::optional<Where> through;
    std::string dir;
    // The directories above the input, nearest first; the earliest lead.
    for (std::string d = path::Dir(in);; d = path::Dir(d)) {
      const bool is_new = new_lead && d == f.lead;
      auto it = lead_at_.find(d);
      if ((it != lead_at_.end() || is_new) && MapsThrough(d, in)) {
        const size_t i = is_new ? leads_.size() : it->second;
        if (!through || i < through->i) through = Where{Where::kLead, i};
      }
      const std::string up = path::Dir(d);
      if (up == d) break;
    }
    if (!through) {
      for (size_t i = 0; i < options_.tail.size(); ++i) {
        if (MapsThrough(options_.tail[i], in)) {
          through = Where{Where::kTail, i};
          break;
        }
      }
    }
    if (through) {
      dir = DirOf(*through, extra);
      name = dir == "." ? in : in.substr(dir == "/" ? 1 : dir.size() + 1);
      // Shadowed by an earlier directory holding that name?
      std::optional<std::string> other;
      for (size_t i : Candidates(name)) {
        if (through->kind == Where::kLead && i >= through->i) break;
        const std::string o = OnProtocPath(leads_[i], name);
        if (options_.exists(o)) {
          other = o;
          break;
        }
      }
      if (!other && through->kind == Where::kTail && new_lead &&
          extra.MayHold(options_.list ? FirstOf(name) : std::string())) {
        const std::string o = OnProtocPath(f.lead, name);
        if (options_.exists(o)) other = o;
      }
      if (!other && through->kind == Where::kTail) {
        for (size_t i = 0; i < through->i; ++i) {
          const std::string o = OnProtocPath(options_.tail[i], name);
          if (options_.exists(o)) {
            other = o;
            break;
          }
        }
      }
      if (other) {
        return QuoteIfNeeded(in) + " is shadowed by " + QuoteIfNeeded(*other);
      }
      if (through->kind == Where::kLead) used.push_back(through->i);
    }
  }
  if (name != f.name) {
    return "protoc would name " + QuoteIfNeeded(f.input) + " " + Quote(name) +
           ", not " + Quote(f.name);
  }
  if (input_of_.count(f.name) != 0) return "a second input " + Quote(f.name);
  std::vector<Where> found;
  found.reserve(f.files.size());
  for (const auto& [n, file] : f.files) {
    const Where at = Find(n, extra);
    const std::string at_file = FileAt(at, n, extra);
    if (at_file != file) {
      return Quote(n) + " would be read from " +
             QuoteIfNeeded(at.kind != Where::kNone ? at_file
                                                   : "protoc's own copy");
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
    if (at.kind == Where::kLead) used.push_back(at.i);
    found.push_back(at);
  }
  // It fits: take it in.
  if (new_lead) {
    const size_t i = leads_.size();
    leads_.push_back(f.lead);
    lead_at_[f.lead] = i;
    if (extra.listing == nullptr) {
      unlisted_.push_back(i);
    } else {
      for (const std::string& first : *extra.listing) {
        leads_holding_[first].push_back(i);
      }
    }
  }
  for (size_t k = 0; k < f.files.size(); ++k) {
    const std::string& n = f.files[k].first;
    const std::string& file = f.files[k].second;
    file_of_[n] = file;
    if (!file.empty()) name_of_[file] = n;
    at_[n] = found[k];
    if (found[k].kind != Where::kLead) {
      outer_by_first_[FirstOf(n)].insert(n);
    } else if (auto it = outer_by_first_.find(FirstOf(n));
               it != outer_by_first_.end()) {
      it->second.erase(n);
    }
  }
  input_of_[f.name] = unit;
  if (cu.shared) path_inputs_[in].insert(f.name);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  leads_of_[unit] = std::move(used);
  units_.push_back(unit);
  return std::nullopt;
}

namespace {

// When runs of these weights, heaviest first each to the least loaded of
// `jobs` cores, end.
uint64_t Makespan(std::vector<uint64_t> runs, size_t jobs) {
  std::sort(runs.begin(), runs.end(), std::greater<>());
  std::vector<uint64_t> load(jobs, 0);  // a min-heap
  for (uint64_t w : runs) {
    std::pop_heap(load.begin(), load.end(), std::greater<>());
    load.back() += w;
    std::push_heap(load.begin(), load.end(), std::greater<>());
  }
  return *std::max_element(load.begin(), load.end());
}

}  // namespace

std::vector<size_t> RunsPerGroup(const std::vector<uint64_t>& weights,
                                 const std::vector<size_t>& sizes,
                                 const std::vector<uint64_t>& others,
                                 int jobs, uint64_t run_cost) {
  std::vector<size_t> runs(weights.size(), 1);
  if (jobs <= 1 || weights.empty()) return runs;
  const size_t cores = static_cast<size_t>(jobs);
  auto per_run = [&](size_t g) { return (weights[g] + runs[g] - 1) / runs[g]; };
  auto end = [&] {
    std::vector<uint64_t> items;
    for (uint64_t w : others) items.push_back(w + run_cost);
    for (size_t g = 0; g < weights.size(); ++g) {
      items.insert(items.end(), runs[g], per_run(g) + run_cost);
    }
    return Makespan(std::move(items), cores);
  };
  std::vector<size_t> best = runs;
  uint64_t best_end = end();
  // Only a group heavier than a core's share gains from a split, and a
  // split past twice the cores' count no longer shortens the heaviest
  // run below that share.
  for (size_t step = 0; step < 2 * cores; ++step) {
    size_t heaviest = weights.size();
    for (size_t g = 0; g < weights.size(); ++g) {
      if (runs[g] >= sizes[g]) continue;
      if (heaviest == weights.size() || per_run(g) > per_run(heaviest)) {
        heaviest = g;
      }
    }
    if (heaviest == weights.size()) break;
    ++runs[heaviest];
    const uint64_t e = end();
    if (e < best_end) {
      best = runs;
      best_end = e;
    }
  }
  return best;
}

uint64_t GroupCapacity(uint64_t total, size_t alike, int jobs,
                       uint64_t run_cost) {
  if (jobs <= 1) return std::numeric_limits<uint64_t>::max();
  const uint64_t runs =
      std::max<uint64_t>(static_cast<uint64_t>(jobs), std::max<size_t>(alike, 1));
  return (total + runs - 1) / runs + run_cost;
}

std::vector<Batch> PlanBatches(const CompilePlan& plan,
                               const std::vector<size_t>& todo,
                               const BatchOptions& options) {
  auto name_of = [&](size_t u) {
    const CompileUnit& unit = plan.units[u];
    return unit.shared ? unit.schema : path::Base(unit.schema);
  };
  // The runs the names need at least: one per unit of the most common
  // input name.
  uint64_t total = 0;
  size_t alike = 0;
  {
    std::map<std::string, size_t> count;
    for (size_t u : todo) {
      total += options.weight(u);
      alike = std::max(alike, ++count[name_of(u)]);
    }
  }
  const uint64_t capacity =
      GroupCapacity(total, alike, options.jobs, kRunWeight);
  std::vector<BatchGroup> groups;
  std::vector<uint64_t> group_load;
  std::vector<Batch> alone;
  // Per input name, the groups before this index all hold an input of that
  // name: a unit starts looking there (groups only ever gain inputs).
  std::map<std::string, size_t> first_free;
  for (size_t u : todo) {
    const CompileUnit& unit = plan.units[u];
    const std::string name = name_of(u);
    const uint64_t w = options.weight(u);
    size_t& from = first_free[name];
    while (from < groups.size() && groups[from].HasInputNamed(name)) ++from;
    bool placed = false;
    for (size_t g = from; g < groups.size(); ++g) {
      if (groups[g].HasInputNamed(name) || group_load[g] + w > capacity) {
        continue;
      }
      if (!groups[g].Add(u)) {
        group_load[g] += w;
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
      alone.push_back(Batch{unit.call.proto_path, {u}});
    } else {
      group_load.push_back(w);
    }
  }
  std::vector<uint64_t> weight(groups.size(), 0);
  std::vector<size_t> sizes(groups.size(), 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t u : groups[g].units()) weight[g] += options.weight(u);
    sizes[g] = groups[g].units().size();
  }
  std::vector<uint64_t> others = options.beside;
  for (const Batch& b : alone) others.push_back(options.weight(b.units[0]));
  const std::vector<size_t> runs =
      RunsPerGroup(weight, sizes, others, options.jobs, kRunWeight);
  std::vector<std::pair<uint64_t, Batch>> batches;
  for (size_t g = 0; g < groups.size(); ++g) {
    // Heaviest first, each to the lightest run so far.
    std::vector<size_t> units = groups[g].units();
    std::stable_sort(units.begin(), units.end(), [&](size_t a, size_t b) {
      return options.weight(a) > options.weight(b);
    });
    std::vector<Batch> split(runs[g]);
    std::vector<uint64_t> load(runs[g], 0);
    for (size_t u : units) {
      const size_t k = static_cast<size_t>(
          std::min_element(load.begin(), load.end()) - load.begin());
      split[k].units.push_back(u);
      load[k] += options.weight(u);
    }
    for (size_t k = 0; k < split.size(); ++k) {
      Batch& b = split[k];
      if (b.units.empty()) continue;
      // Imports before what imports them: a unit's inputs hold those of
      // every unit it imports, so fewer inputs first; turn order among
      // equals.
      std::sort(b.units.begin(), b.units.end(), [&](size_t x, size_t y) {
        const size_t nx = plan.units[x].inputs.size();
        const size_t ny = plan.units[y].inputs.size();
        return nx != ny ? nx < ny : x < y;
      });
      // Only the directories its own units need: protoc looks for every
      // name in each directory before the one holding it.
      b.proto_path = runs[g] == 1 ? groups[g].proto_path()
                                  : groups[g].proto_path_of(b.units);
      batches.emplace_back(load[k], std::move(b));
    }
  }
  for (Batch& b : alone) {
    batches.emplace_back(options.weight(b.units[0]), std::move(b));
  }
  // Heaviest first, so that the light ones fill the cores the heavy ones
  // leave.
  std::stable_sort(batches.begin(), batches.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Batch> out;
  out.reserve(batches.size());
  for (auto& [w, b] : batches) out.push_back(std::move(b));
  return out;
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
  for (const std::optional<size_t>& owner :
       OwnersOf(plan, batch.units, files, /*strict=*/true)) {
    if (!owner) return std::nullopt;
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
