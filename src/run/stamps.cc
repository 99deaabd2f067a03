/*
 * Turns answers from Env into file stamps, a view of the file system for the settled check, and
 * cached path lookups. A stamp pairs a file's info with its MD5, and matching info lets an earlier
 * digest stand in for reading the file again. SettledRecordOf joins the other parts: it takes the
 * view from LookNowOf, plugs a fresh StatCache in as its test for missing paths, and hands both to
 * MakeSettled.
 */
#include "run/stamps.h"


#include "utils/digest.h"
#include "utils/path.h"

namespace quaven {

std::optional<FileStamp> StampOf(Env& env, const std::string& file,
                                 const FileStamp* known, bool follow) {
  Result<FileInfo> info = follow ? env.StatFollow(file) : env.Stat(file);
  if (!info.ok() || info.value().kind != FileInfo::Kind::kFile) {
    return std::nullopt;
  }
  // Matching info skips MD5File, so an untouched file costs one stat and no read.
  if (known != nullptr && info.value().SameAs(known->info)) {
    return FileStamp{known->md5, info.value()};
  }
  Result<std::string> md5 = env.MD5File(file);
  if (!md5.ok()) return std::nullopt;
  return FileStamp{md5.value(), info.value()};
}

Result<FileStamp> WriteStamped(Env& env, const std::string& file,
                               std::string_view content) {
  if (Error err = env.WriteFile(file, content)) return err;
  Result<FileInfo> info = env.Stat(file);
  if (!info.ok()) return info.err();
  // The digest comes from the content in memory, without reading the file back.
  Result<std::string> md5 = MD5Hex(content);
  if (!md5.ok()) return md5.err();
  return FileStamp{md5.value(), info.value()};
}

// The callbacks hold `env` by reference, so it must outlive the returned LookNow.
LookNow LookNowOf(Env& env) {
  auto known = [](const Result<FileInfo>& info) -> std::optional<FileInfo> {
    if (!info.ok()) return std::nullopt;
    return info.value();
  };
  LookNow now{
      [&env, known](const std::string& p) { return known(env.StatFollow(p)); },
      [&env, known](const std::string& p) { return known(env.Stat(p)); },
      [&env](const std::string& p) -> std::optional<std::string> {
        Result<std::string> md5 = env.MD5File(p);
        if (!md5.ok()) return std::nullopt;
        return md5.value();
      },
      nullptr, nullptr};
  now.stat_all = [&env, known](const std::vector<StatQuery>& ask) {
    std::vector<Result<FileInfo>> info = env.StatEach(ask);
    std::vector<std::optional<FileInfo>> out;
    out.reserve(info.size());
    // A failed stat becomes nullopt rather than being dropped, which keeps answers in step with
    // the queries.
    for (const Result<FileInfo>& i : info) out.push_back(known(i));
    return out;
  };
  return now;
}

SettledRun SettledRecordOf(Env& env, const SettledFacts& facts,
                           const std::string& lib_root) {
  LookNow now = LookNowOf(env);
  // Most places an import was passed over lie in directories that don't
  // exist or lack the name: a listing per directory answers them.
  StatCache listed(env);
  // `listed` is a local captured by reference, so `now` must not leave this function.
  now.missing = [&listed](const std::string& p) { return !listed.Exists(p); };
  SettledRun s = MakeSettled(facts, lib_root, now);
  if (!s.key.empty()) s.at_ns = env.NowNs();
  return s;
}

const FileInfo& StatCache::Stat(const std::string& path) {
  if (below_ != nullptr) {
    auto it = below_->asked_.find(path);
    if (it != below_->asked_.end()) return it->second;
  }
  auto it = asked_.find(path);
  if (it != asked_.end()) return it->second;
  Result<FileInfo> info = env_.StatFollow(path);
  // Failures are stored too, as a default FileInfo, so a missing path isn't asked again. Map nodes
  // don't move, so returned references survive later inserts.
  return asked_[path] = info.ok() ? info.value() : FileInfo{};
}

bool StatCache::Exists(const std::string& p) {
  if (below_ != nullptr) {
    auto it = below_->asked_.find(p);
    if (it != below_->asked_.end()) return it->second.exists();
  }
  if (auto it = asked_.find(p); it != asked_.end()) {
    return it->second.exists();
  }
  const std::string dir = path::Dir(p);
  if (dir != p) {
    const std::set<std::string>* names = Names(dir);
    if (names != nullptr && names->count(path::Base(p)) == 0) return false;
  }
  // A listed name still needs a stat: a dangling link is in the listing, yet following it fails.
  return Stat(p).exists();
}

const std::set<std::string>* StatCache::Names(const std::string& dir) {
  // The entry starts as nullopt, so a failed listing is remembered and not retried.
  auto [it, added] = listings_.try_emplace(dir);
  if (added) {
    // A missing directory lists empty; one that can't be listed tells
    // nothing, and each of its names is asked on its own.
    Result<std::vector<std::string>> names = env_.ListDir(dir);
    if (names.ok()) {
      it->second.emplace(names.value().begin(), names.value().end());
    }
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace quaven
