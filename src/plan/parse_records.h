// What the parses of a run found, kept for the next one: each entry's
// parse (its package, its library's description, every file it read with
// where it was found) by the circumstances it was made in, and every file
// read with its stamp, so that a run can tell from stat alone which
// entries' parses still stand and take the others from here.
#ifndef QUAVEN_PLAN_PARSE_RECORDS_H_
#define QUAVEN_PLAN_PARSE_RECORDS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/file.h"

namespace quaven {

// One schema file as parses read it.
struct ParsedFile {
  std::string name;  // as the parse knows it: the entry's path or the import
  std::string path;  // absolute; empty for a built-in copy
  std::string md5;   // of the bytes parsed
  // What stat (following links) said of `path` after the parse.
  FileInfo info;
  // Changed so shortly before the run that read it that stat can't tell
  // a later change: its bytes must be compared.
  bool racy = false;
  std::vector<std::string> imports;         // direct, as written
  std::vector<std::string> public_imports;  // of those
  bool proto3_optional = false;

  bool operator==(const ParsedFile&) const = default;
};

// One file of an entry's parse.
struct EntrySource {
  size_t file = 0;    // into ParseRecords::files
  int found_in = 0;   // as SchemaSource::found_in
  size_t unused_imports = 0;  // as PlanSchema::unused_imports

  bool operator==(const EntrySource&) const = default;
};

struct EntryRecord {
  std::string package;
  std::string lib_index;  // the library's description (EncodeLibIndex)
  // The entry first, then its imports, as ParsedSchema::sources.
  std::vector<EntrySource> sources;

  bool operator==(const EntryRecord&) const = default;
};

struct ParseRecords {
  std::vector<ParsedFile> files;
  // By the entry's parse key (see ParseKey).
  std::map<std::string, EntryRecord> entries;

  bool operator==(const ParseRecords&) const = default;
};

// Whether a file stat saw as `info` changed so shortly before a run that
// began at `start_ns` that a later change could keep its size and times.
bool RacyStamp(const FileInfo& info, int64_t start_ns);

// The records as text, and back; empty records for text that is not one
// (or of another version), never an error: a run then parses everything.
std::string EncodeParseRecords(const ParseRecords& records);
ParseRecords DecodeParseRecords(std::string_view text);

}  // namespace quaven

#endif  // QUAVEN_PLAN_PARSE_RECORDS_H_
