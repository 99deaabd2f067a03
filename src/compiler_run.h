// The schema compiler run: protoc with the protoc-gen-ts plugin into one
// library directory, together with the user's schemas that the entry
// imports, so that every module the compiler's output requires exists.
#ifndef QUAVEN_COMPILER_RUN_H_
#define QUAVEN_COMPILER_RUN_H_

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

// The import names of every schema that `fd` imports, directly or through
// other imports, except the google/protobuf/ ones (their modules come from
// the google-protobuf package): as written in the import statements,
// unique, in byte order.
std::vector<std::string> CompiledImports(
    const google::protobuf::FileDescriptor& fd);

// Locates the plugin and runs protoc into `lib_dir` for the schema at
// `schema_path` and the `imports` named as CompiledImports gives them.
Error GenTS(std::string_view schema_path, std::string_view lib_dir,
            const std::vector<std::string>& imports);

}  // namespace quaven

#endif  // QUAVEN_COMPILER_RUN_H_
