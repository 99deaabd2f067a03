// The double-quoted form used in error texts, and white-space trimming.
#ifndef QUAVEN_UTILS_QUOTE_H_
#define QUAVEN_UTILS_QUOTE_H_

#include <string>
#include <string_view>

namespace quaven {

// `s` between double quotes: '"' and '\' escaped, printable characters
// (Unicode letters, marks, numbers, punctuation, symbols, ASCII space) kept,
// \a \b \f \n \r \t \v, other controls as \xHH, other non-printables as \uHHHH
// or \UHHHHHHHH, invalid UTF-8 bytes as \xHH. Lower-case hex.
std::string Quote(std::string_view s);

// True for a control byte, U+0000 to U+001F or U+007F: what no line of
// ours (an error, a generated module, a depfile) carries raw.
inline bool IsControlByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

// True when `s` holds a control byte.
bool HoldsControlByte(std::string_view s);

// True when `s` can't stand in a line of text as it is: it holds a control
// byte (U+0000 to U+001F, U+007F) or a byte that is not part of valid UTF-8.
bool NeedsQuote(std::string_view s);

// A path or name as an error text shows it: unchanged when it can stand in
// a line, else Quote(s). Texts without such bytes read as they always did.
std::string QuoteIfNeeded(std::string_view s);

// `s` without leading and trailing white space (ASCII and Unicode); an
// invalid UTF-8 byte stops the trim like any other character.
std::string_view TrimSpace(std::string_view s);

}  // namespace quaven

#endif  // QUAVEN_UTILS_QUOTE_H_
