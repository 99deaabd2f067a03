#include "utils/json.h"

#include <fcntl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "utils/file.h"
#include "utils/hex.h"
#include "utils/utf8.h"

namespace quaven {
namespace {

struct Pos {
  uint64_t line = 1;
  uint64_t column = 1;
};

// The bytes of the input, from memory or read from a file only as far as
// the decoder asks (an endless file fails at its first bad byte), with the
// position of each.
class Input {
 public:
  explicit Input(std::string_view bytes) : data_(bytes) {}
  Input(int fd, std::string_view path) : fd_(fd), path_(path) {}

  // The next byte, or -1 at the end. A read error ends the input; it is
  // reported in place of whatever the decoder makes of that end.
  int Peek() {
    if (pos_ == data_.size() && !Fill()) return -1;
    return static_cast<unsigned char>(data_[pos_]);
  }

  // Takes the next byte; -1 at the end.
  int Get() {
    const int c = Peek();
    if (c < 0) return c;
    ++pos_;
    last_ = here_;
    if (c == '\n') {
      ++here_.line;
      here_.column = 1;
    } else {
      ++here_.column;
    }
    return c;
  }

  Pos here() const { return here_; }  // of the next byte
  Pos last() const { return last_; }  // of the byte taken last
  const Error& err() const { return err_; }

 private:
  bool Fill() {
    if (fd_ < 0 || done_) return false;
    buf_.resize(64 * 1024);
    Result<size_t> n = ReadSome(fd_, buf_.data(), buf_.size(), path_);
    if (!n.ok()) err_ = n.err();
    if (!n.ok() || n.value() == 0) {
      done_ = true;
      return false;
    }
    data_ = std::string_view(buf_.data(), n.value());
    pos_ = 0;
    return true;
  }

  int fd_ = -1;
  std::string_view path_;
  std::string buf_;
  std::string_view data_;
  size_t pos_ = 0;
  bool done_ = false;
  Error err_;
  Pos here_;
  Pos last_;
};

// Simple case folding of a key, as upper(lower(c)) per character.
std::string FoldKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (r.rune == kBadRune) {
      out.push_back(s[i]);
    } else if (r.rune == 0x130 || r.rune == 0x131) {
      // Dotted and dotless i meet plain i only under Turkic folding.
      AppendRune(out, r.rune);
    } else {
      AppendRune(out, utf8proc_toupper(utf8proc_tolower(r.rune)));
    }
    i += r.len;
  }
  return out;
}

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

std::string Phrase(std::string_view what, std::string_view where, Pos pos) {
  std::string out(what);
  if (!where.empty()) {
    out += ' ';
    out += where;
  }
  return out + " (line " + std::to_string(pos.line) + ", column " +
         std::to_string(pos.column) + ")";
}

enum class Tok {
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

// Where a value goes.
struct Slot {
  enum Type {
    kIgnore,    // under a key that names no field: anything goes
    kDiscard,   // inside a value of the wrong kind: only syntax matters
    kRoot,      // the record itself
    kElement,   // a new element of `records`
    kText,      // *text; null clears it when `null_clears`
    kTextList,  // *list
    kTextMap,   // *map
    kRecordList,
  } type = kIgnore;
  std::string path;  // for error texts; "" for the root
  std::string* text = nullptr;
  bool null_clears = false;
  std::vector<std::string>* list = nullptr;
  std::map<std::string, std::string>* map = nullptr;
  JsonRecordList records;
};

// An open object or array and where its members go: `members.type` is
// kRoot (a record with `fields`), kTextList, kTextMap or kRecordList.
struct Frame {
  bool object = false;
  Slot members;
  JsonRecord fields;
};

class Decoder {
 public:
  Decoder(Input& in, const JsonRecord& root) : in_(in), root_(root) {}

  Error Run() {
    Parse();
    if (in_.err()) return in_.err();
    if (syntax_) return syntax_;
    return mismatch_;
  }

 private:
  void Parse();
  // Takes a value starting with `t` into `slot`; an object or array opens a
  // frame. False after a syntax error.
  bool Value(Slot slot, Tok t);
  // The key of the top frame's next member (the string just read) and its
  // colon; then the member's slot.
  bool Member(Slot& slot);
  Slot NextSlot(const std::string& key);
  const JsonField* Match(const JsonRecord& fields, const std::string& key);
  void Mismatch(std::string_view found, const Slot& slot,
                std::string_view want);

  Tok Lex();
  bool LexString();
  bool LexEscape();
  bool LexUtf8(int lead);
  int LexHex4();
  bool LexNumber();
  bool LexWord(std::string_view rest);

  bool Unexpected(Tok t, std::string_view where);
  bool FailEnd() {
    syntax_ = Error("unexpected EOF");
    return false;
  }
  // At the byte taken last, or at the end.
  bool FailLast(int c, std::string_view what, std::string_view where) {
    if (c < 0) return FailEnd();
    syntax_ = Error(Phrase(what, where, in_.last()));
    return false;
  }
  bool FailByte(int c, std::string_view where) {
    return FailLast(c, "invalid character " + QuoteByte(c), where);
  }

  Input& in_;
  const JsonRecord& root_;
  // Open containers: those being filled, then those being skipped, which
  // take one bit each however deep a skipped value nests.
  std::vector<Frame> frames_;
  std::vector<bool> skipped_;  // true for an object
  Slot::Type skip_type_ = Slot::kIgnore;

  size_t Depth() const { return frames_.size() + skipped_.size(); }
  bool TopIsObject() const {
    return skipped_.empty() ? frames_.back().object : skipped_.back();
  }
  void Pop() {
    if (skipped_.empty()) {
      frames_.pop_back();
    } else {
      skipped_.pop_back();
    }
  }
  Error syntax_;
  Error mismatch_;

  // The token just read.
  Pos tok_pos_;
  int tok_byte_ = -1;
  std::string str_;
  std::string num_;
};

Tok Decoder::Lex() {
  int c = in_.Peek();
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    in_.Get();
    c = in_.Peek();
  }
  tok_pos_ = in_.here();
  tok_byte_ = c;
  constexpr std::string_view kPunctuation = "{}[]:,";  // in the order of Tok
  const size_t k = kPunctuation.find(static_cast<char>(c));
  if (c > 0 && k != kPunctuation.npos) {
    in_.Get();
    return static_cast<Tok>(static_cast<int>(Tok::kObjectOpen) + k);
  }
  switch (c) {
    case -1:
      return Tok::kEnd;
    case '"':
      in_.Get();
      return LexString() ? Tok::kString : Tok::kError;
    case 't':
      return LexWord("true") ? Tok::kTrue : Tok::kError;
    case 'f':
      return LexWord("false") ? Tok::kFalse : Tok::kError;
    case 'n':
      return LexWord("null") ? Tok::kNull : Tok::kError;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        return LexNumber() ? Tok::kNumber : Tok::kError;
      }
      return Tok::kOther;
  }
}

bool Decoder::LexWord(std::string_view word) {
  in_.Get();
  for (char want : word.substr(1)) {
    const int c = in_.Get();
    if (c != want) return FailByte(c, "in literal");
  }
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, read one byte ahead.
bool Decoder::LexNumber() {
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

bool Decoder::LexString() {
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
bool Decoder::LexUtf8(int lead) {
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
    if (c < lo || c > hi) {
      return FailLast(c, "invalid UTF-8", "in string literal");
    }
    str_.push_back(static_cast<char>(c));
    lo = 0x80;
    hi = 0xBF;
  }
  return true;
}

// Four hexadecimal digits; -1 after an error.
int Decoder::LexHex4() {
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
    v = v * 16 + d;
  }
  return v;
}

bool Decoder::LexEscape() {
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
    const int c2 = c1 == '\\' ? in_.Get() : c1;
    if (c1 != '\\' || c2 != 'u') {
      return FailLast(c2, kPair, "in string literal");
    }
    const int low = LexHex4();
    if (low < 0) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      return FailLast(0, kPair, "in string literal");
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return FailLast(0, kPair, "in string literal");
  }
  AppendRune(str_, cp);
  return true;
}

bool Decoder::Unexpected(Tok t, std::string_view where) {
  if (t == Tok::kError) return false;
  if (t == Tok::kEnd) return FailEnd();
  syntax_ = Error(Phrase("invalid character " + QuoteByte(tok_byte_), where,
                         tok_pos_));
  return false;
}

void Decoder::Mismatch(std::string_view found, const Slot& slot,
                       std::string_view want) {
  if (mismatch_) return;  // the first one is reported
  mismatch_ = Error("cannot decode JSON " + std::string(found) + " into " +
                    (slot.path.empty() ? "the top-level value" : slot.path) +
                    " of type " + std::string(want));
}

const JsonField* Decoder::Match(const JsonRecord& fields,
                                const std::string& key) {
  for (const JsonField& f : fields) {
    if (f.key == key) return &f;
  }
  const std::string folded = FoldKey(key);
  for (const JsonField& f : fields) {
    if (FoldKey(f.key) == folded) return &f;
  }
  return nullptr;
}

// The slot of the top frame's next member; `key` only for objects.
Slot Decoder::NextSlot(const std::string& key) {
  Slot slot;
  if (!skipped_.empty()) {
    slot.type = skip_type_;
    return slot;
  }
  const Frame& top = frames_.back();
  const Slot& in = top.members;
  slot.path = in.path;
  switch (in.type) {
    case Slot::kRoot: {
      const JsonField* f = Match(top.fields, key);
      if (f == nullptr) return Slot{};
      if (!slot.path.empty()) slot.path += '.';
      slot.path += f->key;
      if (auto* text = std::get_if<std::string*>(&f->target)) {
        slot.type = Slot::kText;
        slot.text = *text;
      } else if (auto* list =
                     std::get_if<std::vector<std::string>*>(&f->target)) {
        slot.type = Slot::kTextList;
        slot.list = *list;
      } else if (auto* map = std::get_if<std::map<std::string, std::string>*>(
                     &f->target)) {
        slot.type = Slot::kTextMap;
        slot.map = *map;
      } else {
        slot.type = Slot::kRecordList;
        slot.records = std::get<JsonRecordList>(f->target);
      }
      return slot;
    }
    case Slot::kTextList:
      slot.type = Slot::kText;
      slot.text = &in.list->emplace_back();
      return slot;
    case Slot::kTextMap: {
      // App names are shown escaped so that the error stays on one line.
      std::string quoted;
      AppendJSONString(quoted, key);
      slot.path += '.';
      slot.path.append(quoted, 1, quoted.size() - 2);
      slot.type = Slot::kText;
      slot.text = &(*in.map)[key];
      slot.null_clears = true;
      return slot;
    }
    case Slot::kRecordList:
      slot.type = Slot::kElement;
      slot.records = in.records;
      return slot;
    default:
      return slot;
  }
}

bool Decoder::Value(Slot slot, Tok t) {
  // The JSON kind of each token that starts a value, in the order of Tok.
  static constexpr std::string_view kKinds[] = {
      "", "", "", "object", "", "array", "", "", "",
      "string", "number", "bool", "bool", "null"};
  const std::string_view found = kKinds[static_cast<int>(t)];
  if (found.empty()) return Unexpected(t, "where a value was expected");
  // Range matters only for a number that is decoded, not one skipped.
  if (t == Tok::kNumber && slot.type != Slot::kIgnore &&
      std::isinf(std::strtod(num_.c_str(), nullptr))) {
    syntax_ = Error(
        Phrase("number " + num_ + " is out of range", "", tok_pos_));
    return false;
  }
  const bool null = t == Tok::kNull;
  const bool object = t == Tok::kObjectOpen;
  const bool array = t == Tok::kArrayOpen;
  Slot::Type members = slot.type;  // of a container opened here
  JsonRecord fields;
  std::string_view want;
  switch (slot.type) {
    case Slot::kIgnore:
    case Slot::kDiscard:
      break;
    case Slot::kText:
      if (t == Tok::kString) {
        *slot.text = std::move(str_);
      } else if (null) {
        if (slot.null_clears) slot.text->clear();
      } else {
        want = "string";
      }
      break;
    case Slot::kTextList:
    case Slot::kRecordList:
      if (null || array) {
        if (slot.list) slot.list->clear();
        if (slot.records.clear) slot.records.clear();
      } else {
        want = "array";
      }
      break;
    case Slot::kTextMap:
      if (null || object) {
        slot.map->clear();
      } else {
        want = "object";
      }
      break;
    case Slot::kRoot:
    case Slot::kElement:
      if (!null && !object) {
        want = "object";
      } else {
        fields = slot.type == Slot::kRoot ? root_ : slot.records.append();
        members = Slot::kRoot;
      }
      break;
  }
  if (!want.empty()) {
    Mismatch(found, slot, want);
    members = Slot::kDiscard;
  }
  if (!object && !array) return true;
  if (members == Slot::kIgnore || members == Slot::kDiscard) {
    if (skipped_.empty()) skip_type_ = members;
    skipped_.push_back(object);
  } else {
    slot.type = members;
    frames_.push_back(Frame{object, std::move(slot), std::move(fields)});
  }
  return true;
}

bool Decoder::Member(Slot& slot) {
  const std::string key = std::move(str_);
  const Tok t = Lex();
  if (t != Tok::kColon) {
    return Unexpected(t, "where ':' was expected after an object key");
  }
  slot = NextSlot(key);
  return true;
}

void Decoder::Parse() {
  Tok t = Lex();
  if (t == Tok::kEnd) {
    syntax_ = Error("EOF");
    return;
  }
  Slot slot;
  slot.type = Slot::kRoot;
  for (;;) {
    // `t` starts a value that goes into `slot`.
    const size_t depth = Depth();
    if (!Value(std::move(slot), t)) return;
    if (Depth() > depth) {  // a container opened: its first member
      t = Lex();
      if (TopIsObject()) {
        if (t == Tok::kString) {
          if (!Member(slot)) return;
          t = Lex();
          continue;
        }
        if (t != Tok::kObjectClose) {
          Unexpected(t, "where an object key was expected");
          return;
        }
      } else if (t != Tok::kArrayClose) {
        slot = NextSlot("");
        continue;
      }
      Pop();
    }
    // After a value: the next member of an open container, or the end.
    for (;;) {
      if (Depth() == 0) return;  // what follows is never looked at
      const bool object = TopIsObject();
      t = Lex();
      if (t == (object ? Tok::kObjectClose : Tok::kArrayClose)) {
        Pop();
        continue;
      }
      if (t != Tok::kComma) {
        Unexpected(t, object ? "where ',' or '}' was expected"
                             : "where ',' or ']' was expected");
        return;
      }
      t = Lex();
      if (!object) {
        slot = NextSlot("");
      } else if (t != Tok::kString) {
        Unexpected(t, "where an object key was expected");
        return;
      } else {
        if (!Member(slot)) return;
        t = Lex();
      }
      break;
    }
  }
}

}  // namespace

Error DecodeJSON(std::string_view bytes, const JsonRecord& record) {
  Input in(bytes);
  return Decoder(in, record).Run();
}

Error ReadJSONFile(std::string_view path, const JsonRecord& record) {
  const std::string name(path);
  if (name.find('\0') != std::string::npos) {
    return SysError("open", path, EINVAL);
  }
  // Non-blocking only for the open itself, so that a FIFO without a writer
  // does not hang the open; reads then block as usual (and such a FIFO reads
  // as empty at once).
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    Error err = SysError("open", path, errno);
    close(fd);
    return err;
  }
  Input in(fd, path);
  Error err = Decoder(in, record).Run();
  close(fd);
  return err;
}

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
