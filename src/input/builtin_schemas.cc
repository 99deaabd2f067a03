/*
 * Looks import names up in the compiled-in table. The text lookup and the reserved-name check
 * share one linear search, so they agree on what is built in.
 */
#include "input/builtin_schemas.h"

namespace quaven {

const BuiltinSchema* FindBuiltinSchema(std::string_view name) {
  for (size_t i = 0; i < kBuiltinSchemaCount; ++i) {
    if (name == kBuiltinSchemas[i].name) return &kBuiltinSchemas[i];
  }
  return nullptr;
}

std::optional<std::string_view> BuiltinSchemaText(std::string_view name) {
  const BuiltinSchema* s = FindBuiltinSchema(name);
  if (s == nullptr) return std::nullopt;
  // The view points into the table; nothing is copied.
  return std::string_view(reinterpret_cast<const char*>(s->text), s->size);
}

bool IsReservedSchemaName(std::string_view import_name) {
  return import_name.starts_with("google/protobuf/") &&
         FindBuiltinSchema(import_name) == nullptr;
}

}  // namespace quaven
