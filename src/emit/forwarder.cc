/*
 * Builds a one-statement module that passes on the target, reached by the relative path from the
 * forwarder's own directory.
 */
#include "emit/forwarder.h"

#include <string_view>

#include "emit/js_text.h"
#include "utils/path.h"

namespace quaven {

namespace {
constexpr const char* kForwarderHead =
    "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n";
}  // namespace

std::string RenderForwarder(const std::string& at, const std::string& target) {
  Result<std::string> rel = path::Rel(path::Dir(at), target);
  std::string request = js::RelativeRequest(rel.ok() ? rel.value() : target);
  std::string content = kForwarderHead;
  if (at.ends_with(".d.ts")) {
    // Cuts the extension unchecked, so with a .d.ts `at` the target must end in .d.ts too:
    // ./x_pb.d.ts becomes ./x_pb.
    request.resize(request.size() - std::string_view(".d.ts").size());
    content += "export * from \"" + js::EscapeString(request, '"') + "\";\n";
  } else {
    content += "module.exports = require(\"" + js::EscapeString(request, '"') +
               "\");\n";
  }
  return content;
}

}  // namespace quaven
