// The well-known schemas compiled into the program (their texts are
// generated at build time from the protobuf installation).
#ifndef QUAVEN_INPUT_BUILTIN_SCHEMAS_H_
#define QUAVEN_INPUT_BUILTIN_SCHEMAS_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace quaven {

struct BuiltinSchema {
  const char* name;  // the import name, e.g. "google/protobuf/empty.proto"
  const unsigned char* text;
  size_t size;
  const char* md5;  // of the text, lowercase hex
};
extern const BuiltinSchema kBuiltinSchemas[];
extern const size_t kBuiltinSchemaCount;

// The built-in schema of import name `name`, or null.
const BuiltinSchema* FindBuiltinSchema(std::string_view name);

// The built-in text for import name `name`, if it is one of them.
std::optional<std::string_view> BuiltinSchemaText(std::string_view name);

// True for a name under google/protobuf/ that is not one built in: the
// compiler's output requires every google/protobuf/ schema from the
// google-protobuf package, so no other name under it can work.
bool IsReservedSchemaName(std::string_view import_name);

}  // namespace quaven

#endif  // QUAVEN_INPUT_BUILTIN_SCHEMAS_H_
