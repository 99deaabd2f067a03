// The compile plan: which protoc runs a tree needs and what each writes.
// Every schema is compiled once per tree: an entry's schema into its
// library, and every schema that entries import (apart from the well-known
// ones, which come from the google-protobuf package) once into the shared
// root, or, when it is an entry's schema itself, not again. The compiler's
// modules require their imports at the import name beside themselves, so
// each library (and the shared root) gets small forwarding modules at those
// paths that hand on the one compiled copy. Planning is pure: it reads
// nothing and decides what is out of date elsewhere.
#ifndef QUAVEN_PLAN_COMPILE_PLAN_H_
#define QUAVEN_PLAN_COMPILE_PLAN_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/protoc_args.h"
#include "utils/error.h"

namespace quaven {

// How the plan lists a built-in schema's path among a unit's inputs.
inline constexpr std::string_view kBuiltInSchema = "(built in)";

// One schema file as an entry's parse read it.
struct PlanSchema {
  std::string path;     // absolute; empty for a built-in copy
  size_t found_in = 0;  // index into the entry's search list
  std::string md5;
  std::vector<std::string> imports;  // direct, as written
  // Those of `imports` that are public: who imports this file sees their
  // names too, and its compiled modules require them.
  std::vector<std::string> public_imports;
  // The files it imports and never uses: protoc warns of each when it
  // compiles this file.
  size_t unused_imports = 0;
  // A proto3 field marked optional, which protoc 3.12 refuses to generate.
  bool proto3_optional = false;
};

// One entry of the index, parsed.
struct PlanEntry {
  std::string schema_path;  // absolute
  std::string lib_dir;      // absolute
  // Every file of the parse by the name the parse knows it: the entry by
  // its path, imports by their names.
  std::map<std::string, PlanSchema> files;
};

// A module written in place of a compiled one, handing that one on.
struct Forwarder {
  std::string path;    // absolute
  std::string target;  // the compiled module, absolute
};

struct CompileUnit {
  // Its name in the remembered state: "lib/<library>" for an entry's
  // schema, "shared/<import name>" for an imported one, and
  // "copy/<library>//<import name>" for an imported one compiled into a
  // library because the shared root holds another file of that name.
  std::string key;
  bool shared = false;  // an imported schema, compiled by its import name
  // The entry in whose turn it compiles: its own, or for an imported schema
  // the first entry that imports it (for a copy, the one it is for).
  size_t entry = 0;
  // The schema: the entry's path, or the import name.
  std::string schema;
  // Its compile alone (call.out_dir is where its files belong); units of
  // one step share out_dir and proto_path and are given to one protoc.
  ProtocCall call;
  // The files protoc writes, relative to call.out_dir.
  std::vector<std::string> outputs;
  // What its output depends on: the schema and every file it imports
  // (well-known ones included), as "name", "path or built-in", "md5".
  std::vector<std::vector<std::string>> inputs;
  // Modules written beside its outputs for the schemas its modules
  // require that are compiled elsewhere.
  std::vector<Forwarder> forwarders;
  // The warnings its compile prints (unused imports), as far as the parse
  // tells.
  size_t warnings = 0;
  bool proto3_optional = false;  // its schema's (PlanSchema)
};

// Units that one protoc run compiles together: a protoc run costs a good
// deal more than one more schema in it (the plugin is a node program), so
// the imports first needed in one turn go together as far as their search
// lists agree.
using CompileStep = std::vector<size_t>;

// One task of a run, in order: a step of an entry's turn, or an entry
// that compiles nothing itself.
struct PlanStep {
  size_t entry = 0;
  CompileStep units;
  bool first = false;  // of its entry's turn: shows the progress line
  bool last = false;   // of its entry's turn: writes index.js
};

struct CompilePlan {
  std::vector<CompileUnit> units;
  // Per entry, the steps of its turn, in order: the imported schemas it is
  // the first to need (by name, grouped by search list), then its own
  // schema (unless an earlier entry with the same library and schema
  // compiles it).
  std::vector<std::vector<CompileStep>> turns;
  // Every file the run may write, with what writes it (for messages).
  std::map<std::string, std::string> files;
};

struct PlanOptions {
  std::string lib_root;
  // The -I directories, cleaned, as protoc is given them.
  std::vector<std::string> includes;
  // Whether a path relative to the working directory names a file.
  std::function<bool(const std::string&)> exists_here;
};

// Plans the compiles of `entries` (in index order). Fails when protoc can't be
// given an imported schema under its name, or when two outputs (the
// compiler's, the forwarding modules, index.js, index.d.ts, the registry,
// package.json, the state) would be the same file or one would be a
// directory of another.
Result<CompilePlan> PlanCompiles(const std::vector<PlanEntry>& entries,
                                 const PlanOptions& options);

// The turns as one list of tasks, in order.
std::vector<PlanStep> FlatSteps(const CompilePlan& plan);

// The protoc run that compiles `units` (of one step, or a batch, in the
// order given) into `out_dir` under `proto_path`.
ProtocCall CallFor(const CompilePlan& plan, const std::vector<size_t>& units,
                   const std::vector<std::string>& proto_path,
                   const std::string& out_dir);

// Which of `units` (compiled together) wrote `file`, a path relative to
// the run's output directory: the one the file is foreseen for, else the
// first (nullopt with `strict`).
std::optional<size_t> OwnerOf(const CompilePlan& plan,
                              const std::vector<size_t>& units,
                              const std::string& file, bool strict);

// OwnerOf for each of `files`, with one look-up per file (a batch's
// thousands of units and files).
std::vector<std::optional<size_t>> OwnersOf(
    const CompilePlan& plan, const std::vector<size_t>& units,
    const std::vector<std::string>& files, bool strict);

}  // namespace quaven

#endif  // QUAVEN_PLAN_COMPILE_PLAN_H_
