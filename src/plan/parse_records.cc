/*
 * Turns parse records into one string of fields and back. The text is a version, the file count
 * and files, then the entry count and entries, whose sources point at files by index; files
 * therefore come first, so that the reader can check each index against them. Encoder and decoder
 * must name the fields in the same order, since nothing in the text labels them. Decoding is all
 * or nothing: the first field that doesn't fit drops everything read so far.
 */
#include "plan/parse_records.h"

#include <optional>

#include "utils/fields.h"

namespace quaven {

namespace {

// Must change whenever the order or meaning of the fields does, or old text would be read under
// the new layout.
constexpr std::string_view kVersion = "parses 1";

void PutList(std::string& out, const std::vector<std::string>& items) {
  PutNumField(out, static_cast<int64_t>(items.size()));
  for (const std::string& s : items) PutField(out, s);
}

bool TakeString(FieldReader& in, std::string& out) {
  std::optional<std::string_view> f = in.Next();
  if (f) out.assign(*f);
  return f.has_value();
}

// The count is held to `most` before the resize, so a damaged number can't ask for a huge
// allocation. On failure `out` may be half filled; the decoder then discards it.
bool TakeList(FieldReader& in, size_t most, std::vector<std::string>& out) {
  std::optional<size_t> n = in.NextCount(most);
  if (!n) return false;
  out.resize(*n);
  for (std::string& s : out) {
    if (!TakeString(in, s)) return false;
  }
  return true;
}

template <class T>
bool TakeNum(FieldReader& in, T& out) {
  std::optional<int64_t> n = in.NextNum();
  if (n) out = static_cast<T>(*n);
  return n.has_value();
}

// Coarser than any file system's clock, with skew to spare.
constexpr int64_t kRacyNs = 3'000'000'000;

}  // namespace

bool RacyStamp(const FileInfo& info, int64_t start_ns) {
  // Either time is enough: a file whose mtime was set back still shows its change in ctime. A time
  // exactly three seconds before the start counts, and so does one after it.
  return info.mtime_ns >= start_ns - kRacyNs ||
         info.ctime_ns >= start_ns - kRacyNs;
}

std::string EncodeParseRecords(const ParseRecords& records) {
  std::string out;
  PutField(out, kVersion);
  PutNumField(out, static_cast<int64_t>(records.files.size()));
  for (const ParsedFile& f : records.files) {
    PutField(out, f.name);
    PutField(out, f.path);
    PutField(out, f.md5);
    PutNumField(out, static_cast<int64_t>(f.info.kind));
    PutNumField(out, static_cast<int64_t>(f.info.dev));
    PutNumField(out, static_cast<int64_t>(f.info.ino));
    PutNumField(out, static_cast<int64_t>(f.info.size));
    PutNumField(out, f.info.mtime_ns);
    PutNumField(out, f.info.ctime_ns);
    // Two flags in one number: 1 for racy, 2 for proto3_optional, so 3 is the highest the decoder
    // accepts.
    PutNumField(out, (f.racy ? 1 : 0) | (f.proto3_optional ? 2 : 0));
    PutList(out, f.imports);
    PutList(out, f.public_imports);
  }
  PutNumField(out, static_cast<int64_t>(records.entries.size()));
  // The map is walked in key order, so equal records give equal text.
  for (const auto& [key, e] : records.entries) {
    PutField(out, key);
    PutField(out, e.package);
    PutField(out, e.lib_index);
    PutNumField(out, static_cast<int64_t>(e.sources.size()));
    for (const EntrySource& s : e.sources) {
      PutNumField(out, static_cast<int64_t>(s.file));
      PutNumField(out, s.found_in);
      PutNumField(out, static_cast<int64_t>(s.unused_imports));
    }
  }
  return out;
}

ParseRecords DecodeParseRecords(std::string_view text) {
  FieldReader in(text);
  std::optional<std::string_view> version = in.Next();
  // Half the text's length is the bound because even an empty field, "0:", takes two characters.
  if (!version || *version != kVersion) return {};
  // No list is longer than the text has fields.
  const size_t most = text.size() / 2;
  ParseRecords out;
  std::optional<size_t> n = in.NextCount(most);
  if (!n) return {};
  out.files.resize(*n);
  for (ParsedFile& f : out.files) {
    // Read as plain numbers first, so that both are range-checked before they become an enum and
    // two bools.
    int64_t kind = 0, flags = 0;
    if (!TakeString(in, f.name) || !TakeString(in, f.path) ||
        !TakeString(in, f.md5) || !TakeNum(in, kind) || kind < 0 ||
        kind > static_cast<int64_t>(FileInfo::Kind::kOther) ||
        !TakeNum(in, f.info.dev) || !TakeNum(in, f.info.ino) ||
        !TakeNum(in, f.info.size) || !TakeNum(in, f.info.mtime_ns) ||
        !TakeNum(in, f.info.ctime_ns) || !TakeNum(in, flags) || flags < 0 ||
        flags > 3 || !TakeList(in, most, f.imports) ||
        !TakeList(in, most, f.public_imports)) {
      return {};
    }
    f.info.kind = static_cast<FileInfo::Kind>(kind);
    f.racy = (flags & 1) != 0;
    f.proto3_optional = (flags & 2) != 0;
  }
  if (!(n = in.NextCount(most))) return {};
  for (size_t i = 0; i < *n; ++i) {
    std::string key;
    EntryRecord e;
    std::optional<size_t> sources;
    if (!TakeString(in, key) || !TakeString(in, e.package) ||
        !TakeString(in, e.lib_index) || !(sources = in.NextCount(most))) {
      return {};
    }
    e.sources.resize(*sources);
    for (EntrySource& s : e.sources) {
      // With no files, size() - 1 would wrap around to the largest size_t and let any index
      // through.
      if (out.files.empty()) return {};
      std::optional<size_t> file = in.NextCount(out.files.size() - 1);
      std::optional<size_t> unused;
      if (!file || !TakeNum(in, s.found_in) || s.found_in < -1 ||
          !(unused = in.NextCount(most))) {
        return {};
      }
      s.file = *file;
      s.unused_imports = *unused;
    }
    // A record of no file is not one an entry's parse leaves.
    if (e.sources.empty()) return {};
    out.entries[std::move(key)] = std::move(e);
  }
  // Text left over after the last entry means the counts don't describe it, so none of it is kept.
  if (!in.AtEnd()) return {};
  return out;
}

}  // namespace quaven
