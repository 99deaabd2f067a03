// The compiler that needs no toolchain: a unit's modules are written in
// process by the emitters (emit/js_messages and the rest) from the files
// the entries' parses linked, under the names protoc gives them, and moved
// into place as protoc's are. Nothing is run.
#ifndef QUAVEN_RUN_BUILTIN_COMPILER_H_
#define QUAVEN_RUN_BUILTIN_COMPILER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/compile_plan.h"
#include "run/compiler.h"
#include "run/env.h"
#include "utils/threads.h"

namespace google::protobuf {
class FileDescriptor;
class FileDescriptorProto;
}  // namespace google::protobuf

namespace quaven {

// Every file each entry's parse linked, by the name the parse gave it (the
// entry by its path, imports by their names). A file that several entries
// read alike is kept once.
class SchemaStore {
 public:
  SchemaStore();
  SchemaStore(SchemaStore&&) noexcept;
  SchemaStore& operator=(SchemaStore&&) noexcept;
  ~SchemaStore();

  // Entry `e`'s parse: `entry` and everything it imports; `plan` tells
  // which file each name was read from.
  void Add(size_t e, const google::protobuf::FileDescriptor& entry,
           const PlanEntry& plan);

  // Whether entry `e`'s parse was added.
  bool Has(size_t e) const { return e < entries_.size() && !entries_[e].empty(); }

  using Files = std::map<std::string,
                         std::shared_ptr<const google::protobuf::FileDescriptorProto>>;
  // Entry `e`'s files; empty for one never added.
  const Files& FilesOf(size_t e) const;

  // Lets entry `e`'s files go, once nothing more compiles from them: a
  // file goes with the last entry that holds it.
  void Release(size_t e);

 private:
  // Every file some entry holds, by name, path and digest: an entry that
  // reads one alike shares it.
  std::map<std::string, std::weak_ptr<const google::protobuf::FileDescriptorProto>>
      kept_;
  std::vector<Files> entries_;
};

// The name protoc gives a unit's schema: an imported one keeps its import
// name; an entry's goes by its path under its own directory, which comes
// first on its -I list.
std::string BuiltinName(const CompileUnit& unit);

// The file the toolchain writes for `name` with `suffix` ("_pb.js",
// "_pb.d.ts", "_pb_service.js", "_pb_service.d.ts"): protoc names the
// message module after the name without a trailing ".protodevel" or
// ".proto", the plugin its three after the name with a trailing ".proto"
// turned into "_pb" (without one: "x.txt" -> "x.txt.d.ts").
std::string BuiltinOutput(std::string_view name, std::string_view suffix);

// One warning as protoc prints it: "name:line:column: warning: text"
// (`line` and `column` 0-based; without a place when `line` < 0).
std::string WarningLine(std::string_view name, int line, int column,
                        std::string_view text);

// What compiling a unit makes, before anything is written.
struct EmittedUnit {
  Error error;
  std::string name;  // as protoc names the schema
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::vector<std::string> unused;  // imports protoc warns of
};

// Compiles `unit` from `files` (its entry's); pure.
EmittedUnit EmitUnit(const CompileUnit& unit, const SchemaStore::Files& files);

struct BuiltinOptions {
  std::string cwd;
  // The tree's root: the directories made below it are recorded.
  std::string lib_root;
  // Units compiled at once, on worker threads ahead of their turns.
  int jobs = 1;
  // The generator's build: the emitters are part of it, so another build
  // compiles everything again. Empty: nothing is taken as current.
  std::string build;
  // Adds to the store the parses of those of `entries` (ascending) that
  // it lacks, before any of their units compiles; unset: none is missing.
  std::function<Error(const std::vector<size_t>& entries)> parse;
};

class BuiltinCompiler : public Compiler {
 public:
  BuiltinCompiler(Env& env, const CompilePlan& plan, SchemaStore& schemas,
                  BuiltinOptions options)
      : env_(env),
        plan_(plan),
        schemas_(schemas),
        options_(std::move(options)) {}
  ~BuiltinCompiler() override { CleanUp(); }

  Error Know() override { return Error(); }
  std::string Fingerprint(size_t unit) override;
  Error CanRun() const override { return Error(); }
  Error Prepare(const std::vector<std::vector<size_t>>& todo) override;
  bool Ahead(size_t) const override { return false; }
  Result<std::variant<Compiled, Command>> Start(
      size_t step, const std::vector<size_t>& units,
      const std::string& staging) override;
  Result<Compiled> Finish(size_t step, const std::vector<size_t>& units,
                          const std::string& staging, Error err,
                          std::string_view stderr_tail) override;
  void CleanUp() override;

 private:
  enum class Turn { kWaiting, kClaimed, kDone, kTaken };
  // Units of one entry a worker links in one pool.
  static constexpr size_t kBatch = 8;

  // A unit compiled ahead of its turn, and written in place when the
  // environment lets workers write.
  struct AheadUnit {
    EmittedUnit emitted;  // the texts dropped once in place
    bool in_place = false;
    std::vector<FileStamp> stamps;       // by file, when in place
    std::vector<std::string> made_dirs;  // on the way to its output dir
    // What it created, taken back if its turn never comes.
    std::vector<std::string> new_files;
    std::vector<std::string> new_dirs;
  };

  void Work();
  AheadUnit Take(size_t unit);
  void WriteInPlace(size_t unit, AheadUnit& ahead);
  void TakeBack(AheadUnit& ahead);
  Error Compile(size_t unit, const std::string& staging,
                const std::vector<size_t>& units, Compiled* done);
  std::vector<OutputChunk> Warnings(size_t unit,
                                    const std::vector<std::string>& unused);

  Env& env_;
  const CompilePlan& plan_;
  SchemaStore& schemas_;
  const BuiltinOptions options_;

  // The units ahead, in the order their turns come, shared with the
  // workers under `mutex_`; a window of them at most is compiled and not
  // yet taken, so that memory stays bounded.
  std::mutex mutex_;
  CondVar changed_;
  std::vector<size_t> order_;
  size_t next_ = 0;
  std::vector<Turn> turns_;  // by unit
  std::vector<size_t> pending_;  // by entry: its units not yet taken
  std::map<size_t, AheadUnit> ready_;
  bool in_place_ = false;  // workers write what they compile
  size_t window_ = 0;  // claimed or ready, not taken
  size_t limit_ = 0;   // of the window
  bool stop_ = false;
  std::vector<Thread> workers_;
};

}  // namespace quaven

#endif  // QUAVEN_RUN_BUILTIN_COMPILER_H_
