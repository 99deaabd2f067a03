// What a run remembers for the next one, inside the output tree: per
// compile unit what it was last compiled from and the files it wrote, every
// file the generator wrote, and what the toolchain looked like. Read
// tolerantly (anything wrong reads as an empty state, which compiles
// everything) and written whole.
#ifndef QUAVEN_PLAN_COMPILE_STATE_H_
#define QUAVEN_PLAN_COMPILE_STATE_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "run/env.h"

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
  // included), as lstat saw it: a directory swapped for a link or another
  // directory shows.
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
  SettledRun settled;

  bool operator==(const CompileState&) const = default;
};

// The stamp of `file` as it is now (following a link when `follow`),
// reusing `known`'s digest when lstat says the file is untouched; nullopt
// when it is missing, not a regular file or unreadable.
std::optional<FileStamp> StampOf(Env& env, const std::string& file,
                                 const FileStamp* known, bool follow);

// What this run did, for the state it leaves: the units it compiled or
// found current, those that failed, and every file it wrote or kept.
struct RunRecord {
  std::map<std::string, UnitRecord> done;
  std::set<std::string> failed;
  std::map<std::string, FileStamp> owned;
};

// The toolchain as this run knew it.
struct ToolFacts {
  bool plugin_known = false;  // else the old state's plugin stays
  std::string plugin_facts;
  ToolRecord plugin;
  ToolRecord protoc;
  ToolRecord js_plugin;
};

// Digest of everything a unit's output depends on: its key, the working
// directory, protoc's arguments, the toolchain's identity (protoc-gen-js
// only where PATH has one) and every schema
// read (`inputs`, as the plan lists them). Empty when no digest can be
// made (nothing then matches what was remembered).
std::string UnitFingerprint(
    std::string_view key, std::string_view cwd,
    const std::vector<std::string>& args, const ToolRecord& protoc,
    const ToolRecord& js_plugin, const ToolRecord& plugin,
    const std::vector<std::vector<std::string>>& inputs);

// An output's stamp as it is now, given what was remembered of it; nullopt
// when it is missing or no longer a readable file.
using StampNow = std::function<std::optional<FileStamp>(const std::string& rel,
                                                        const FileStamp& was)>;

// The record of unit `key` that still stands: the remembered one, when it
// was made from `fingerprint` and each output it wrote still has its
// digest, with the outputs' stamps as they are now. nullopt: compile it.
std::optional<UnitRecord> StillCurrent(const CompileState& old,
                                       const std::string& key,
                                       std::string_view fingerprint,
                                       const StampNow& stamp_now);

// Digest of `fields`, each taken whole: the key a settled record is made
// for (the generator's build, where it runs, its options, the index).
std::string SettledKey(const std::vector<std::string>& fields);

// The directories from `lib_root` down to the output `rel` (relative to
// it), the root first.
std::vector<std::string> DirsOnTheWay(const std::string& lib_root,
                                      const std::string& rel);

// The file system as it is now, for StillSettled: stat following links and
// lstat (nullopt when it can't be told), and a file's digest.
struct LookNow {
  std::function<std::optional<FileInfo>(const std::string&)> stat;
  std::function<std::optional<FileInfo>(const std::string&)> lstat;
  std::function<std::optional<std::string>(const std::string&)> md5;
};

// Whether `old`'s settled record stands for a run with `key` over
// `entries` entries: it has a stamp with a digest for every file it says
// the parses read, every path it saw as it was (a file changed just
// before the record also with its bytes), every directory on the way to an
// output the same one, every output with its bytes.
bool StillSettled(const CompileState& old, std::string_view key, size_t entries,
                  const std::string& lib_root, const LookNow& now);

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

// The state's text, signed with `secret` (the user's key, see
// Env::StateKey) unless that is empty.
std::string EncodeState(const CompileState& state, std::string_view secret);

// The state `text` holds; an empty state for text that is empty, cut
// short, corrupt or of another version. Never fails. The text is anyone's
// to write: a file name that would leave the library root (absolute, with
// an empty, "." or ".." element) is left out, and the records that let a
// run skip work without looking at the files (the toolchain's, the
// settled record) are left out unless the text is signed with `secret`.
CompileState DecodeState(std::string_view text, std::string_view secret);

}  // namespace quaven

#endif  // QUAVEN_PLAN_COMPILE_STATE_H_
