// Helpers shared by the fuzz targets: splitting the input into strings and a
// strict UTF-8 reader that the properties are checked against.
#ifndef QUAVEN_FUZZ_FUZZ_UTIL_H_
#define QUAVEN_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quaven::fuzz {

// Stops the run with a message; libFuzzer saves the input that got here.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  fprintf(stderr, "property violated: %s\n%.*s\n", what,
          static_cast<int>(detail.size()), detail.data());
  abort();
}

#define FUZZ_CHECK(cond, detail)                      \
  do {                                                \
    if (!(cond)) ::quaven::fuzz::Fail(#cond, detail); \
  } while (0)

// The input cut at every NUL byte.
inline std::vector<std::string> SplitNul(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  return parts;
}

// Length of the well-formed UTF-8 sequence at s[i] (Unicode Table 3-7), or 0
// when the byte there does not start one; *cp receives the code point.
inline size_t Utf8At(std::string_view s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) -> uint32_t {
    return i + k < s.size() ? static_cast<uint8_t>(s[i + k]) : 0x100;
  };
  const uint32_t b0 = b(0);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  const auto cont = [&](size_t k, uint32_t lo, uint32_t hi) {
    return b(k) >= lo && b(k) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1, 0x80, 0xBF)) {
    *cp = ((b0 & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  uint32_t lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1, lo, hi) && cont(2, 0x80, 0xBF)) {
    *cp = ((b0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  lo = 0x80, hi = 0xBF;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1, lo, hi) && cont(2, 0x80, 0xBF) &&
      cont(3, 0x80, 0xBF)) {
    *cp = ((b0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
          (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

inline bool ValidUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8At(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `s` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, one per byte.
inline std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8At(s, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace quaven::fuzz

#endif  // QUAVEN_FUZZ_FUZZ_UTIL_H_
