// The output tree as a run holds it: one run at a time (its lock), nothing
// written through a link below its root (the guard), and the state the
// last run left, read when the run begins and saved whole when it ends.
#ifndef QUAVEN_RUN_TREE_H_
#define QUAVEN_RUN_TREE_H_

#include <memory>
#include <string>

#include "plan/compile_state.h"
#include "run/env.h"
#include "utils/error.h"

namespace quaven {

class Tree {
 public:
  // Locks the tree at `lib_root` when it exists (a link to a directory
  // counts), guards it and reads its state; writes nothing. A state that
  // can't be read is an empty one.
  static Result<Tree> Open(Env& env, const std::string& lib_root);

  // Whether the tree was there when the run began.
  bool existed() const { return locked_; }
  const CompileState& old() const { return old_; }

  // The run's first write: the root made, locked and guarded unless it
  // already was.
  Error Make();

  Error Save(const CompileState& state);

 private:
  Tree(Env& env, std::string lib_root)
      : env_(&env), lib_root_(std::move(lib_root)) {}
  Error Lock();

  Env* env_;
  std::string lib_root_;
  std::shared_ptr<void> lock_;
  bool locked_ = false;  // from the moment the tree exists
  CompileState old_;
  std::string key_;  // the user's state key; empty: none
};

}  // namespace quaven

#endif  // QUAVEN_RUN_TREE_H_
