// The state of one run and its two modes: the dependency listing and the
// generation pass.
#ifndef QUAVEN_GENERATOR_H_
#define QUAVEN_GENERATOR_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "input/quaven_index.h"
#include "input/schema_parser.h"
#include "run/env.h"
#include "utils/error.h"

namespace quaven {

// How the generation pass runs, from the command line.
struct GenerateOptions {
  std::string out;       // the output root as given; empty: the working dir
  std::string depfile;   // empty: none
  std::string inputs;    // the list of files read; empty: none
  int jobs = 1;          // compilers at once
  bool force = false;    // compile everything, whatever was remembered
  bool explain = false;  // tell on stderr why each unit compiles
  bool builtin = false;  // compile in process (run/builtin_compiler)
  // Off: every step its own compiler run, none shared (the environment's
  // QUAVENGEN_NO_BATCH, for comparing the two).
  bool batch = true;
  // What tells this generator's build from another's (its executable's
  // identity); empty: unknown, so no run is taken as settled.
  std::string build;
};

class Generator {
 public:
  // `index_path` is the index's absolute path; `includes` are the -I
  // directories as given, `include_dirs` the same made absolute; `env`
  // must outlive the generator.
  Generator(QuavenIndex index, std::string index_path,
            std::vector<std::string> includes,
            std::vector<std::string> include_dirs, bool rel_path, Env& env);

  // Writes Deps() of the index as one JSON array to `fd`, in one write.
  Error ShowFileDeps(int fd) const;

  // The generation pass: check, parse, plan, compile what is out of date,
  // write the library modules and the registry, remember, tidy up.
  Error GenerateJS(const GenerateOptions& options) const;

  const QuavenIndex& index() const { return index_; }

 private:
  friend Result<Generator> NewGenerator(std::string_view index_path,
                                        bool rel_path,
                                        std::vector<std::string> includes,
                                        Env& env);

  QuavenIndex index_;
  std::string index_path_;
  std::vector<std::string> includes_;  // as given
  ProtoParser parser_;
  bool rel_path_;
  Env* env_;
  Error paths_missing_;  // an entry without a path: no generation
};

// Loads the index at `index_path` and configures the schema parser with
// the import roots `includes` (relative ones against the working
// directory).
Result<Generator> NewGenerator(std::string_view index_path, bool rel_path,
                               std::vector<std::string> includes, Env& env);

}  // namespace quaven

#endif  // QUAVEN_GENERATOR_H_
