// What a run remembers for the next one, inside the output tree: per
// compile unit what it was last compiled from and the files it wrote, every
// file the generator wrote, and what the toolchain looked like. Read
// tolerantly (anything wrong reads as an empty state, which compiles
// everything) and written whole.
#ifndef QUAVEN_PLAN_COMPILE_STATE_H_
#define QUAVEN_PLAN_COMPILE_STATE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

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
  std::string path;      // as found (the lookup's answer, PATH's entry)
  std::string real;      // with every link resolved
  FileStamp file;        // of `real`
  std::string package;   // the plugin's package.json, if it has one
  FileStamp package_file;

  bool operator==(const ToolRecord&) const = default;
};

struct CompileState {
  // The circumstances of the last plugin lookup (see PluginFacts) and what
  // it found; empty when there was none.
  std::string plugin_facts;
  ToolRecord plugin;
  ToolRecord protoc;
  ToolRecord js_plugin;  // protoc-gen-js, when PATH had one
  std::map<std::string, UnitRecord> units;  // by unit key
  // Every file the generator wrote and still owns, relative to the library
  // root (compiler outputs, forwarding modules, index.js, the registry).
  std::map<std::string, FileStamp> owned;

  bool operator==(const CompileState&) const = default;
};

// The stamp of `file` as it is now (following a link when `follow`),
// reusing `known`'s digest when lstat says the file is untouched; nullopt
// when it is missing, not a regular file or unreadable.
std::optional<FileStamp> StampOf(Env& env, const std::string& file,
                                 const FileStamp* known, bool follow);

std::string EncodeState(const CompileState& state);

// The state `text` holds; an empty state for text that is empty, cut
// short, corrupt or of another version. Never fails. The text is anyone's
// to write: a file name that would leave the library root (absolute, with
// an empty, "." or ".." element) is left out.
CompileState DecodeState(std::string_view text);

}  // namespace quaven

#endif  // QUAVEN_PLAN_COMPILE_STATE_H_
