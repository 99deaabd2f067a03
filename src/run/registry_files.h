// The files the run writes once its compiles are done: every program
// hashed, the registry (zdialapp.js) and its declarations, and the tree's
// package.json.
#ifndef QUAVEN_RUN_REGISTRY_FILES_H_
#define QUAVEN_RUN_REGISTRY_FILES_H_

#include <map>
#include <string>

#include "plan/compile_state.h"
#include "run/env.h"

namespace quaven {

// Writes them for `implementors` (app -> program, as the index names
// them), each recorded as ours in `record`; nothing is written unless
// every program was hashed. Every program's stamp, taken before its
// bytes were read, goes to `programs`. `old` tells whether a package.json
// already there is ours.
Error WriteRegistryFiles(Env& env,
                         const std::map<std::string, std::string>& implementors,
                         const std::string& lib_root, bool rel,
                         const CompileState& old, RunRecord* record,
                         std::map<std::string, FileStamp>* programs);

}  // namespace quaven

#endif  // QUAVEN_RUN_REGISTRY_FILES_H_
