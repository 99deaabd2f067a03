/*
 * Finds a schema by exact name in a linear scan and returns its table bytes as a view, without
 * copying.
 */
#include "builtin_schemas.h"

namespace quaven {

std::optional<std::string_view> BuiltinSchemaText(std::string_view name) {
  for (size_t i = 0; i < kBuiltinSchemaCount; ++i) {
    if (name == kBuiltinSchemas[i].name) {
      return std::string_view(
          reinterpret_cast<const char*>(kBuiltinSchemas[i].text),
          kBuiltinSchemas[i].size);
    }
  }
  return std::nullopt;
}

}  // namespace quaven
