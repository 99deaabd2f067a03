/*
 * Turns an argument vector into typed options by walking one table of option definitions, and
 * renders the usage text from the same table. Parsing yields one list of strings per table row; a
 * second step reads those lists by row number, converts them and fills in a machine-dependent
 * default for the job count. Parse errors and help requests leave through one shared exit, which
 * puts an optional error line before the usage text and drops the values gathered so far. A
 * separate check refuses compiler choices that a build unable to start programs can't serve.
 */
#include "input/flags.h"

#include <sched.h>

#include <algorithm>
#include <charconv>

#include "utils/quote.h"
#include "utils/spawn.h"

namespace quaven {
namespace {

constexpr std::string_view kCompilers[] = {"protoc", "builtin"};

// The program's only options. The order here is free: the usage text sorts
// by name.
constexpr FlagDef kFlags[] = {
    {"dep", FlagKind::kBool, "false", "run as show file dependencies mode"},
    {"index", FlagKind::kString, "quaven.index", "the quaven.index file"},
    {"out", FlagKind::kString, "", "the output directory"},
    {"rel", FlagKind::kBool, "true", "generate relative path for file-loader"},
    {"I", FlagKind::kList, "",
     "look for imports in DIR too, after the schema's directory and before "
     "the working directory (repeatable, in order)",
     "DIR"},
    {"depfile", FlagKind::kString, "",
     "after a successful run, write a Make rule to FILE naming the run's "
     "input files",
     "FILE"},
    {"force", FlagKind::kBool, "false",
     "compile every schema again, ignoring what earlier runs remembered"},
    {"j", FlagKind::kCount, "",
     "run up to N compilers at once (default: the number of CPUs this "
     "process may use)",
     "N"},
    {"inputs", FlagKind::kString, "",
     "after the run, write every input file it read to FILE as a JSON array",
     "FILE"},
    {"version", FlagKind::kBool, "false", "print the version and exit"},
    {"explain", FlagKind::kBool, "false",
     "tell on standard error why each schema compiles"},
    {"compiler", FlagKind::kString, "protoc",
     "what writes the schemas' modules: protoc (with the plugin) or builtin "
     "(in process, no toolchain)",
     "NAME", kCompilers},
};
// Row numbers into kFlags, so the enumerators must stay in the table's order: a row inserted,
// moved or removed there needs the same change here, or ParseCommandLine reads another option's
// values. kInclude, for instance, is 4 because "I" is the fifth row.
enum FlagSlot {
  kDep,
  kIndex,
  kOut,
  kRel,
  kInclude,
  kDepfile,
  kForce,
  kJobs,
  kInputs,
  kVersion,
  kExplain,
  kCompiler,
};

// The largest -j taken; more children than this would only wait.
constexpr int kMaxJobs = 4096;

// Counts the CPUs in the affinity mask, not those of the machine: a process pinned to 2 of 16 CPUs
// gets 2. The result is at least 1.
int CpuCount() {
#ifdef __wasi__
  // One thread: -j runs one unit at a time whatever it says.
  return 1;
#else
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return 1;
#endif
}

// Case-sensitive search in table order. `slot` is written only on a match, and ParseFlagSet uses
// it as the index into `values`, which runs parallel to `defs`.
const FlagDef* Find(std::span<const FlagDef> defs, std::string_view name,
                    size_t* slot) {
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].name == name) {
      *slot = i;
      return &defs[i];
    }
  }
  return nullptr;
}

}  // namespace

// Compares whole strings, so the empty string gives nullopt rather than false.
std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1",    "t",    "T",
                                               "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0",     "f",     "F",
                                                "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::string FlagUsage(std::string_view program, std::span<const FlagDef> defs) {
  // Sorting pointers leaves the table itself in the order that FlagSlot depends on.
  std::vector<const FlagDef*> sorted;
  for (const FlagDef& d : defs) sorted.push_back(&d);
  // The order is by byte, so capitals come first: "I" is listed before "compiler".
  std::sort(
      sorted.begin(), sorted.end(),
      [](const FlagDef* a, const FlagDef* b) { return a->name < b->name; });

  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const FlagDef* d : sorted) {
    const bool is_bool = d->kind == FlagKind::kBool;
    out += "  -";
    out += d->name;
    if (!is_bool) {
      out += ' ';
      out += d->value_name.empty() ? "string" : d->value_name;
    }
    out += "\n    \t";
    out += d->help;
    // Only a default that differs from the kind's empty value is shown.
    if (is_bool && d->default_value != "false") {
      out += " (default ";
      out += d->default_value;
      out += ')';
    } else if (!is_bool && !d->default_value.empty()) {
      out += " (default ";
      out += Quote(d->default_value);
      out += ')';
    }
    out += '\n';
  }
  return out;
}

// Scans left to right and returns at the first problem, so the earliest error or help request
// decides the outcome.
FlagParse ParseFlagSet(std::string_view program, std::span<const FlagDef> defs,
                       const std::vector<std::string>& args) {
  FlagParse r;
  // A list starts empty, while the other kinds start with their default, so back() is valid for
  // every row that isn't a list even when its option wasn't given.
  for (const FlagDef& d : defs) {
    r.values.emplace_back();
    if (d.kind != FlagKind::kList) {
      r.values.back().emplace_back(d.default_value);
    }
  }

  // An empty `line` adds no newline, so a help message begins directly with the usage text.
  auto stop = [&](FlagParse::Status status, std::string line) {
    r.status = status;
    r.message = line.empty() ? line : line + '\n';
    r.message += FlagUsage(program, defs);
    r.values.clear();
    return r;
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // "-" alone, the empty argument and any non-option end the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    // `name` and `value` are views into `args`, which doesn't change during the call; text is
    // copied only when it is stored.
    std::string_view name = std::string_view(arg).substr(dashes);
    // With the dashes cut off, "---x" leaves "-x" and "--=" leaves "=", and both are refused here.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return stop(FlagParse::Status::kError, "bad flag syntax: " + arg);
    }
    // Moves on before the value is looked for, so `i` already names the argument that a separate
    // value would come from.
    ++i;

    // The name ends at the first '=' after its first character.
    bool has_value = false;
    std::string_view value;
    // Only the first '=' splits: "--index=a=b" gives the name "index" and the value "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    size_t slot = 0;
    const FlagDef* def = Find(defs, name, &slot);
    if (def == nullptr) {
      // Tested only after the table lookup fails, so a table can define an "h" or "help" of its
      // own. A value, as in "-h=x", is ignored.
      if (name == "h" || name == "help") {
        return stop(FlagParse::Status::kHelp, "");
      }
      return stop(FlagParse::Status::kError,
                  "flag provided but not defined: -" + std::string(name));
    }

    if (def->kind == FlagKind::kBool) {
      // A switch never takes the next argument.
      bool on = true;
      if (has_value) {
        // "-rel=" has a value, the empty one, and is an error, whereas a bare "-rel" means true.
        std::optional<bool> b = ParseBool(value);
        if (!b) {
          return stop(FlagParse::Status::kError,
                      "invalid boolean value " + Quote(value) + " for -" +
                          std::string(name) + ": parse error");
        }
        on = *b;
      }
      // Stores one spelling for all the accepted ones, so "-dep=T" becomes "true" and
      // ParseCommandLine can compare with that alone.
      r.values[slot] = {on ? "true" : "false"};
    } else {
      // The whole next argument is the value, whatever it looks like.
      if (!has_value) {
        if (i == args.size()) {
          return stop(FlagParse::Status::kError,
                      "flag needs an argument: -" + std::string(name));
        }
        // Stepping past the argument keeps it from being read as an option next: "-out -dep" sets
        // out to "-dep" and leaves dep off.
        value = args[i++];
      }
      if (def->kind == FlagKind::kCount) {
        int n = 0;
        const char* end = value.data() + value.size();
        auto [ptr, ec] = std::from_chars(value.data(), end, n);
        // std::from_chars takes a leading '-', hence the test of the first character, and stops at
        // the first non-digit, hence `ptr == end`: "2x" leaves ptr at the 'x'. On overflow it
        // still moves past all the digits, so a number too large for int passes here and is
        // reported as out of range below.
        const bool digits =
            !value.empty() && value[0] >= '0' && value[0] <= '9' && ptr == end;
        if (!digits ||
            (ec != std::errc() && ec != std::errc::result_out_of_range)) {
          return stop(FlagParse::Status::kError,
                      "invalid value " + Quote(value) + " for flag -" +
                          std::string(name) + ": parse error");
        }
        // The text is stored, not `n`, so this range check is what keeps std::stoi in
        // ParseCommandLine from throwing.
        if (ec == std::errc::result_out_of_range || n < 1 || n > kMaxJobs) {
          return stop(FlagParse::Status::kError,
                      "invalid value " + Quote(value) + " for flag -" +
                          std::string(name) + ": value out of range");
        }
      }
      if (!def->choices.empty() &&
          std::find(def->choices.begin(), def->choices.end(), value) ==
              def->choices.end()) {
        std::string allowed;
        for (std::string_view c : def->choices) {
          allowed += (allowed.empty() ? "" : " or ") + std::string(c);
        }
        return stop(FlagParse::Status::kError,
                    "invalid value " + Quote(value) + " for flag -" +
                        std::string(name) + ": not " + allowed);
      }
      if (def->kind == FlagKind::kList) {
        r.values[slot].emplace_back(value);
      } else {
        // Replaces the whole list, the default included, so one element remains and the last value
        // wins.
        r.values[slot] = {std::string(value)};
      }
    }
  }
  // `i` is past a "--" that ended the options, but still at any other argument that did, so that
  // one is kept.
  r.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

CommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  const std::string program = argv.empty() ? std::string() : argv[0];
  const std::vector<std::string> args(
      argv.empty() ? argv.end() : argv.begin() + 1, argv.end());

  FlagParse p = ParseFlagSet(program, kFlags, args);
  CommandLine cl;
  // `run` is still false here, and the options hold their member initializers, not the table's
  // defaults.
  if (p.status != FlagParse::Status::kOk) {
    cl.message = std::move(p.message);
    return cl;
  }
  cl.run = true;
  cl.options.dep = p.values[kDep].back() == "true";
  cl.options.index = std::move(p.values[kIndex].back());
  cl.options.out = std::move(p.values[kOut].back());
  cl.options.rel = p.values[kRel].back() == "true";
  cl.options.includes = std::move(p.values[kInclude]);
  cl.options.depfile = std::move(p.values[kDepfile].back());
  cl.options.inputs = std::move(p.values[kInputs].back());
  cl.options.force = p.values[kForce].back() == "true";
  cl.options.version = p.values[kVersion].back() == "true";
  cl.options.explain = p.values[kExplain].back() == "true";
  cl.options.compiler = std::move(p.values[kCompiler].back());
  const std::string& jobs = p.values[kJobs].back();
  // Empty text can only be the table's default, since the parser refuses "-j=". The descriptor
  // limit caps that default alone; an explicit number is taken as given.
  cl.options.jobs = jobs.empty()
                        ? std::min(CpuCount(), ChildrenForDescriptors(kMaxJobs))
                        : std::stoi(jobs);
  cl.options.args = std::move(p.args);
  return cl;
}

// An empty Error means the run may go on. One of the three conditions is enough, so "-compiler
// protoc -dep" passes even where no program can start.
Error NeedsNativeBuild(const Options& options, bool can_start_programs) {
  if (can_start_programs || options.dep || options.compiler == "builtin") {
    return Error();
  }
  return Error("-compiler " + options.compiler +
               ": needs a native build; this is the WebAssembly build, "
               "which has only -compiler builtin");
}

std::string Usage(std::string_view program) {
  return FlagUsage(program, kFlags);
}

}  // namespace quaven
