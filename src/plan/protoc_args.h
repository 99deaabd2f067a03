// The schema compiler's command line as data: protoc with the protoc-gen-ts
// plugin, writing the message classes and gRPC-Web stubs of one schema into
// one directory. Running it is the process room's job.
#ifndef QUAVEN_PLAN_PROTOC_ARGS_H_
#define QUAVEN_PLAN_PROTOC_ARGS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quaven {

// One compile: protoc writes the modules of each of `inputs` into
// `out_dir`, searching imports in `proto_path` (the -I list, in order).
struct ProtocCall {
  std::string out_dir;
  std::vector<std::string> proto_path;
  std::vector<std::string> inputs;
};

// protoc's arguments: the plugin, both outputs into `call.out_dir`, each
// -I, then the inputs.
std::vector<std::string> ProtocArgs(std::string_view plugin,
                                    const ProtocCall& call);

// How protoc must be given a schema named `name` (an import name) that the
// parse found in proto_path[found_in] (cleaned directories; "." is the
// working directory), so that protoc finds the same file under the same
// name. A name that is no file relative to the working directory goes as it
// is, and protoc searches it like an import. One that is (protoc then takes
// it for a file and refuses it as "shadowed" if an earlier directory has it
// too) goes by its path under the directory it was found in; that fails
// when an earlier directory of the list holds that path too, since protoc
// would then give it another name. `exists_here` tells whether a path
// relative to the working directory names a file.
// Whether a path, as protoc opens it (a relative one from the working
// directory), names a file.
using Exists = std::function<bool(const std::string&)>;

// True when protoc maps the file `file` through the -I directory `dir`:
// both relative or both absolute, and `dir` a leading part of it ("."
// holds every relative path, "/" every absolute one).
bool MapsThrough(std::string_view dir, std::string_view file);

// The path protoc opens for the name `name` under the -I directory `dir`.
std::string OnProtocPath(std::string_view dir, std::string_view name);

// The name protoc gives the input `input` under `proto_path`: a path that
// names a file becomes relative to the first directory that holds it
// (refused as shadowed when an earlier one holds that name too); anything
// else is taken as a name.
Result<std::string> ProtocName(std::string_view input,
                               const std::vector<std::string>& proto_path,
                               const Exists& exists);

// Where protoc reads the name `name` from: the index of the first
// directory of `proto_path` that holds it; nullopt when none does (protoc
// takes a well-known schema from its own copy then).
std::optional<size_t> ProtocFind(std::string_view name,
                                 const std::vector<std::string>& proto_path,
                                 const Exists& exists);

Result<std::string> ProtocInput(
    std::string_view name, size_t found_in,
    const std::vector<std::string>& proto_path,
    const std::function<bool(const std::string&)>& exists_here);

// Refuses, before anything runs, a directory protoc would be given with
// -I that holds ':': protoc reads that as a list separator, with no form
// that keeps the path whole, and would search other directories. `schemas`
// are the entries' schema paths (their directories go first on the list),
// `includes` the -I directories as given.
Error CheckProtoPaths(const std::vector<std::string>& schemas,
                      const std::vector<std::string>& includes);

}  // namespace quaven

#endif  // QUAVEN_PLAN_PROTOC_ARGS_H_
