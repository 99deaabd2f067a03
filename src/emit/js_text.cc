/*
 * Turns names, strings and paths into text that JavaScript source or a webpack request can hold.
 * Identifier checks rest on one reader, CharAt, which classifies a character at a time by ASCII
 * ranges or Unicode category; IsIdentifierName and AppIdentifiers::Next both step through it and
 * so agree on what is valid. The free functions keep no state. AppIdentifiers remembers the names
 * it handed out, so its results depend on the order of calls.
 */
#include "emit/js_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "utils/hex.h"
#include "utils/quote.h"
#include "utils/utf8.h"

namespace quaven::js {

namespace {

// Reserved in module code, which is always strict; the pre-ES5 words
// (int, goto, ...) are plain identifiers today and stay usable.
constexpr std::string_view kReserved[] = {
    "arguments", "await",      "break",     "case",    "catch",      "class",
    "const",     "continue",   "debugger",  "default", "delete",     "do",
    "else",      "enum",       "eval",      "export",  "extends",    "false",
    "finally",   "for",        "function",  "if",      "implements", "import",
    "in",        "instanceof", "interface", "let",     "new",        "null",
    "package",   "private",    "protected", "public",  "return",     "static",
    "super",     "switch",     "this",      "throw",   "true",       "try",
    "typeof",    "var",        "void",      "while",   "with",       "yield",
};

// The bindings the registry module itself declares or imports.
constexpr std::string_view kModuleNames[] = {"progInfos", "connectMyQApp",
                                             "proxyApps", "DialMyApp"};

bool AsciiStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '$';
}

bool AsciiPart(char c) { return AsciiStart(c) || (c >= '0' && c <= '9'); }

// Unicode ID_Start: letters and letter numbers, Other_ID_Start, less
// Pattern_Syntax.
bool UnicodeStart(int32_t cp) {
  // These exceptions must come before the category lookup. The accepted code points are not in a
  // letter category, and U+2E2F is a modifier letter that the lookup would accept.
  switch (cp) {
    case 0x1885:
    case 0x1886:
    case 0x2118:
    case 0x212E:
    case 0x309B:
    case 0x309C:
      return true;
    case 0x2E2F:
      return false;
    default:
      break;
  }
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// Unicode ID_Continue plus ZWNJ and ZWJ, which JavaScript adds.
bool UnicodePart(int32_t cp) {
  // Whatever may start an identifier may also continue it, so the rest lists only the additions.
  // The code points below are punctuation, format characters or numbers whose categories are not
  // accepted as a whole.
  if (UnicodeStart(cp)) return true;
  if (cp == 0x200C || cp == 0x200D || cp == 0x00B7 || cp == 0x0387 ||
      (cp >= 0x1369 && cp <= 0x1371) || cp == 0x19DA) {
    return true;
  }
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// One character of `s` at `i`: its length in bytes and whether it may start
// or continue an identifier. A byte that is no valid UTF-8 is a character of
// length 1 that may do neither.
struct Char {
  // The scanning loops advance by this, so it must be at least 1.
  size_t len;
  bool start;
  bool part;
};

// `i` must be less than the size of `s` and lie on a character boundary, which stepping by `len`
// from 0 keeps.
Char CharAt(std::string_view s, size_t i) {
  const char c = s[i];
  // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without the
  // cast.
  if (static_cast<unsigned char>(c) < 0x80) {
    return {1, AsciiStart(c), AsciiPart(c)};
  }
  const Rune r = DecodeRune(s, i);
  // Consuming a single byte lets the scan pick up again at the next one, so one bad byte does not
  // swallow valid text after it.
  if (r.rune == kBadRune) return {1, false, false};
  return {r.len, UnicodeStart(r.rune), UnicodePart(r.rune)};
}

bool IsModuleName(std::string_view s) {
  return std::find(std::begin(kModuleNames), std::end(kModuleNames), s) !=
         std::end(kModuleNames);
}

}  // namespace

std::string EscapeString(std::string_view s, char quote) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Only the active delimiter is escaped: with ' as `quote`, a " passes through unchanged.
    if (c == '\\' || c == quote) {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (IsControlByte(c)) {
      // No raw control bytes in a generated file; \x also keeps a NUL
      // clear of the octal escapes that "\0" followed by a digit would be.
      out += "\\x";
      // The fixed two digits end the escape: a NUL followed by "1" becomes \x001, which reads back
      // as those two characters.
      AppendHex(out, static_cast<unsigned char>(c), 2);
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end a line in older engines and tools.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the sequence; the loop's own increment passes the first.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The name is neither checked nor escaped here, so the caller must pass an IdentifierName.
std::string PropertyKey(std::string_view name) {
  if (SetsPrototype(name)) return "[\"" + std::string(name) + "\"]";
  return std::string(name);
}

bool SetsPrototype(std::string_view name) { return name == "__proto__"; }

std::string RelativeRequest(std::string_view rel) {
  // The slash matters: "..foo" is an ordinary file name and becomes "./..foo", which is why a lone
  // ".." needs its own test.
  if (rel == ".." || rel.starts_with("../") || rel.starts_with("./")) {
    return std::string(rel);
  }
  return "./" + std::string(rel);
}

std::string WebpackResource(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // This is a real NUL byte, not a backslash and a zero: "a#b" comes back as four bytes. The
    // result must be carried with its length, and needs EscapeString before it goes into a
    // literal.
    if (c == '#' || c == '!') out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// Names that differ only in the case of their first letter, such as "Get" and "get", give the same
// result, so callers needing distinct names must check for that.
std::string LowerFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

bool IsReservedWord(std::string_view s) {
  return std::find(std::begin(kReserved), std::end(kReserved), s) !=
         std::end(kReserved);
}

bool IsOldReservedWord(std::string_view s) {
  // Sorted, for binary search.
  static constexpr std::string_view kOld[] = {
      "abstract",   "boolean",      "break",      "byte",    "case",
      "catch",      "char",         "class",      "const",   "continue",
      "debugger",   "default",      "delete",     "do",      "double",
      "else",       "enum",         "export",     "extends", "false",
      "final",      "finally",      "float",      "for",     "function",
      "goto",       "if",           "implements", "import",  "in",
      "instanceof", "int",          "interface",  "long",    "native",
      "new",        "null",         "package",    "private", "protected",
      "public",     "return",       "short",      "static",  "super",
      "switch",     "synchronized", "this",       "throw",   "throws",
      "transient",  "try",          "typeof",     "var",     "void",
      "volatile",   "while",        "with",
  };
  // A word added out of byte order could be missed without any error; "int", for instance, belongs
  // between "instanceof" and "interface".
  return std::binary_search(std::begin(kOld), std::end(kOld), s);
}

bool IsIdentifierName(std::string_view s) {
  // Without this the loop would not run and an empty string would pass.
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    const Char c = CharAt(s, i);
    if (i == 0 ? !c.start : !c.part) return false;
    i += c.len;
  }
  return true;
}

// Only asks; the name is not taken until Next records it.
bool AppIdentifiers::Usable(const std::string& id) const {
  return IsIdentifierName(id) && !IsReservedWord(id) && !IsModuleName(id) &&
         used_.count(id) == 0;
}

std::string AppIdentifiers::Next(std::string_view app_name) {
  std::string id(app_name);
  std::replace(id.begin(), id.end(), '/', '_');
  // A valid name that is merely taken also enters this branch, but cleaning leaves it unchanged
  // and only the suffix step alters it.
  if (!Usable(id)) {
    std::string clean;
    bool first_starts = false;
    for (size_t i = 0; i < id.size();) {
      const Char c = CharAt(id, i);
      if (i == 0) first_starts = c.start;
      if (c.part) {
        clean.append(id, i, c.len);
      } else {
        clean.push_back('_');
        // The '_' just written is a valid start, so "-app" becomes "_app" and not "__app". "1app"
        // keeps its digit, which cannot start a name, and gets its '_' below.
        if (i == 0) first_starts = true;
      }
      i += c.len;
    }
    // One '_' is enough, as no reserved word or module name begins with it. An empty name arrives
    // here with `first_starts` false and becomes "_".
    if (!first_starts || IsReservedWord(clean) || IsModuleName(clean)) {
      clean.insert(clean.begin(), '_');
    }
    id = clean;
    if (used_.count(id) != 0) {
      // Starts at 2 on the first collision and otherwise resumes where the last one stopped. The
      // reference stays valid when `id` is reassigned, since the map holds its own key.
      int& next = next_suffix_.try_emplace(id, 2).first->second;
      for (;; ++next) {
        std::string candidate = id + "_" + std::to_string(next);
        // An app's own name may already occupy a suffixed form: after "a_2" and "a", a second "a"
        // skips to "a_3".
        if (used_.count(candidate) == 0) {
          id = std::move(candidate);
          // The break bypasses the loop's increment, so the stored suffix is moved past the one
          // just used here.
          ++next;
          break;
        }
      }
    }
  }
  // Names returned unchanged are recorded too, otherwise a later app could receive the same
  // binding.
  used_.insert(id);
  return id;
}

}  // namespace quaven::js
