/*
 * Turns byte strings into text fit for error messages, and trims white space. The quoting,
 * quote-check and trimming loops walk the input by index, stepping by the length DecodeRune
 * reports, so a multi-byte character is kept or escaped whole. Nothing here holds state between
 * calls.
 */
#include "utils/quote.h"

#include <utf8proc.h>

#include <cstdint>

#include "utils/hex.h"
#include "utils/utf8.h"

namespace quaven {
namespace {

// Decides by Unicode general category. Separators other than ' ', controls, format, private-use
// and unassigned characters reach the default and get escaped.
bool IsPrint(int32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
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

// The range in the default ends at U+200A, so the zero-width space U+200B is not trimmed.
bool IsSpace(int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const Rune step = DecodeRune(s, i);
    const int32_t r = step.rune;
    // Tested first because this escape is built from the raw byte, not from a code point. A
    // validly encoded U+FFFD does not come here; it is kept as a symbol.
    if (r == kBadRune) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      // Must precede the IsPrint test, which accepts both characters as punctuation and would
      // leave them unescaped.
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, step.len));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20) {
            out += "\\x";
            AppendHex(out, static_cast<uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, static_cast<uint32_t>(r), 4);
          } else {
            out += "\\U";
            AppendHex(out, static_cast<uint32_t>(r), 8);
          }
      }
    }
    i += step.len;
  }
  out += '"';
  return out;
}

// The result is a view into the storage of `s`, so it must not outlive it.
std::string_view TrimSpace(std::string_view s) {
  // Decoding forwards from the first kept character finds the same
  // character boundaries as decoding backwards from the end would.
  size_t start = 0;
  while (start < s.size()) {
    const Rune step = DecodeRune(s, start);
    if (step.rune == kBadRune || !IsSpace(step.rune)) break;
    start += step.len;
  }
  // `end` moves only past kept characters: for "  a b " start is 2 and end goes 3, then 5, giving
  // "a b". All-space input leaves end equal to start, hence an empty view.
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    const Rune step = DecodeRune(s, i);
    i += step.len;
    if (step.rune == kBadRune || !IsSpace(step.rune)) end = i;
  }
  return s.substr(start, end - start);
}

// No decoding is needed, since every byte of a multi-byte UTF-8 character is 0x80 or above.
bool HoldsControlByte(std::string_view s) {
  for (const char c : s) {
    if (IsControlByte(c)) return true;
  }
  return false;
}

// Looser than Quote: quotes, backslashes and valid non-printables such as U+2028 do not count.
bool NeedsQuote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsControlByte(s[i])) return true;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (r.rune == kBadRune) return true;
    i += r.len;
  }
  return false;
}

std::string QuoteIfNeeded(std::string_view s) {
  return NeedsQuote(s) ? Quote(s) : std::string(s);
}

}  // namespace quaven
