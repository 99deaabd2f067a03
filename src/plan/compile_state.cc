/*
 * Carries what one run learned into the next by plain work on sorted maps and sets. MergeState
 * builds the state to leave from the old one, a run's record and the tools it knew. StaleFiles and
 * MadeDirsToTidy then compare old names with the files owned now and hand back lists, removing
 * nothing themselves.
 */
#include "plan/compile_state.h"

#include "utils/path.h"

namespace quaven {

bool PlainPackage(std::string_view package) {
  for (char c : package) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') &&
        !(c >= '0' && c <= '9') && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

CompileState MergeState(const CompileState& old, const RunRecord& run,
                        const ToolFacts& tools, bool complete) {
  CompileState state;
  if (tools.plugin_known) {
    state.plugin_facts = tools.plugin_facts;
    state.plugin = tools.plugin;
  } else {
    state.plugin_facts = old.plugin_facts;
    state.plugin = old.plugin;
  }
  state.protoc = tools.protoc;
  state.js_plugin = tools.js_plugin;
  if (!complete) {
    state.units = old.units;
    state.owned = old.owned;
    // A complete run tidies them (MadeDirsToTidy).
    state.made_dirs = old.made_dirs;
  }
  // The run's entries go on last, so they win over old ones. Failures are erased before successes
  // are stored: a key in both ends up kept.
  state.made_dirs.insert(run.made_dirs.begin(), run.made_dirs.end());
  for (const std::string& key : run.failed) state.units.erase(key);
  for (const auto& [key, record] : run.done) state.units[key] = record;
  for (const auto& [rel, stamp] : run.owned) state.owned[rel] = stamp;
  return state;
}

std::vector<std::string> MadeDirsToTidy(
    const std::set<std::string>& made,
    const std::map<std::string, FileStamp>& owned_now) {
  std::vector<std::string> out;
  for (const std::string& dir : made) {
    // Names sharing a prefix sort together, so the first one at or after "c/" settles it:
    // "c/d/e_pb.js" keeps "c".
    auto below = owned_now.lower_bound(dir + "/");
    if (below != owned_now.end() && below->first.starts_with(dir + "/")) {
      continue;
    }
    out.push_back(dir);
  }
  return out;
}

std::vector<std::string> StaleFiles(
    std::string_view lib_root,
    const std::map<std::string, FileStamp>& old_owned,
    const std::map<std::string, FileStamp>& owned_now) {
  std::vector<std::string> stale;
  for (const auto& [rel, stamp] : old_owned) {
    if (owned_now.count(rel) != 0) continue;
    // Remembered names may climb out, as "../out.js" does; those are never listed.
    if (!path::IsBelow(lib_root, path::Join({std::string(lib_root), rel}))) {
      continue;
    }
    stale.push_back(rel);
  }
  return stale;
}

}  // namespace quaven
