/*
 * Checks the paths for the entry, for imports found at several places and for a built-in copy,
 * against one fixed entry and search list.
 */
#include "input/search_order.h"

#include <gtest/gtest.h>

namespace quaven {
namespace {

TEST(PlacesPassedOverTest, EveryPlaceBeforeTheOneItWasFoundIn) {
  const std::string entry = "/p/api/svc.proto";
  // Two include directories make the places 0 for /p/api, 1 and 2 for these, and 3 for /wd:
  // found_in 2 leaves /p/api and /inc1 passed over, while -1 yields all four.
  const std::vector<std::string> includes = {"/inc1", "/inc2"};
  struct Case {
    SchemaSource source;
    std::vector<std::string> want;
  } cases[] = {
      {{entry, entry, 0, ""}, {}},
      {{"a/b.proto", "/p/api/a/b.proto", 0, ""}, {}},
      {{"a/b.proto", "/inc2/a/b.proto", 2, ""},
       {"/p/api/a/b.proto", "/inc1/a/b.proto"}},
      {{"a/b.proto", "/wd/a/b.proto", 3, ""},
       {"/p/api/a/b.proto", "/inc1/a/b.proto", "/inc2/a/b.proto"}},
      // A built-in copy is taken only after every place failed.
      {{"google/protobuf/empty.proto", "", -1, ""},
       {"/p/api/google/protobuf/empty.proto",
        "/inc1/google/protobuf/empty.proto",
        "/inc2/google/protobuf/empty.proto",
        "/wd/google/protobuf/empty.proto"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlacesPassedOver(entry, includes, "/wd", c.source), c.want)
        << c.source.name << " in " << c.source.found_in;
  }
}

}  // namespace
}  // namespace quaven
