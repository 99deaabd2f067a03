// The command line: option definitions, parsing, the usage text and the
// option errors. Parsing is a pure function of the argument vector so that
// it can be tested without running the program.
#ifndef QUAVEN_INPUT_FLAGS_H_
#define QUAVEN_INPUT_FLAGS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quaven {

enum class FlagKind {
  kBool,    // a switch: never takes the next argument; "true" or "false"
  kString,  // takes a value; the last one wins
  kList,    // takes a value each time it is given; all are kept in order
  kCount,   // takes a positive decimal integer
};

// One option.
struct FlagDef {
  std::string_view name;  // without dashes
  FlagKind kind;
  std::string_view default_value;
  std::string_view help;
  // The value's name in the usage text ("  -index string"); "string" when
  // empty. Switches show none.
  std::string_view value_name = {};
  // A text option's only values; any when empty.
  std::span<const std::string_view> choices = {};
};

// Outcome of parsing against a table of FlagDef.
struct FlagParse {
  enum class Status { kOk, kHelp, kError };
  Status status = Status::kOk;
  // Per definition, in table order, the values given, or the default alone
  // when none was (none for a list). Switches as "true"/"false"; for every
  // kind but kList only the last value is kept. Meaningful only for kOk.
  std::vector<std::vector<std::string>> values;
  // Everything from the first non-option on ("--" itself dropped).
  std::vector<std::string> args;
  // For kHelp and kError: the exact text for standard error (the error line,
  // if any, then the usage text).
  std::string message;
};

// The accepted spellings of a switch value; nullopt for anything else.
std::optional<bool> ParseBool(std::string_view text);

// "Usage of <program>:" and two lines per option, sorted by name.
std::string FlagUsage(std::string_view program, std::span<const FlagDef> defs);

// Parses `args` (the argument vector without the program name).
FlagParse ParseFlagSet(std::string_view program, std::span<const FlagDef> defs,
                       const std::vector<std::string>& args);

// The program's options; ParseCommandLine fills every field, defaults
// included, from the one option table.
struct Options {
  bool dep = false;
  std::string index;
  std::string out;
  bool rel = false;
  std::vector<std::string> includes;  // -I, in order
  std::string depfile;                // empty: none
  std::string inputs;                 // empty: none
  int jobs = 1;                       // -j, or the CPUs we may run on
  bool force = false;
  bool explain = false;           // why each unit compiles, on stderr
  bool version = false;           // print the version and do nothing else
  std::string compiler;           // "protoc" or "builtin"
  std::vector<std::string> args;  // positional, ignored
};

struct CommandLine {
  // False after a help request or an option error: write `message` to
  // standard error and exit with status 2 without reading the index.
  bool run = false;
  Options options;
  std::string message;
};

// Parses a whole argument vector; argv[0], when present, is the invocation
// name shown in the usage text.
CommandLine ParseCommandLine(const std::vector<std::string>& argv);

// Why a run with `options` can't be made by a build that starts no
// programs (WebAssembly): protoc mode runs protoc and its plugin. Listing
// the dependencies (-dep) starts nothing.
Error NeedsNativeBuild(const Options& options, bool can_start_programs);

// The usage text of the program's options.
std::string Usage(std::string_view program);

}  // namespace quaven

#endif  // QUAVEN_INPUT_FLAGS_H_
