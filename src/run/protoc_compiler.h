// The compiler that runs protoc with the plugin: what is out of date in
// batches ahead of the steps' turns where fewer protoc runs do the work, a
// batch whose result can't stand for its units' own runs dropped (its
// units then run step by step), every other step its own protoc run. A
// step that will print a warning (which a batch can't share out) runs on
// its own beside the batches, not after them.
#ifndef QUAVEN_RUN_PROTOC_COMPILER_H_
#define QUAVEN_RUN_PROTOC_COMPILER_H_

#include <map>
#include <string>
#include <vector>

#include "plan/batches.h"
#include "plan/compile_plan.h"
#include "run/compiler.h"
#include "run/env.h"
#include "run/stamps.h"
#include "run/toolchain.h"

namespace quaven {

struct ProtocOptions {
  std::string lib_root;  // where staging directories go
  std::string cwd;
  std::vector<std::string> includes;  // the -I directories, as given
  int jobs = 1;
  bool batch = true;  // off: every step its own run
};

// A failed compile's error, with a word on proto3 optional fields when one
// of `units` has them (protoc 3.12 refuses them; the built-in compiler
// takes them).
Error WithProto3OptionalHint(const CompilePlan& plan,
                             const std::vector<size_t>& units, Error err);

class ProtocCompiler : public Compiler {
 public:
  // `stats` answers whether a path exists and how large a schema is.
  ProtocCompiler(Env& env, const CompilePlan& plan, Toolchain& tools,
                 StatCache& stats, ProtocOptions options)
      : env_(env),
        plan_(plan),
        tools_(tools),
        stats_(stats),
        options_(std::move(options)) {}

  Error Know() override { return tools_.KnowPlugin(); }
  std::string Fingerprint(size_t unit) override;
  Error CanRun() const override { return tools_.CheckProtoc(); }
  Error Prepare(const std::vector<std::vector<size_t>>& todo) override;
  bool Ahead(size_t step) const override {
    return step < ahead_.size() && ahead_[step];
  }
  Result<std::variant<Compiled, Command>> Start(
      size_t step, const std::vector<size_t>& units,
      const std::string& staging) override;
  Result<Compiled> Finish(size_t step, const std::vector<size_t>& units,
                          const std::string& staging, Error err,
                          std::string_view stderr_tail) override;
  void CleanUp() override;

 private:
  // One protoc run for several steps' units, and what it left.
  struct BatchRun {
    Batch batch;
    std::string staging;
    // What it wrote, relative to staging, by the unit it is for.
    std::map<size_t, std::vector<std::string>> files;
    std::map<size_t, std::vector<OutputChunk>> lines;  // by unit
  };

  Error RunBatches(std::vector<Batch> batches,
                   const std::vector<std::vector<size_t>>& todo,
                   const std::vector<size_t>& own);
  Command StepCommand(const std::vector<size_t>& units,
                      const std::string& staging) const;

  Env& env_;
  const CompilePlan& plan_;
  Toolchain& tools_;
  StatCache& stats_;
  const ProtocOptions options_;
  std::vector<BatchRun> batches_;
  std::map<size_t, size_t> batch_of_;  // unit -> the standing batch it is in
  // Steps run on their own beside the batches, by step: what each left.
  std::map<size_t, Compiled> own_;
  std::vector<std::string> own_staging_;
  std::vector<bool> ahead_;            // by step
};

}  // namespace quaven

#endif  // QUAVEN_RUN_PROTOC_COMPILER_H_
