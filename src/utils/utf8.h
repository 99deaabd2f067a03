// Strict UTF-8 decoding and encoding, one character at a time; inline, as
// it sits in the inner loops of quoting and escaping.
#ifndef QUAVEN_UTILS_UTF8_H_
#define QUAVEN_UTILS_UTF8_H_

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quaven {

// The rune of a byte that starts no valid UTF-8 sequence.
inline constexpr int32_t kBadRune = -1;

struct Rune {
  int32_t rune;  // the code point, or kBadRune
  size_t len;    // bytes taken: 1 to 4, always 1 for kBadRune
};

// Decodes the character that starts at s[i], which must exist. Overlong
// forms, surrogates, values above U+10FFFF, stray continuation bytes and
// sequences cut short are invalid; each of their bytes then counts alone, so
// decoding resumes at the next byte.
inline Rune DecodeRune(std::string_view s, size_t i) {
  utf8proc_int32_t rune = kBadRune;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                       static_cast<utf8proc_ssize_t>(s.size() - i), &rune);
  if (n <= 0) return Rune{kBadRune, 1};
  return Rune{rune, static_cast<size_t>(n)};
}

// Appends the UTF-8 form of `rune`, as utf8proc encodes it.
inline void AppendRune(std::string& out, int32_t rune) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(rune, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace quaven

#endif  // QUAVEN_UTILS_UTF8_H_
