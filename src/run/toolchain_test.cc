#include "run/toolchain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quaven {
namespace {

using Kind = FileInfo::Kind;
using Strings = std::vector<std::string>;

TEST(PluginPlacesTest, FromTheWorkingDirectoryUpToTheRoot) {
  EXPECT_EQ(PluginPlaces("/home/me/app"),
            (Strings{"/home/me/app/node_modules/.bin/protoc-gen-ts",
                     "/home/me/node_modules/.bin/protoc-gen-ts",
                     "/home/node_modules/.bin/protoc-gen-ts",
                     "/node_modules/.bin/protoc-gen-ts"}));
  EXPECT_EQ(PluginPlaces("/"), Strings{"/node_modules/.bin/protoc-gen-ts"});
}

// The first place that holds a file wins, whatever is further up or on
// PATH; anything else there (a directory, a link to nothing, something
// that could not be asked) is passed over, as npx passes it over.
TEST(PluginByRuleTest, TheNearestFileElsePath) {
  const Strings places = PluginPlaces("/p/app");
  struct Case {
    const char* what;
    std::vector<Kind> kinds;  // by place, nearest first; missing ones last
    std::string on_path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the working directory's", {Kind::kFile, Kind::kFile}, "/bin/x",
       places[0]},
      {"one above", {Kind::kMissing, Kind::kFile}, "/bin/x", places[1]},
      {"at the root", {Kind::kMissing, Kind::kMissing, Kind::kFile}, "",
       places[2]},
      {"a directory is passed over", {Kind::kDir, Kind::kFile}, "", places[1]},
      {"so is anything else",
       {Kind::kOther, Kind::kLink, Kind::kMissing},
       "/usr/bin/protoc-gen-ts",
       "/usr/bin/protoc-gen-ts"},
      {"no answers asked yet: PATH", {}, "/usr/bin/protoc-gen-ts",
       "/usr/bin/protoc-gen-ts"},
      {"nothing anywhere", {Kind::kMissing, Kind::kMissing, Kind::kMissing},
       "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluginByRule(places, c.kinds, c.on_path), c.want) << c.what;
  }
}

}  // namespace
}  // namespace quaven
