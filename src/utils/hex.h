// Lower-case hexadecimal digits, for escapes and digests.
#ifndef QUAVEN_UTILS_HEX_H_
#define QUAVEN_UTILS_HEX_H_

#include <cstdint>
#include <string>

namespace quaven {

// Appends the low `digits` hexadecimal digits of `v`, high digit first.
inline void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(v >> shift) & 0xF];
  }
}

}  // namespace quaven

#endif  // QUAVEN_UTILS_HEX_H_
