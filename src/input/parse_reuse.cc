/*
 * Decides for each entry whether its recorded parse can stand in for a new one. The record is
 * found by the entry's key and must be of the same schema path; then each source must be unchanged
 * on disk, with nothing now present at the places its search passed over. Verdicts on files are
 * kept by index for the whole call, so a shared import is looked at once.
 */
#include "input/parse_reuse.h"

#include "input/search_order.h"

namespace quaven {

std::vector<const EntryRecord*> ReusableParses(
    const ParseRecords& records, const std::vector<EntryAsked>& entries,
    const std::vector<std::string>& include_dirs, const std::string& cwd,
    const ParseLookNow& now) {
  // Each file judged once: most are shared by many entries.
  enum class Verdict : char { kUnknown, kSame, kMoved };
  std::vector<Verdict> files(records.files.size(), Verdict::kUnknown);
  auto same = [&](size_t i) {
    if (files[i] == Verdict::kUnknown) {
      const ParsedFile& f = records.files[i];
      bool ok = true;
      // An empty path marks a built-in copy, which has no file to compare and so counts as the
      // same.
      if (!f.path.empty()) {
        std::optional<FileInfo> info = now.stat(i);
        ok = info && info->kind == FileInfo::Kind::kFile && *info == f.info;
        // The digest is asked for only once the stat matches, since a differing stat settles it
        // already. A nullopt digest never equals the recorded one, so an unreadable file counts as
        // moved.
        if (ok && f.racy) ok = now.md5(i) == f.md5;
      }
      files[i] = ok ? Verdict::kSame : Verdict::kMoved;
    }
    return files[i] == Verdict::kSame;
  };
  std::vector<const EntryRecord*> out(entries.size(), nullptr);
  for (size_t e = 0; e < entries.size(); ++e) {
    const EntryAsked& asked = entries[e];
    if (asked.key.empty()) continue;
    auto it = records.entries.find(asked.key);
    if (it == records.entries.end()) continue;
    const EntryRecord& rec = it->second;
    // The emptiness test must come first, as sources[0] is read right after it.
    if (rec.sources.empty() ||
        records.files[rec.sources[0].file].name != asked.schema_path) {
      continue;
    }
    bool stands = true;
    for (const EntrySource& s : rec.sources) {
      const ParsedFile& f = records.files[s.file];
      if (!same(s.file)) {
        stands = false;
        break;
      }
      const SchemaSource source{f.name, f.path, s.found_in, f.md5};
      for (const std::string& p :
           PlacesPassedOver(asked.schema_path, include_dirs, cwd, source)) {
        if (now.exists(p)) {
          stands = false;
          break;
        }
      }
      if (!stands) break;
    }
    // The result points into `records`, so it is good only while the caller keeps them unchanged.
    if (stands) out[e] = &rec;
  }
  return out;
}

}  // namespace quaven
