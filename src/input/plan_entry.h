// What the compile plan needs of a parsed entry, copied out of its
// descriptors: every file the parse read, with its imports.
#ifndef QUAVEN_INPUT_PLAN_ENTRY_H_
#define QUAVEN_INPUT_PLAN_ENTRY_H_

#include <string>

#include "input/schema_parser.h"
#include "plan/compile_plan.h"

namespace quaven {

// The plan's entry for `schema` (the parse of `schema_path`), whose
// library lies at `lib_dir`.
PlanEntry PlanEntryOf(const ParsedSchema& schema,
                      const std::string& schema_path,
                      const std::string& lib_dir);

// How many files `file` imports and names none of the types or options of
// (protoc warns of each when it compiles `file`).
size_t UnusedImports(const google::protobuf::FileDescriptor& file);

// Whether a message of `file` has a proto3 field marked optional.
bool HasProto3Optional(const google::protobuf::FileDescriptor& file);

// The schema's package, as the progress line shows it.
std::string PackageOf(const ParsedSchema& schema);

}  // namespace quaven

#endif  // QUAVEN_INPUT_PLAN_ENTRY_H_
