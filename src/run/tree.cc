#include "run/tree.h"

#include "plan/output_names.h"
#include "plan/state_file.h"

namespace quaven {

Result<Tree> Tree::Open(Env& env, const std::string& lib_root) {
  Tree tree(env, lib_root);
  Result<FileInfo> root = env.StatFollow(lib_root);
  if (root.ok() && root.value().kind == FileInfo::Kind::kDir) {
    if (Error err = tree.Lock()) return err;
  }
  return tree;
}

Error Tree::Lock() {
  Result<std::shared_ptr<void>> lock = env_->LockDir(lib_root_);
  if (!lock.ok()) return lock.err();
  lock_ = std::move(lock.value());
  locked_ = true;
  env_->GuardTree(lib_root_);
  // The state, trusted as far as the user's key vouches for it. Without a
  // key (refused, or none to be had) no record lets the run skip work, and
  // what it leaves is trusted by none.
  Result<std::string> key = env_->StateKey();
  if (key.ok()) {
    key_ = key.value();
  } else {
    env_->PrintError("warning: " + key.err().text() +
                     ": no run's record is trusted\n");
  }
  Result<std::string> text =
      env_->ReadFile(names::StateFile(lib_root_), nullptr, kMaxStateMiB);
  if (text.ok()) old_ = DecodeState(text.value(), key_);
  return Error();
}

Error Tree::Make() {
  if (existed()) return Error();
  if (Error err = env_->MakeDirs(lib_root_)) return err;
  return Lock();
}

Error Tree::Save(const CompileState& state) {
  return env_->WriteFile(names::StateFile(lib_root_), EncodeState(state, key_));
}

}  // namespace quaven
