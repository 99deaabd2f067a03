/*
 * Settles which units of a step compile and which stderr lines a kept step repeats. UnitsToCompile
 * compares the digest StepTogether makes with the one in each unit's record, and recorded lines
 * are shown again only when all of them match.
 */
#include "plan/step_output.h"

#include "plan/state_file.h"
#include "utils/digest.h"

namespace quaven {

std::vector<size_t> UnitsToCompile(
    const std::vector<StepUnitFacts>& units,
    const std::function<std::string()>& together) {
  std::vector<size_t> todo;
  bool prints = false;
  for (size_t i = 0; i < units.size(); ++i) {
    const StepUnitFacts& u = units[i];
    const bool kept = u.current && u.record != nullptr;
    if (!kept) todo.push_back(i);
    prints = prints || u.warns || (kept && !u.record->warnings.empty());
  }
  if (!prints) return todo;
  if (todo.empty()) {
    const std::string step = together();
    // An empty digest would equal a record's empty `together`, so it is refused first.
    bool from_one_compile = !step.empty();
    for (const StepUnitFacts& u : units) {
      from_one_compile = from_one_compile && u.record->together == step;
    }
    if (from_one_compile) return todo;
  }
  todo.clear();
  for (size_t i = 0; i < units.size(); ++i) todo.push_back(i);
  return todo;
}

std::string StepTogether(const std::vector<std::string>& keys) {
  std::string fields;
  for (const std::string& key : keys) AppendField(fields, key);
  Result<std::string> md5 = MD5Hex(fields);
  return md5.ok() ? md5.value() : std::string();
}

std::string KeptStderr(const std::vector<StepUnitFacts>& units) {
  std::string out;
  for (const StepUnitFacts& u : units) {
    if (u.record != nullptr) out += u.record->warnings;
  }
  return out;
}

std::string ShownStderr(std::string taken) {
  if (!taken.empty() && taken.back() != '\n') taken += '\n';
  return taken;
}

}  // namespace quaven
