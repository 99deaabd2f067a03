// Tidying the output tree: what a killed run left, and what an earlier run
// wrote that this one no longer does, removed while it is still ours;
// everything kept is told as a warning, never an error.
#ifndef QUAVEN_RUN_TIDY_H_
#define QUAVEN_RUN_TIDY_H_

#include <map>
#include <set>
#include <string>

#include "plan/compile_state.h"
#include "run/env.h"

namespace quaven {

// Removes the staging directories a killed run left in `lib_root`.
void RemoveStagingLeftovers(Env& env, const std::string& lib_root);

// Removes each file `old` owned and `record` does not, while its bytes are
// still ours, then the directories that leaves empty and those failed runs
// made and left without a file of ours; names what it kept and why. A
// directory that fails to go goes to `record`'s made_dirs, to be tried
// again. Returns what it warned about (empty: nothing).
std::set<std::string> Prune(Env& env, const std::string& lib_root,
                            const CompileState& old, RunRecord* record);

}  // namespace quaven

#endif  // QUAVEN_RUN_TIDY_H_
