/*
 * Checks that WithProto3OptionalHint extends an error's text with advice when a listed unit has
 * proto3 optional fields, and otherwise leaves the text as it was.
 */
#include "run/protoc_compiler.h"

#include <gtest/gtest.h>

namespace quaven {
namespace {

TEST(ProtocCompilerTest, Proto3OptionalFailuresNameTheBuiltinCompiler) {
  CompilePlan plan;
  plan.units.resize(3);
  // Its proto3_optional is not set, so the {0} case expects no hint.
  plan.units[0].schema = "/p/a.proto";
  plan.units[1].schema = "dep/o.proto";
  plan.units[1].proto3_optional = true;
  plan.units[2].schema = "dep/p.proto";
  plan.units[2].proto3_optional = true;
  struct Case {
    // Indexes into plan.units, whose order matters: {0, 2, 1} passes over unit 0 and names unit 2,
    // although unit 1 comes earlier in the plan.
    std::vector<size_t> units;
    std::string want;
  };
  const Case cases[] = {
      {{0}, "exit status 1"},
      {{1}, "exit status 1 (dep/o.proto has proto3 optional fields, which "
            "this protoc refuses: -compiler builtin generates them)"},
      // The first such unit is named.
      {{0, 2, 1}, "exit status 1 (dep/p.proto has proto3 optional "
                  "fields, which this protoc refuses: -compiler builtin "
                  "generates them)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithProto3OptionalHint(plan, c.units, Error("exit status 1"))
                  .text(),
              c.want);
  }
}

}  // namespace
}  // namespace quaven
