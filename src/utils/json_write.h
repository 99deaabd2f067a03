// Writing JSON: string literals that stay on one line and safe inside
// HTML, and the compact string-list form of the dependency mode.
#ifndef QUAVEN_UTILS_JSON_WRITE_H_
#define QUAVEN_UTILS_JSON_WRITE_H_

#include <string>
#include <string_view>
#include <vector>

namespace quaven {

// Appends `s` as a JSON string literal: '"' '\' \n \r \t escaped, other
// controls as \u00xx, '<' '>' '&' U+2028 U+2029 as \u escapes, each byte that
// is not part of valid UTF-8 as \ufffd, all else as itself.
void AppendJSONString(std::string& out, std::string_view s);

// `list` as a compact JSON array of strings followed by "\n"; "null\n" when
// empty.
std::string DepsJSON(const std::vector<std::string>& list);

}  // namespace quaven

#endif  // QUAVEN_UTILS_JSON_WRITE_H_
