// Which entries' parses a run can take from the last run's records
// instead of parsing again: those whose every file stat shows as it was
// read, with nothing come to stand where an import was looked for first.
// Pure: the file system's answers come in as functions.
#ifndef QUAVEN_INPUT_PARSE_REUSE_H_
#define QUAVEN_INPUT_PARSE_REUSE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plan/parse_records.h"

namespace quaven {

// One entry of this run, as the records know entries.
struct EntryAsked {
  std::string key;          // its parse key; empty: never reused
  std::string schema_path;  // absolute, clean
};

// The file system as it is now, for the records' files (by index).
struct ParseLookNow {
  // stat following links; nullopt when it can't be told.
  std::function<std::optional<FileInfo>(size_t file)> stat;
  // The file's digest now, asked only of a racy one; nullopt: unreadable.
  std::function<std::optional<std::string>(size_t file)> md5;
  // Whether anything is at a place an import was looked for and not
  // found (true when it can't be told).
  std::function<bool(const std::string& path)> exists;
};

// For each of `entries`, the record whose parse still stands, or null.
// A record stands when it was made under the entry's key, names the entry
// as its first file, and every file it read (built-in copies aside) is the
// same to stat (and, when racy, to its digest), with nothing at any place
// the parse passed over (the entry's directory, `include_dirs`, then
// `cwd`, in that order).
std::vector<const EntryRecord*> ReusableParses(
    const ParseRecords& records, const std::vector<EntryAsked>& entries,
    const std::vector<std::string>& include_dirs, const std::string& cwd,
    const ParseLookNow& now);

}  // namespace quaven

#endif  // QUAVEN_INPUT_PARSE_REUSE_H_
