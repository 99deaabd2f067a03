/*
 * Turns bytes into JSON tokens for a decoder that asks for them one at a time. Next skips white
 * space, notes where the token starts and picks a Lex method by its first byte; strings and
 * numbers leave their text in str_ and num_. A Lex method that fails has already set err_, so its
 * false is simply passed up until Next returns kError. JsonInput supplies the bytes, refills its
 * buffer when it runs out and keeps the line and column.
 */
#include "utils/json_lexer.h"

#include <cstdint>

#include "utils/hex.h"
#include "utils/utf8.h"

namespace quaven {
namespace {

// A byte as it appears in an error: 'x', '\n', '\x00'.
std::string QuoteByte(int c) {
  std::string out = "'";
  if (c == '\n' || c == '\r' || c == '\t') {
    out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
  } else if (c == '\'' || c == '\\') {
    out += {'\\', static_cast<char>(c)};
  } else if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else {
    out += "\\x";
    AppendHex(out, static_cast<uint32_t>(c), 2);
  }
  return out + "'";
}

std::string Phrase(std::string_view what, std::string_view where, JsonPos pos) {
  std::string out(what);
  if (!where.empty()) {
    out += ' ';
    out += where;
  }
  return out + " (line " + std::to_string(pos.line) + ", column " +
         std::to_string(pos.column) + ")";
}

}  // namespace

int JsonInput::Get() {
  const int c = Peek();
  if (c < 0) return c;
  ++pos_;
  // Saved before here_ moves on. A newline still belongs to the line it ends, and columns count
  // bytes, so a two-byte character advances the column by 2.
  last_ = here_;
  if (c == '\n') {
    ++here_.line;
    here_.column = 1;
  } else {
    ++here_.column;
  }
  return c;
}

bool JsonInput::Fill() {
  if (!read_ || done_) return false;
  buf_.resize(64 * 1024);
  Result<size_t> n = read_(buf_.data(), buf_.size());
  // To the lexer a failed read looks like the end of input; done_ then stops further reads.
  if (!n.ok()) err_ = n.err();
  if (!n.ok() || n.value() == 0) {
    done_ = true;
    return false;
  }
  // data_ views buf_, which the next Fill overwrites, so the lexer copies token text into str_ and
  // num_ instead of keeping views.
  data_ = std::string_view(buf_.data(), n.value());
  pos_ = 0;
  return true;
}

JsonTok JsonLexer::Next() {
  int c = in_.Peek();
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    in_.Get();
    c = in_.Peek();
  }
  tok_pos_ = in_.here();
  tok_byte_ = c;
  constexpr std::string_view kPunctuation =
      "{}[]:,";  // in the order of JsonTok
  const size_t k = kPunctuation.find(static_cast<char>(c));
  if (c > 0 && k != kPunctuation.npos) {
    in_.Get();
    // k is the offset from kObjectOpen: ':' is at index 4, which gives kColon.
    return static_cast<JsonTok>(static_cast<int>(JsonTok::kObjectOpen) + k);
  }
  switch (c) {
    case -1:
      return JsonTok::kEnd;
    case '"':
      in_.Get();
      return LexString() ? JsonTok::kString : JsonTok::kError;
    case 't':
      return LexWord("true") ? JsonTok::kTrue : JsonTok::kError;
    case 'f':
      return LexWord("false") ? JsonTok::kFalse : JsonTok::kError;
    case 'n':
      return LexWord("null") ? JsonTok::kNull : JsonTok::kError;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        return LexNumber() ? JsonTok::kNumber : JsonTok::kError;
      }
      return JsonTok::kOther;
  }
}

bool JsonLexer::LexWord(std::string_view word) {
  // Next has already matched the first byte. The byte after the word is not looked at, so "truex"
  // gives kTrue and then kOther for the 'x'.
  in_.Get();
  for (char want : word.substr(1)) {
    const int c = in_.Get();
    if (c != want) return FailByte(c, "in literal");
  }
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, read one byte ahead.
bool JsonLexer::LexNumber() {
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto digits = [&] {
    while (digit(in_.Peek())) num_.push_back(static_cast<char>(in_.Get()));
  };
  auto one_digit = [&](int c) {
    if (!digit(c)) return FailByte(c, "in number");
    num_.push_back(static_cast<char>(c));
    return true;
  };
  num_.clear();
  int c = in_.Get();
  if (c == '-') {
    num_.push_back('-');
    c = in_.Get();
  }
  if (!one_digit(c)) return false;
  if (c != '0') digits();
  // Peek rather than Get: a number has no closing mark, so the byte that ends it must stay for the
  // next token.
  if (in_.Peek() == '.') {
    num_.push_back(static_cast<char>(in_.Get()));
    if (!one_digit(in_.Get())) return false;
    digits();
  }
  if (in_.Peek() == 'e' || in_.Peek() == 'E') {
    num_.push_back(static_cast<char>(in_.Get()));
    c = in_.Get();
    if (c == '+' || c == '-') {
      num_.push_back(static_cast<char>(c));
      c = in_.Get();
    }
    if (!one_digit(c)) return false;
    digits();
  }
  return true;
}

bool JsonLexer::LexString() {
  str_.clear();
  for (;;) {
    const int c = in_.Get();
    if (c == '"') return true;
    if (c < 0) return FailEnd();
    if (c == '\\') {
      if (!LexEscape()) return false;
    } else if (c < 0x20) {
      return FailByte(c, "in string literal");
    } else if (c < 0x80) {
      str_.push_back(static_cast<char>(c));
    } else if (!LexUtf8(c)) {
      return false;
    }
  }
}

// Well-formed UTF-8 only: the error stands at the first byte that cannot
// continue the sequence.
bool JsonLexer::LexUtf8(int lead) {
  int more = 0;
  int lo = 0x80;
  int hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return FailLast(lead, "invalid UTF-8", "in string literal");
  }
  str_.push_back(static_cast<char>(lead));
  for (; more > 0; --more) {
    const int c = in_.Get();
    // The end of input is -1 and so below lo; FailLast turns it into "unexpected EOF".
    if (c < lo || c > hi) {
      return FailLast(c, "invalid UTF-8", "in string literal");
    }
    str_.push_back(static_cast<char>(c));
    // A narrowed range applies to the second byte alone; later ones may be anything from 0x80 to
    // 0xBF.
    lo = 0x80;
    hi = 0xBF;
  }
  return true;
}

// Four hexadecimal digits; -1 after an error.
int JsonLexer::LexHex4() {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = in_.Get();
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      FailByte(c, "in string escape");
      return -1;
    }
    // For 00e9, v goes 0, 0, 14, then 14 * 16 + 9 = 233.
    v = v * 16 + d;
  }
  return v;
}

bool JsonLexer::LexEscape() {
  static constexpr std::string_view kFrom = "\"\\/bfnrt";
  static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
  const int c = in_.Get();
  if (c != 'u') {
    const size_t k = c < 0 ? kFrom.npos : kFrom.find(static_cast<char>(c));
    if (k == kFrom.npos) return FailByte(c, "in string escape");
    str_.push_back(kTo[k]);
    return true;
  }
  int cp = LexHex4();
  if (cp < 0) return false;
  constexpr std::string_view kPair = "invalid surrogate pair";
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    const int c1 = in_.Get();
    // Without a backslash c2 repeats c1, so the check below fails at the byte that broke the pair,
    // or reports the end if the input ran out.
    const int c2 = c1 == '\\' ? in_.Get() : c1;
    if (c1 != '\\' || c2 != 'u') {
      return FailLast(c2, kPair, "in string literal");
    }
    const int low = LexHex4();
    if (low < 0) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      // The 0 just says that this is not the end of input; the position is that of the last hex
      // digit.
      return FailLast(0, kPair, "in string literal");
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return FailLast(0, kPair, "in string literal");
  }
  AppendRune(str_, cp);
  return true;
}

bool JsonLexer::Unexpected(JsonTok t, std::string_view where) {
  if (t == JsonTok::kError) return false;
  if (t == JsonTok::kEnd) return FailEnd();
  // Quotes the first byte of the token, even when the whole token has been read: a misplaced
  // string shows as '"'.
  err_ = Error(
      Phrase("invalid character " + QuoteByte(tok_byte_), where, tok_pos_));
  return false;
}

void JsonLexer::FailAtToken(std::string_view what) {
  err_ = Error(Phrase(what, "", tok_pos_));
}

bool JsonLexer::FailEnd() {
  err_ = Error("unexpected EOF");
  return false;
}

bool JsonLexer::FailLast(int c, std::string_view what, std::string_view where) {
  // c only tells a byte from the end; the position comes from last(), so this has to run before
  // another Get.
  if (c < 0) return FailEnd();
  err_ = Error(Phrase(what, where, in_.last()));
  return false;
}

bool JsonLexer::FailByte(int c, std::string_view where) {
  // QuoteByte runs even for c = -1, but FailLast then drops the phrase in favour of "unexpected
  // EOF".
  return FailLast(c, "invalid character " + QuoteByte(c), where);
}

}  // namespace quaven
