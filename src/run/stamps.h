// Files as they are now, through the Env: a file's stamp, what stat said
// of each path asked about (once per run), and a file of ours written with
// its stamp.
#ifndef QUAVEN_RUN_STAMPS_H_
#define QUAVEN_RUN_STAMPS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "plan/compile_state.h"
#include "plan/settled.h"
#include "run/env.h"

namespace quaven {

// The stamp of `file` as it is now (following a link when `follow`),
// reusing `known`'s digest when lstat says the file is untouched; nullopt
// when it is missing, not a regular file or unreadable.
std::optional<FileStamp> StampOf(Env& env, const std::string& file,
                                 const FileStamp* known, bool follow);

// Writes `content` to `file` (Env::WriteFile) and stamps what is there.
Result<FileStamp> WriteStamped(Env& env, const std::string& file,
                               std::string_view content);

// The file system as it is now, through `env`, for the settled check.
LookNow LookNowOf(Env& env);

// The record that lets the next run skip everything (MakeSettled over the
// file system as it is now, timed now); empty when this run can't vouch
// for the tree.
SettledRun SettledRecordOf(Env& env, const SettledFacts& facts,
                           const std::string& lib_root);

// What stat (following links) said of each path asked about: asked once,
// remembered. A layer `over` another answers from the one below first and
// keeps its own questions apart, so that what the plan asked stays what
// the plan asked.
class StatCache {
 public:
  explicit StatCache(Env& env, const StatCache* below = nullptr)
      : env_(env), below_(below) {}

  // A missing or unreadable path is kMissing.
  const FileInfo& Stat(const std::string& path);

  // Whether Stat would find `path`, asking less: a name missing from its
  // directory's listing (listed once, the first time one of its names is
  // asked) is missing without a stat of its own, so that probing many
  // names in many directories costs a listing per directory, not a stat
  // per pair. Its answers are not among asked().
  bool Exists(const std::string& path);

  // The names in the directory `dir` (listed once), nullptr when it can't
  // be listed; a missing directory holds none.
  const std::set<std::string>* Names(const std::string& dir);

  // The answers asked of this layer.
  const std::map<std::string, FileInfo>& asked() const { return asked_; }

 private:
  Env& env_;
  const StatCache* below_;
  std::map<std::string, FileInfo> asked_;
  // By directory, its names; nullopt when it could not be listed.
  std::map<std::string, std::optional<std::set<std::string>>> listings_;
};

}  // namespace quaven

#endif  // QUAVEN_RUN_STAMPS_H_
