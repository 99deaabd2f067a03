// Whether a tree the last run settled still stands as it left it: the
// run's key, the check over the record and the file system's answers.
// Pure: the answers come in as functions.
#ifndef QUAVEN_PLAN_SETTLED_H_
#define QUAVEN_PLAN_SETTLED_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plan/compile_state.h"

namespace quaven {

// Digest of `fields`, each taken whole: the key a settled record is made
// for (the generator's build, where it runs, its options, the index).
std::string SettledKey(const std::vector<std::string>& fields);

// The directories from `lib_root` down to the output `rel` (relative to
// it), the root first. The root may be a link to the tree and is looked at
// through it; those below it are looked at as they are (the tree is never
// written through a link).
std::vector<std::string> DirsOnTheWay(const std::string& lib_root,
                                      const std::string& rel);

// The file system as it is now, for StillSettled: stat following links and
// lstat (nullopt when it can't be told), and a file's digest. `stat_all`,
// when set, answers many queries at once, in order (side by side: a large
// tree's stats are most of an unchanged run); else each is asked in turn.
struct LookNow {
  std::function<std::optional<FileInfo>(const std::string&)> stat;
  std::function<std::optional<FileInfo>(const std::string&)> lstat;
  std::function<std::optional<std::string>(const std::string&)> md5;
  std::function<std::vector<std::optional<FileInfo>>(
      const std::vector<StatQuery>&)>
      stat_all;
  // When set, whether a path is known to be missing without a stat of its
  // own (its directory's listing lacks it); false: ask stat.
  std::function<bool(const std::string&)> missing;
};

// Whether `old`'s settled record stands for a run with `key` over
// `entries` entries: it has a stamp with a digest for every file it says
// the parses read, every path it saw as it was (a file changed just
// before the record also with its bytes), every directory on the way to an
// output the same one, every output with its bytes.
bool StillSettled(const CompileState& old, std::string_view key, size_t entries,
                  const std::string& lib_root, const LookNow& now);

// What a complete run knows when it ends, to make the record from.
struct SettledFacts {
  std::string key;  // SettledKey of the run; empty: none can be made
  // Whether the run may settle the tree at all: it warned of nothing and
  // every unit compiled.
  bool clean = false;
  std::vector<std::string> packages;  // each entry's, in index order
  // What each entry's turn printed on stderr (by entry, or empty: none).
  std::vector<std::string> warnings;
  std::set<std::string> read;         // every schema file the parses read
  // Every schema file read from disk, as the parse found it.
  std::map<std::string, FileStamp> parsed;
  // What stat said of every path the plan asked about.
  std::map<std::string, FileInfo> plan_seen;
  // When the run began, before any schema was read: a schema stat shows
  // as the parse left it and older than that is taken as unchanged without
  // its bytes (0: every schema is hashed again).
  int64_t start_ns = 0;
  // Every program, as stat saw it before it was hashed.
  std::map<std::string, FileStamp> programs;
  // Where the parses looked for imports and found nothing.
  std::vector<std::string> passed_over;
  // Every file the run wrote or kept, relative to the library root.
  std::map<std::string, FileStamp> owned;
};

// The record that lets the next run skip everything, from `facts` and the
// file system's answers asked now (the schemas stat first, so that a
// change after it shows next time, then their bytes); its time is the
// caller's to set. Empty when the run can't settle the tree or something
// moved while it ran.
SettledRun MakeSettled(const SettledFacts& facts, const std::string& lib_root,
                       const LookNow& now);

}  // namespace quaven

#endif  // QUAVEN_PLAN_SETTLED_H_
