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

// Removes each file `old_owned` names and `owned_now` does not, while its
// bytes are still ours, then the directories that leaves empty; names what
// it kept and why. Returns what it warned about (empty: nothing).
std::set<std::string> Prune(Env& env, const std::string& lib_root,
                            const std::map<std::string, FileStamp>& old_owned,
                            const std::map<std::string, FileStamp>& owned_now);

}  // namespace quaven

#endif  // QUAVEN_RUN_TIDY_H_
