#include "run/tidy.h"

#include <optional>
#include <string_view>

#include "plan/output_names.h"
#include "run/stamps.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

class Pruner {
 public:
  Pruner(Env& env, const std::string& lib_root, RunRecord& record)
      : env_(env), lib_root_(lib_root), record_(record), owned_(record.owned) {}

  void Run(const CompileState& old) {
    // What this run made holds its files; what fails to go is tried again.
    record_.made_dirs.clear();
    std::set<std::string> dirs;
    for (const std::string& rel : StaleFiles(lib_root_, old.owned, owned_)) {
      const FileStamp& stamp = old.owned.at(rel);
      const std::string file = path::Join({lib_root_, rel});
      std::optional<FileStamp> now = StampOf(env_, file, &stamp, false);
      if (!now) {
        Result<FileInfo> info = env_.Stat(file);
        if (info.ok() && info.value().exists()) {
          Warn(file, "it is no longer a file quavengen wrote");
        }
        continue;
      }
      if (now->md5 != stamp.md5) {
        Warn(file, "it changed after quavengen wrote it");
        continue;
      }
      if (Error err = env_.RemoveFile(file)) {
        // A link on the way is named once, not per file behind it.
        TellOnce(err);
        continue;
      }
      dirs.insert(path::Dir(file));
    }
    for (const std::string& rel : MadeDirsToTidy(old.made_dirs, owned_)) {
      dirs.insert(path::Join({lib_root_, rel}));
    }
    // Every directory that emptied goes, and then its parents while they
    // empty too. What keeps one is named once all are done.
    std::set<std::string> removed;
    std::set<std::string> kept;
    for (std::string dir : dirs) {
      while (path::IsBelow(lib_root_, dir)) {
        Result<bool> gone = env_.RemoveEmptyDir(dir);
        if (!gone.ok()) {
          TellOnce(gone.err());
          record_.made_dirs.insert(Rel(dir));
          break;
        }
        if (!gone.value()) {
          kept.insert(dir);
          break;
        }
        removed.insert(dir);
        kept.erase(dir);
        dir = path::Dir(dir);
      }
    }
    for (const std::string& dir : kept) WarnLeftovers(dir, removed);
  }

  std::set<std::string>& warned() { return warned_; }

 private:
  // Names what keeps a directory of stale outputs from going: anything in
  // it that is not ours.
  void WarnLeftovers(const std::string& dir,
                     const std::set<std::string>& removed) {
    Result<std::vector<std::string>> names = env_.ListDir(dir);
    if (!names.ok()) {
      TellOnce(names.err());
      return;
    }
    for (const std::string& name : names.value()) {
      const std::string p = path::Join({dir, name});
      const std::string rel = Rel(p);
      if (owned_.count(rel) != 0 || removed.count(p) != 0) continue;
      // A directory that still holds outputs of this run is ours too.
      auto below = owned_.lower_bound(rel + "/");
      if (below != owned_.end() && below->first.starts_with(rel + "/")) {
        continue;
      }
      if (name.starts_with(names::kStagingPrefix)) continue;
      Warn(p, "quavengen did not write it");
    }
  }

  // A tidying step that failed: told once, not fatal (the outputs stand),
  // and the tree is not taken as settled.
  void TellOnce(const Error& err) {
    if (warned_.insert(err.text()).second) {
      env_.PrintError("warning: " + err.text() + "\n");
    }
  }

  void Warn(const std::string& file, std::string_view why) {
    if (!warned_.insert(file).second) return;
    Result<std::string> rel = path::Rel(path::Dir(lib_root_), file);
    env_.PrintError("warning: kept " +
                    QuoteIfNeeded(rel.ok() ? rel.value() : file) + ": " +
                    std::string(why) + "\n");
  }

  std::string Rel(const std::string& p) const {
    return names::InTree(lib_root_, p);
  }

  Env& env_;
  const std::string& lib_root_;
  RunRecord& record_;
  const std::map<std::string, FileStamp>& owned_;
  std::set<std::string> warned_;
};

}  // namespace

void RemoveStagingLeftovers(Env& env, const std::string& lib_root) {
  if (Error err = RemoveLeftovers(env, lib_root, names::kStagingPrefix)) {
    env.PrintError("warning: " + err.text() + "\n");
  }
}

std::set<std::string> Prune(Env& env, const std::string& lib_root,
                            const CompileState& old, RunRecord* record) {
  Pruner pruner(env, lib_root, *record);
  pruner.Run(old);
  return std::move(pruner.warned());
}

}  // namespace quaven
