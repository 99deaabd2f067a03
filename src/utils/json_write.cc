/*
 * Turns byte strings into JSON text appended to a caller's buffer. DepsJSON builds the array and
 * hands each element to AppendJSONString, which walks it once: bytes below 0x80 go through a
 * switch, the rest through DecodeRune, and both branches move the index past what they used.
 */
#include "utils/json_write.h"

#include "utils/hex.h"
#include "utils/utf8.h"

namespace quaven {

void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            AppendHex(out, c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    // Strict: overlongs, surrogates and > U+10FFFF are invalid, byte by byte.
    if (r.rune == kBadRune) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028) {
      out += "\\u2028";
    } else if (r.rune == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  out.push_back('"');
}

std::string DepsJSON(const std::vector<std::string>& list) {
  if (list.empty()) return "null\n";
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJSONString(out, list[i]);
  }
  out += "]\n";
  return out;
}

}  // namespace quaven
