// The index file: schema entries, their libraries and permissions, and the
// implementing programs by app name.
#ifndef QUAVEN_INPUT_QUAVEN_INDEX_H_
#define QUAVEN_INPUT_QUAVEN_INDEX_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/env.h"
#include "utils/error.h"
#include "utils/json_decode.h"

namespace quaven {

struct ProtoInfo {
  std::string Path;  // absolute and clean after loading
  std::string Lib;   // as read; empty means derived from the schema name
  std::vector<std::string> Permissions;

  // The schema's last path element, lower-cased per code point (bytes that
  // are not UTF-8 kept), one ".proto" removed.
  std::string PBname() const;
  // Lib when set, else PBname().
  std::string LibName() const;
};

struct QuavenIndex {
  std::string Name;
  std::vector<ProtoInfo> Protos;
  // App name to program path; std::map keeps byte order of app names.
  std::map<std::string, std::string> Implementors;

  // Schema paths in entry order, then program paths in byte order of app
  // name.
  std::vector<std::string> Deps() const;
};

// The records' JSON keys and where their values go (for DecodeJSON).
JsonRecord JsonFieldsOf(QuavenIndex& index);
JsonRecord JsonFieldsOf(ProtoInfo& info);

// What loading an index noticed besides errors.
struct IndexNotes {
  // Keys that name no field are skipped (older indexes may carry keys of
  // their own), each named once here with the nearest known key when one is
  // close: warning: quaven.index: unknown key "proto" (did you mean
  // "protos"?)
  std::vector<std::string> warnings;
  // The entries without a path (or with an empty one), which then name the
  // index's own directory.
  std::vector<size_t> without_path;
};

// Loads and normalises the index file at `path` (relative to the working
// directory), reading it through `env` only as far as its value goes;
// fills `notes` when given (also when loading fails: a misspelled key may
// be why).
Result<std::unique_ptr<QuavenIndex>> NewQuavenIndex(
    Env& env, std::string_view path, IndexNotes* notes = nullptr);

// The error for the first entry without a path, for a run that needs every
// schema: protos[N] has no "path" (N from 0).
Error RequirePaths(const IndexNotes& notes);

// The key of `known` closest to `key` (ASCII case aside) when it is close
// enough to be a misspelling of it, else "".
std::string NearestKey(std::string_view key,
                       const std::vector<std::string>& known);

// `p` cleaned when absolute, else joined to `dir` (absolute: the index's
// directory) and cleaned.
Result<std::string> NormalizePath(std::string_view dir, std::string_view p);

// NormalizePath on every value of `m`; keys stay.
Error NormalizePathMap(std::string_view dir,
                       std::map<std::string, std::string>& m);

}  // namespace quaven

#endif  // QUAVEN_INPUT_QUAVEN_INDEX_H_
