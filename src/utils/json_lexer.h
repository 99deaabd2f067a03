// The JSON tokens of the index format: strict JSON in UTF-8, read from
// memory or from a stream only as far as the decoder asks, with the line
// and column of each token for the error texts.
#ifndef QUAVEN_UTILS_JSON_LEXER_H_
#define QUAVEN_UTILS_JSON_LEXER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/file.h"

namespace quaven {

struct JsonPos {
  uint64_t line = 1;
  uint64_t column = 1;
};

// The bytes of the input, from memory or read from a stream only as far as
// the lexer asks (an endless file fails at its first bad byte), with the
// position of each.
class JsonInput {
 public:
  explicit JsonInput(std::string_view bytes) : data_(bytes) {}
  explicit JsonInput(ByteReader read) : read_(std::move(read)) {}

  // The next byte, or -1 at the end. A read error ends the input; it is
  // reported in place of whatever the decoder makes of that end.
  int Peek() {
    if (pos_ == data_.size() && !Fill()) return -1;
    return static_cast<unsigned char>(data_[pos_]);
  }

  // Takes the next byte; -1 at the end.
  int Get();

  JsonPos here() const { return here_; }  // of the next byte
  JsonPos last() const { return last_; }  // of the byte taken last
  const Error& err() const { return err_; }

 private:
  bool Fill();

  ByteReader read_;  // null for bytes in memory
  std::string buf_;
  std::string_view data_;
  size_t pos_ = 0;
  bool done_ = false;
  Error err_;
  JsonPos here_;
  JsonPos last_;
};

enum class JsonTok {
  kEnd,    // end of input
  kOther,  // a byte that starts no token; not taken
  kError,  // a malformed token; the error is set
  kObjectOpen,
  kObjectClose,
  kArrayOpen,
  kArrayClose,
  kColon,
  kComma,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
};

class JsonLexer {
 public:
  explicit JsonLexer(JsonInput& in) : in_(in) {}

  // Skips white space and reads the next token.
  JsonTok Next();

  // Of the token just read: a string's decoded text (taken once), a
  // number's text, where it starts.
  std::string TakeString() { return std::move(str_); }
  const std::string& number() const { return num_; }
  JsonPos pos() const { return tok_pos_; }

  // The syntax error: "unexpected EOF" for the end of input, else
  // "invalid character 'x' WHERE (line L, column C)" for token `t`. Does
  // nothing for kError, whose error is set. Returns false.
  bool Unexpected(JsonTok t, std::string_view where);
  // `what` at the token just read, as the syntax error.
  void FailAtToken(std::string_view what);
  // `text` as it is, as the syntax error.
  void Fail(std::string_view text) { err_ = Error(std::string(text)); }

  // The first syntax error, or none.
  const Error& error() const { return err_; }

 private:
  bool LexString();
  bool LexEscape();
  bool LexUtf8(int lead);
  int LexHex4();
  bool LexNumber();
  bool LexWord(std::string_view word);

  bool FailEnd();
  // At the byte taken last, or at the end.
  bool FailLast(int c, std::string_view what, std::string_view where);
  bool FailByte(int c, std::string_view where);

  JsonInput& in_;
  Error err_;
  JsonPos tok_pos_;
  int tok_byte_ = -1;
  std::string str_;
  std::string num_;
};

}  // namespace quaven

#endif  // QUAVEN_UTILS_JSON_LEXER_H_
