#include "plan/settled.h"

#include <set>

#include "plan/output_names.h"
#include "plan/parse_records.h"
#include "plan/state_file.h"
#include "utils/digest.h"
#include "utils/path.h"

namespace quaven {

namespace {

// How close to a settled record a file's times may be for stat alone to
// vouch for it: coarser than any file system's clock, with skew to spare.
constexpr int64_t kRacyNs = 3'000'000'000;

// Whether a directory is still the one that was seen: its times move with
// every file written in it, its identity does not.
bool SameDir(const FileInfo& was, const FileInfo& now) {
  return was.kind == FileInfo::Kind::kDir && now.kind == FileInfo::Kind::kDir &&
         was.dev == now.dev && was.ino == now.ino;
}

}  // namespace

std::string SettledKey(const std::vector<std::string>& fields) {
  std::string text = "quavengen settled 1\n";
  for (const std::string& field : fields) {
    AppendField(text, field);
    text += '\n';
  }
  Result<std::string> digest = MD5Hex(text);
  return digest.ok() ? digest.value() : "";
}

std::vector<std::string> DirsOnTheWay(const std::string& lib_root,
                                      const std::string& rel) {
  std::vector<std::string> out = {lib_root};
  for (size_t at = rel.find('/'); at != std::string::npos;
       at = rel.find('/', at + 1)) {
    out.push_back(path::Join({lib_root, rel.substr(0, at)}));
  }
  return out;
}

bool StillSettled(const CompileState& old, std::string_view key, size_t entries,
                  const std::string& lib_root, const LookNow& now) {
  const SettledRun& was = old.settled;
  if (was.key.empty() || key.empty() || was.key != key ||
      was.packages.size() != entries ||
      (!was.warnings.empty() && was.warnings.size() != entries)) {
    return false;
  }
  // Every file the parses read carries its bytes' digest: a record that
  // can't tell one changed vouches for nothing.
  for (const std::string& p : was.read) {
    auto it = was.seen.find(p);
    if (it == was.seen.end() || it->second.md5.empty()) return false;
  }
  // Everything to look at, asked at once: every path seen, every directory
  // on the way to an output (each once), every output.
  std::vector<StatQuery> ask;
  ask.reserve(was.seen.size() + was.dirs.size() + old.owned.size());
  for (const auto& [p, stamp] : was.seen) ask.push_back({p, true});
  // Each directory as it was, and where it is asked; each directory is
  // asked right before the first file below it, so that the files are
  // looked up from it.
  std::vector<std::pair<const FileInfo*, size_t>> dirs_was;
  auto dir_was = [&](const std::string& d) {
    auto it = was.dirs.find(d);
    if (it == was.dirs.end()) return false;
    dirs_was.emplace_back(&it->second, ask.size());
    // The root may be a link to the tree; below it none may be.
    ask.push_back({d, d == lib_root, true});
    return true;
  };
  if (!old.owned.empty() && !dir_was(lib_root)) return false;
  // The root's path with the separator after it, as path::Join writes it.
  const std::string base = path::Join({lib_root, "x"});
  const std::string_view root_slash(base.data(), base.size() - 1);
  std::vector<size_t> files;
  files.reserve(old.owned.size());
  // The owned files are sorted: the directories a file shares with the one
  // before are those of the same names up to a slash, already asked.
  std::string_view last;
  for (const auto& [rel, stamp] : old.owned) {
    if (!path::IsPlainRelative(rel)) return false;
    size_t shared = 0;
    for (size_t i = 0; i < last.size() && i < rel.size() && last[i] == rel[i];
         ++i) {
      if (rel[i] == '/') shared = i + 1;
    }
    std::string file(root_slash);
    file += rel;
    for (size_t at = rel.find('/', shared); at != std::string::npos;
         at = rel.find('/', at + 1)) {
      if (!dir_was(file.substr(0, root_slash.size() + at))) return false;
    }
    files.push_back(ask.size());
    ask.push_back({std::move(file), false});
    last = rel;
  }
  std::vector<std::optional<FileInfo>> info;
  if (now.stat_all) {
    info = now.stat_all(ask);
    if (info.size() != ask.size()) return false;
  } else {
    for (const StatQuery& q : ask) {
      info.push_back(q.follow ? now.stat(q.path) : now.lstat(q.path));
      if (!info.back()) return false;
    }
  }

  size_t at = 0;
  const int64_t racy = was.at_ns - kRacyNs;
  for (const auto& [p, stamp] : was.seen) {
    const std::optional<FileInfo>& i = info[at++];
    if (!i || !(*i == stamp.info)) return false;
    // Changed so shortly before the record that a later change could have
    // kept its size and times: its bytes tell.
    if (!stamp.md5.empty() &&
        (stamp.info.mtime_ns >= racy || stamp.info.ctime_ns >= racy) &&
        now.md5(p) != stamp.md5) {
      return false;
    }
  }
  for (const auto& [d, asked] : dirs_was) {
    const std::optional<FileInfo>& i = info[asked];
    if (!i || !SameDir(*d, *i)) return false;
  }
  at = 0;
  for (const auto& [rel, stamp] : old.owned) {
    const std::optional<FileInfo>& i = info[files[at]];
    const std::string& file = ask[files[at++]].path;
    if (!i || i->kind != FileInfo::Kind::kFile) return false;
    if (!i->SameAs(stamp.info) && now.md5(file) != stamp.md5) return false;
  }
  return true;
}

SettledRun MakeSettled(const SettledFacts& facts, const std::string& lib_root,
                       const LookNow& now) {
  SettledRun s;
  if (facts.key.empty() || !facts.clean) return s;
  for (const std::string& package : facts.packages) {
    if (!PlainPackage(package)) return {};
    s.packages.push_back(package);
  }
  if (!facts.warnings.empty() && facts.warnings.size() != s.packages.size()) {
    return {};
  }
  for (const std::string& w : facts.warnings) {
    if (!w.empty()) {
      s.warnings = facts.warnings;
      break;
    }
  }
  s.read.assign(facts.read.begin(), facts.read.end());
  for (const auto& [p, stamp] : facts.parsed) {
    std::optional<FileInfo> info = now.stat(p);
    if (!info) return {};
    const bool untouched = facts.start_ns != 0 && *info == stamp.info &&
                           !RacyStamp(*info, facts.start_ns);
    if (!untouched && now.md5(p) != stamp.md5) return {};
    s.seen[p] = FileStamp{stamp.md5, *info};
  }
  for (const std::string& p : facts.read) {
    if (s.seen.count(p) == 0) return {};
  }
  for (const auto& [p, info] : facts.plan_seen) {
    s.seen.emplace(p, FileStamp{"", info});
  }
  for (const auto& [p, stamp] : facts.programs) s.seen[p] = stamp;
  for (const std::string& p : facts.passed_over) {
    // The parse found nothing there; something there now may have come
    // before or after it looked.
    if (now.missing && now.missing(p)) {
      s.seen[p] = FileStamp{};
      continue;
    }
    std::optional<FileInfo> info = now.stat(p);
    if (!info || info->exists()) return {};
    s.seen[p] = FileStamp{"", *info};
  }
  // The user's package.json, or its absence, decides whether one is
  // written.
  const std::string pkg = names::PackageJson(lib_root);
  if (facts.owned.count(names::InTree(lib_root, pkg)) == 0) {
    std::optional<FileInfo> info = now.stat(pkg);
    if (!info || info->kind == FileInfo::Kind::kDir) return {};
    s.seen[pkg] = FileStamp{"", *info};
  }
  std::set<std::string> dirs;
  for (const auto& [rel, stamp] : facts.owned) {
    for (const std::string& d : DirsOnTheWay(lib_root, rel)) dirs.insert(d);
  }
  for (const std::string& d : dirs) {
    // The root may be a link to the tree; below it none may be.
    std::optional<FileInfo> info = d == lib_root ? now.stat(d) : now.lstat(d);
    if (!info || info->kind != FileInfo::Kind::kDir) return {};
    s.dirs[d] = *info;
  }
  s.key = facts.key;
  return s;
}

}  // namespace quaven
