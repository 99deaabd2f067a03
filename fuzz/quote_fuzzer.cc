// Quote gives a double-quoted form that reads back to the input, with every
// character that stays raw printable and every escaped one not; TrimSpace
// returns a part of its input and is idempotent.
#include <utf8proc.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "utils/quote.h"

namespace {

using quaven::fuzz::AppendUtf8;
using quaven::fuzz::Utf8At;

bool Printable(uint32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the form uses lower-case digits only
}

// Reads the quoted form back; checks on the way that it is canonical.
std::string Unquote(std::string_view q) {
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"', q);
  std::string out;
  std::string_view body = q.substr(1, q.size() - 2);
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c != '\\') {
      uint32_t cp = 0;
      size_t n = Utf8At(body, i, &cp);
      FUZZ_CHECK(n > 0, q);          // raw text is valid UTF-8
      FUZZ_CHECK(cp != '"', q);      // quotes are escaped
      FUZZ_CHECK(Printable(cp), q);  // non-printables are escaped
      out.append(body.substr(i, n));
      i += n;
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size(), q);
    char e = body[i + 1];
    i += 2;
    const char* simple = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"";
    bool done = false;
    for (const char* p = simple; *p != 0; p += 2) {
      if (*p == e) {
        out.push_back(p[1]);
        done = true;
        break;
      }
    }
    if (done) continue;
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    FUZZ_CHECK(digits > 0 && i + digits <= body.size(), q);
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
      int h = Hex(body[i + k]);
      FUZZ_CHECK(h >= 0, q);
      v = v * 16 + static_cast<uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      FUZZ_CHECK(v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF), q);
      FUZZ_CHECK(!Printable(v), q);  // printable characters stay raw
      FUZZ_CHECK(e == 'U' ? v > 0xFFFF : true, q);
      AppendUtf8(out, v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::string q = quaven::Quote(s);
  FUZZ_CHECK(Unquote(q) == s, q);

  const std::string_view t = quaven::TrimSpace(s);
  FUZZ_CHECK(t.empty() || (t.data() >= s.data() &&
                           t.data() + t.size() <= s.data() + s.size()),
             t);
  FUZZ_CHECK(quaven::TrimSpace(t) == t, t);
  return 0;
}
