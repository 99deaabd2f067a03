// Step 4 of the pass: every entry parsed, or taken from the last run's
// records when stat shows that nothing it read has moved.
#ifndef QUAVEN_PARSE_STEP_H_
#define QUAVEN_PARSE_STEP_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/quaven_index.h"
#include "input/schema_parser.h"
#include "plan/compile_state.h"
#include "plan/parse_records.h"
#include "run/builder.h"
#include "run/builtin_compiler.h"
#include "run/env.h"
#include "utils/error.h"

namespace quaven {

// Every entry parsed or taken from the last run's records, and what the
// builder and the settled record need of the parses.
struct Parsed {
  std::vector<EntryWork> entries;
  std::vector<PlanEntry> plan_entries;
  // Every schema file read from disk, as the parse found it.
  std::map<std::string, FileStamp> files;
  std::vector<std::vector<SchemaSource>> sources;  // by entry
  SchemaStore schemas;  // for the built-in compiler alone
  std::vector<bool> reused;  // by entry: taken from the records, not parsed
};

// What an entry's parse and its library's description depend on besides
// the files it read: the build (its parser, its built-in schemas), where
// the run works, the search list, the entry and its library. Empty when
// the build is unknown: nothing is then reused.
std::string ParseKeyOf(const std::string& build, const std::string& cwd,
                       const std::string& lib_root,
                       const std::vector<std::string>& include_dirs,
                       const ProtoInfo& entry);

// Which entries' recorded parses still stand, asked of the file system
// with stat alone (and a listing per directory for the places passed
// over); none under -force.
std::vector<const EntryRecord*> StandingParses(
    Env& env, const std::vector<ProtoInfo>& entries,
    const std::vector<std::string>& keys, const ParseRecords& records,
    const std::vector<std::string>& include_dirs, const std::string& cwd,
    bool force);

// What the plan and the writers need is copied out before the next parse;
// every file read goes to `read`, also from a parse that fails. An entry
// with a record in `reuse` is taken from it instead (its schema store
// entry left empty).
Result<Parsed> ParseEntries(Env& env, const ProtoParser& parser,
                            const QuavenIndex& index,
                            const std::string& lib_root, bool keep, int jobs,
                            const ParseRecords& records,
                            const std::vector<const EntryRecord*>& reuse,
                            std::set<std::string>* read);

// The records of this run's parses for the next run, each entry's under
// its key; `start_ns` is when the run began, before any file was read.
ParseRecords RecordsOf(const Parsed& parsed,
                       const std::vector<std::string>& keys,
                       int64_t start_ns);

// Parses the entries in `todo` that the run took from the records, for
// the built-in compiler, which compiles from the parses; the first error
// stops it.
Error ParseForStore(Env& env, const ProtoParser& parser,
                    const QuavenIndex& index, int jobs,
                    const std::vector<size_t>& todo, Parsed& parsed);

}  // namespace quaven

#endif  // QUAVEN_PARSE_STEP_H_
