// JavaScript texts: an escaped string-literal body holds no raw control
// byte and no raw delimiter, reads back to the input under the
// language's escape rules, and is the input itself when nothing needed
// escaping. App bindings are valid, free of reserved words and the module's
// own names, and distinct.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emit/js_text.h"
#include "fuzz_util.h"

namespace js = quaven::js;

namespace {

// The `n` hex digits after body[i], as a number.
uint32_t Hex(std::string_view body, size_t i, int n) {
  FUZZ_CHECK(i + n < body.size(), body);
  uint32_t v = 0;
  for (int k = 1; k <= n; ++k) {
    char h = body[i + k];
    int d = h >= '0' && h <= '9'   ? h - '0'
            : h >= 'a' && h <= 'f' ? h - 'a' + 10
            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                   : -1;
    FUZZ_CHECK(d >= 0, body);
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Reads a literal body back; only the escapes a string literal allows.
std::string Unescape(std::string_view body, char quote) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    FUZZ_CHECK(
        c != quote && (static_cast<unsigned char>(c) >= 0x20) && c != '\x7F',
        body);
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size(), body);
    char e = body[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '0':
        // \0 followed by a digit would be a legacy octal escape.
        FUZZ_CHECK(
            i + 1 >= body.size() || body[i + 1] < '0' || body[i + 1] > '9',
            body);
        out.push_back('\0');
        break;
      case 'x': {
        const uint32_t v = Hex(body, i, 2);
        i += 2;
        out.push_back(static_cast<char>(v));
        break;
      }
      case 'u': {
        const uint32_t v = Hex(body, i, 4);
        i += 4;
        FUZZ_CHECK(v < 0xD800 || v > 0xDFFF, body);
        quaven::fuzz::AppendUtf8(out, v);
        break;
      }
      default:
        // An escaped quote, backslash or other punctuation is the character.
        FUZZ_CHECK(!(e >= '1' && e <= '9') && e != '\n' && e != '\r', body);
        out.push_back(e);
    }
  }
  return out;
}

bool NeedsEscape(std::string_view s, char quote) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return true;
  }
  return s.find_first_of(std::string("\\") + quote) != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = quaven::fuzz::SplitNul(data, size);
  const std::string whole(reinterpret_cast<const char*>(data), size);
  for (char quote : {'"', '\''}) {
    const std::string e = js::EscapeString(whole, quote);
    FUZZ_CHECK(e.find("\xE2\x80\xA8") == std::string::npos &&
                   e.find("\xE2\x80\xA9") == std::string::npos,
               e);
    FUZZ_CHECK(Unescape(e, quote) == whole, e);
    if (!NeedsEscape(whole, quote)) FUZZ_CHECK(e == whole, e);
  }

  static const std::set<std::string> kModuleNames = {
      "progInfos", "connectMyQApp", "proxyApps", "DialMyApp"};
  js::AppIdentifiers ids;
  std::set<std::string> seen;
  for (const std::string& name : parts) {
    const std::string id = ids.Next(name);
    FUZZ_CHECK(js::IsIdentifierName(id), name + " -> " + id);
    FUZZ_CHECK(!js::IsReservedWord(id), name + " -> " + id);
    FUZZ_CHECK(kModuleNames.count(id) == 0, name + " -> " + id);
    FUZZ_CHECK(seen.insert(id).second, name + " -> " + id);
  }
  return 0;
}
