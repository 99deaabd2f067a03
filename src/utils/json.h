// JSON in and out: decoding the first value of a file, and the compact
// string-list form of the dependency mode.
#ifndef QUAVEN_UTILS_JSON_H_
#define QUAVEN_UTILS_JSON_H_

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quaven {

// `list` as a compact JSON array of strings followed by "\n"; "null\n" when
// empty. '<' '>' '&' U+2028 U+2029 are escaped, invalid UTF-8 bytes become
// \ufffd.
std::string DepsJSON(const std::vector<std::string>& list);

}  // namespace quaven

#endif  // QUAVEN_UTILS_JSON_H_
