// Writes string literals the way the generated modules write them (both
// quote styles) into a module, with the bytes each one stands for, so that
// js_node_check.mjs can check under node that every literal parses and reads
// back to its text. Inputs: random strings built from the characters that
// matter to a literal, plus any files given (e.g. a fuzz corpus).
//
// usage: js_node_property OUT.mjs SEED COUNT [FILE...]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emit/js_text.h"
#include "fuzz_util.h"

namespace {

// Two lowercase digits per byte, high half first, so byte 0xE9 gives "e9" and an empty text gives
// "". The loop variable is unsigned because a negative char would index before the start of
// kDigits.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h.push_back(kDigits[c >> 4]);
    h.push_back(kDigits[c & 15]);
  }
  return h;
}

// Joins up to 23 random parts with nothing between them, so neighbours can combine: a lone
// backslash may land before "0" or a quote, and a truncated sequence before a stray byte. The
// result may be empty and need not be valid UTF-8.
std::string RandomText(std::mt19937& rng) {
  // The NUL entry is built by length, since a "\0" literal would convert to an empty string.
  static const std::vector<std::string> kPieces = {"\"",
                                                   "'",
                                                   "\\",
                                                   "\n",
                                                   "\r",
                                                   "\r\n",
                                                   "\xE2\x80\xA8",
                                                   "\xE2\x80\xA9",
                                                   "\\u",
                                                   "\\x",
                                                   "\\0",
                                                   "${",
                                                   "`",
                                                   "</script>",
                                                   std::string(1, '\0'),
                                                   "\t",
                                                   "a",
                                                   "Z",
                                                   "0",
                                                   "7",
                                                   "/",
                                                   "..",
                                                   "\xC3\xA9",
                                                   "\xF0\x9F\x98\x80",
                                                   "\xEF\xBB\xBF",
                                                   "\xE2\x80",
                                                   "\xFF",
                                                   "\xC0\xAF",
                                                   "\xED\xA0\x80",
                                                   "\xF4\x90\x80\x80",
                                                   "\x80",
                                                   "\xE0\x80\x80"};
  std::string s;
  const int n = static_cast<int>(rng() % 24);
  for (int i = 0; i < n; ++i) {
    // Cases 2 and 3 share the default, so about half the parts come from the table, a quarter are
    // raw bytes and a quarter are encoded code points.
    switch (rng() % 4) {
      case 0:
        s.push_back(static_cast<char>(rng() % 256));
        break;
      case 1:
        quaven::fuzz::AppendUtf8(s, [&] {
          // Surrogates have no well-formed UTF-8 encoding, so they shift down by 0x800: 0xD800
          // becomes 0xD000 and 0xDFFF becomes 0xD7FF.
          uint32_t cp = rng() % 0x110000;
          return cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x800 : cp;
        }());
        break;
      default:
        s += kPieces[rng() % kPieces.size()];
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: js_node_property OUT.mjs SEED COUNT [FILE...]\n");
    return 2;
  }
  // mt19937's sequence is fixed by the standard and RandomText reduces it with plain %, so the
  // same SEED and COUNT repeat the same texts.
  std::mt19937 rng(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
  const long count = strtol(argv[3], nullptr, 10);
  std::vector<std::string> texts;
  for (long i = 0; i < count; ++i) texts.push_back(RandomText(rng));
  // Each file becomes one text, whole; binary mode keeps its bytes unchanged.
  for (int i = 4; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    texts.push_back(ss.str());
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << "export const cases = [\n";
  for (const std::string& t : texts) {
    // A row is the double-quoted literal, the single-quoted one, then the hex, which needs no
    // escaping. The enclosing quotes are written here and must match the quote passed to
    // EscapeString.
    out << "[\"" << quaven::js::EscapeString(t, '"') << "\", '"
        << quaven::js::EscapeString(t, '\'') << "', \"" << Hex(t) << "\"],\n";
  }
  out << "];\n";
  // Stream errors stick, so a failed open of OUT.mjs still shows here.
  return out ? 0 : 1;
}
