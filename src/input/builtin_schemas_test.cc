/*
 * Checks that the compiled-in schemas and the plan's list of well-known names agree. Each sample
 * name, marked well known or not, is put to both lookups and to the reserved-name check.
 */
#include "input/builtin_schemas.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plan/output_names.h"

namespace quaven {
namespace {

TEST(BuiltinSchemasTest, WellKnownSchemasAreExactlyTheBuiltInOnes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"google/protobuf/any.proto", true},
      {"google/protobuf/api.proto", true},
      {"google/protobuf/compiler/plugin.proto", true},
      {"google/protobuf/descriptor.proto", true},
      {"google/protobuf/duration.proto", true},
      {"google/protobuf/empty.proto", true},
      {"google/protobuf/field_mask.proto", true},
      {"google/protobuf/source_context.proto", true},
      {"google/protobuf/struct.proto", true},
      {"google/protobuf/timestamp.proto", true},
      {"google/protobuf/type.proto", true},
      {"google/protobuf/wrappers.proto", true},
      {"google/protobuf/mine.proto", false},
      {"google/protobuf/empty", false},
      {"google/api/http.proto", false},
      {"x/google/protobuf/empty.proto", false},
  };
  for (const auto& [name, well_known] : cases) {
    // The plan's list of well-known names and the texts built in agree.
    EXPECT_EQ(names::IsWellKnownSchema(name), well_known) << name;
    EXPECT_EQ(FindBuiltinSchema(name) != nullptr, well_known) << name;
    // google/protobuf/mine.proto is reserved, being under the prefix but not built in;
    // x/google/protobuf/empty.proto is not, as the prefix must open the name.
    EXPECT_EQ(IsReservedSchemaName(name),
              !well_known && name.starts_with("google/protobuf/"))
        << name;
  }
  // Equal sizes catch a schema added to one side only, which the rows above would not name.
  EXPECT_EQ(kBuiltinSchemaCount, names::kWellKnownSchemas.size());
}

}  // namespace
}  // namespace quaven
