#include "emit/forwarder.h"

#include <gtest/gtest.h>

namespace quaven {
namespace {

TEST(ForwarderTest, HandsOnTheCompiledModule) {
  constexpr const char* kHead =
      "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n";
  struct Case {
    const char* at;
    const char* target;
    const char* body;
  } cases[] = {
      // A module: required by its path relative to the forwarder.
      {"/o/lib/other/google/api/http_pb.js",
       "/o/lib/_shared/google/api/http_pb.js",
       "module.exports = "
       "require(\"../../../_shared/google/api/http_pb.js\");\n"},
      // Its declarations: re-exported, named without the extension.
      {"/o/lib/other/google/api/http_pb.d.ts",
       "/o/lib/_shared/google/api/http_pb.d.ts",
       "export * from \"../../../_shared/google/api/http_pb\";\n"},
      // A sibling directory, and one in the same directory (./).
      {"/o/lib/admin/common/user_pb.js", "/o/lib/chat/common/user_pb.js",
       "module.exports = require(\"../../chat/common/user_pb.js\");\n"},
      {"/o/lib/a/x_pb.js", "/o/lib/a/y_pb.js",
       "module.exports = require(\"./y_pb.js\");\n"},
      // Quotes and backslashes in a name stay inside the literal.
      {"/o/lib/a/q_pb.js", "/o/lib/a/it\"s\\_pb.js",
       "module.exports = require(\"./it\\\"s\\\\_pb.js\");\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderForwarder(c.at, c.target), std::string(kHead) + c.body)
        << c.at;
  }
}

}  // namespace
}  // namespace quaven
