// What a run remembers for the next one, inside the output tree: per
// compile unit what it was last compiled from and the files it wrote, every
// file the generator wrote, and what the toolchain looked like; how a run's
// record is laid over it and what it leaves stale. Its file is
// plan/state_file.
#ifndef QUAVEN_PLAN_COMPILE_STATE_H_
#define QUAVEN_PLAN_COMPILE_STATE_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "utils/file.h"

namespace quaven {

// A file as the generator left it: its digest, and what lstat said right
// after, so that an untouched file is known without reading it.
struct FileStamp {
  std::string md5;
  FileInfo info;

  bool operator==(const FileStamp&) const = default;
};

// One compile unit's last successful compile.
struct UnitRecord {
  // Digest of everything the compile depended on (command line, working
  // directory, toolchain, every schema read).
  std::string fingerprint;
  // The files it wrote, relative to the library root.
  std::map<std::string, FileStamp> outputs;
  // What its step's compile printed on stderr, as the relay showed it
  // (held by the step's first unit), shown again when the step is kept.
  std::string warnings = {};
  // The units it compiled with (StepTogether), when its step's compile
  // printed or was foreseen to warn; else empty.
  std::string together = {};

  bool operator==(const UnitRecord&) const = default;
};

// A file found by a search, as it was: where, and its identity.
struct ToolRecord {
  std::string path;     // as found (the lookup's answer, PATH's entry)
  std::string real;     // with every link resolved
  FileStamp file;       // of `real`
  std::string package;  // the plugin's package.json, if it has one
  FileStamp package_file;

  bool operator==(const ToolRecord&) const = default;
};

// What a complete run that warned of nothing depended on, so that the next
// one can tell from stat calls alone that nothing moved and skip the
// parse, the plan and the writers. Empty `key`: there is none.
struct SettledRun {
  // Digest of the run's circumstances: the generator itself, the working
  // directory, the options, the index as loaded.
  std::string key;
  // Each entry's package, in index order: the progress lines.
  std::vector<std::string> packages;
  // What each entry's turn printed on stderr after its progress line (its
  // compiles' warnings, kept ones included), by entry; empty when none did.
  std::vector<std::string> warnings;
  // Every schema file the parses read (the run's inputs besides the index
  // and the programs).
  std::vector<std::string> read;
  // When the record was made (Env::NowNs).
  int64_t at_ns = 0;
  // Every path the run's decisions looked at, as stat (following links)
  // saw it, missing ones included: schemas, where imports were searched
  // for and not found, programs, paths the plan asked about. Files whose
  // bytes count carry their digest, for those changed so shortly before
  // `at_ns` that stat can't tell a later change.
  std::map<std::string, FileStamp> seen;
  // Every directory of the tree that holds an output (the library root
  // included), as lstat saw it (the root: as stat did): a directory swapped
  // for a link or another directory shows.
  std::map<std::string, FileInfo> dirs;

  bool operator==(const SettledRun&) const = default;
};

struct CompileState {
  // The circumstances of the last plugin lookup (see PluginFacts) and what
  // it found; empty when there was none.
  std::string plugin_facts;
  ToolRecord plugin;
  ToolRecord protoc;
  ToolRecord js_plugin;                     // protoc-gen-js, when PATH had one
  std::map<std::string, UnitRecord> units;  // by unit key
  // Every file the generator wrote and still owns, relative to the library
  // root (compiler outputs, forwarding modules, index.js, the registry).
  std::map<std::string, FileStamp> owned;
  // Directories a failed run made below the library root (relative to it)
  // before anything of ours was in them, or that a complete run failed to
  // remove, for a complete run to tidy up.
  std::set<std::string> made_dirs;
  SettledRun settled;
  // The last run's parses (EncodeParseRecords), decoded only by a run that
  // can't skip the parse altogether; empty: none.
  std::string parse_records;

  bool operator==(const CompileState&) const = default;
};

// What this run did, for the state it leaves: the units it compiled or
// found current, those that failed, and every file it wrote or kept.
struct RunRecord {
  std::map<std::string, UnitRecord> done;
  std::set<std::string> failed;
  std::map<std::string, FileStamp> owned;
  std::set<std::string> made_dirs;  // relative to the library root
};

// The toolchain as this run knew it.
struct ToolFacts {
  bool plugin_known = false;  // else the old state's plugin stays
  std::string plugin_facts;
  ToolRecord plugin;
  ToolRecord protoc;
  ToolRecord js_plugin;
};

// The state to leave: after a complete run what this run did; after a
// failed one the old state with this run's record laid over it, the failed
// units dropped. Never a settled record: only a complete run makes one.
CompileState MergeState(const CompileState& old, const RunRecord& run,
                        const ToolFacts& tools, bool complete);

// A progress line's package as the state may hold it: what a schema's
// package can be (letters, digits, '_' and '.'), so a state written by
// someone else prints nothing else.
bool PlainPackage(std::string_view package);

// The files (relative to the library root) that the old state owned and
// this run did not write or keep, and that lie inside the root.
std::vector<std::string> StaleFiles(
    std::string_view lib_root,
    const std::map<std::string, FileStamp>& old_owned,
    const std::map<std::string, FileStamp>& owned_now);

// The directories that earlier failed runs made (`made`, relative to the
// library root) which a complete run tries to remove when empty: those that
// hold no file it wrote or kept (`owned_now`), so that a library in use is
// never tidied, nor what the user keeps in it named.
std::vector<std::string> MadeDirsToTidy(
    const std::set<std::string>& made,
    const std::map<std::string, FileStamp>& owned_now);

}  // namespace quaven

#endif  // QUAVEN_PLAN_COMPILE_STATE_H_
