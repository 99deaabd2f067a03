#include "utils/json.h"

#include <fcntl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <iterator>
#include <nlohmann/json.hpp>

#include "utils/utf8.h"

namespace quaven {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Input: bytes handed to the parser one at a time, from memory or streamed
// from a file, with what error texts need to know about where they stand.

class ByteSource {
 public:
  explicit ByteSource(std::string_view bytes) : data_(bytes) {}
  ByteSource(int fd, std::string_view path) : fd_(fd), path_(path) {}

  // Refills from the file when the buffer is used up. A read error ends the
  // input; it is reported in place of whatever the parser makes of that.
  bool AtEnd() {
    if (pos_ < data_.size()) return false;
    if (fd_ < 0 || done_) return true;
    buf_.resize(kChunk);
    for (;;) {
      ssize_t n = read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err_ = SysError("read", path_, errno);
      if (n <= 0) {
        done_ = true;
        data_ = {};
        pos_ = 0;
        return true;
      }
      base_ += data_.size();
      data_ = std::string_view(buf_.data(), static_cast<size_t>(n));
      pos_ = 0;
      return false;
    }
  }

  char Peek() const { return data_[pos_]; }

  void Advance() {
    const unsigned char c = static_cast<unsigned char>(data_[pos_]);
    const uint64_t offset = base_ + pos_;
    ++pos_;
    last_ = c;
    if (c == '\n') {
      ++newlines_;
      prev_newline_ = last_newline_;
      last_newline_ = static_cast<int64_t>(offset);
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') saw_token_ = true;
  }

  // Bytes handed out so far.
  uint64_t Delivered() const { return base_ + pos_; }
  unsigned char Last() const { return last_; }
  // True once something other than white space was handed out.
  bool SawToken() const { return saw_token_; }
  const Error& err() const { return err_; }

  // "line L, column C" of a byte at most one newline short of the end of what
  // was handed out (no token spans a newline; only a number reads one byte
  // past itself).
  std::string Where(uint64_t offset) const {
    uint64_t line = newlines_ + 1;
    int64_t newline = last_newline_;
    if (newlines_ > 0 && last_newline_ >= static_cast<int64_t>(offset)) {
      --line;
      newline = prev_newline_;
    }
    const uint64_t column = offset - static_cast<uint64_t>(newline + 1) + 1;
    return "line " + std::to_string(line) + ", column " +
           std::to_string(column);
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  int fd_ = -1;
  std::string_view path_;
  std::vector<char> buf_;
  std::string_view data_;
  size_t pos_ = 0;
  uint64_t base_ = 0;  // offset of data_[0] in the input
  bool done_ = false;
  Error err_;

  unsigned char last_ = 0;
  uint64_t newlines_ = 0;
  int64_t last_newline_ = -1;
  int64_t prev_newline_ = -1;
  bool saw_token_ = false;
};

// The parser reads through a pair of these; only the non-end one moves.
class ByteIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ByteIterator() = default;
  explicit ByteIterator(ByteSource* src) : src_(src) {}

  char operator*() const { return src_->Peek(); }
  ByteIterator& operator++() {
    src_->Advance();
    return *this;
  }
  bool operator==(const ByteIterator& other) const {
    return AtEnd() == other.AtEnd();
  }
  bool operator!=(const ByteIterator& other) const {
    return !(*this == other);
  }

 private:
  bool AtEnd() const { return src_ == nullptr || src_->AtEnd(); }
  ByteSource* src_ = nullptr;
};

// ---------------------------------------------------------------------------
// Text helpers.

// Simple case folding of a key, as upper(lower(c)) per character.
std::string FoldKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A'
                                                           : c));
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    i += r.len;
    if (r.rune == kBadRune) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Dotted and dotless i meet plain i only under Turkic folding.
    int32_t cp = r.rune;
    if (cp != 0x130 && cp != 0x131) {
      cp = utf8proc_toupper(utf8proc_tolower(cp));
    }
    AppendRune(out, cp);
  }
  return out;
}

// A byte as it appears in an error: 'x', '\n', '\x00'.
std::string QuoteByte(unsigned char c) {
  switch (c) {
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7f) return std::string{'\'', static_cast<char>(c), '\''};
  static const char kHex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', kHex[c >> 4], kHex[c & 15], '\''};
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// True when `s` ends with a proper prefix of true, false or null, i.e. the
// parser was inside one of those words.
bool EndsInsideLiteral(std::string_view s) {
  for (std::string_view word : {"true", "false", "null"}) {
    for (size_t k = word.size() - 1; k >= 1; --k) {
      if (s.size() >= k && s.substr(s.size() - k) == word.substr(0, k)) {
        return true;
      }
    }
  }
  return false;
}

// What the parser was looking for, from the context it names.
std::string_view Expectation(std::string_view context) {
  if (context == "value") return "where a value was expected";
  if (context == "object key") return "where an object key was expected";
  if (context == "object separator") {
    return "where ':' was expected after an object key";
  }
  if (context == "array") return "where ',' or ']' was expected";
  if (context == "object") return "where ',' or '}' was expected";
  return "";
}

std::string Phrase(std::string_view what, std::string_view where,
                   const std::string& location) {
  std::string out(what);
  if (!where.empty()) {
    out += ' ';
    out += where;
  }
  out += " (";
  out += location;
  out += ')';
  return out;
}

// ---------------------------------------------------------------------------
// The decoder: SAX events applied to the record, with a stack of the
// containers being filled.

class Decoder {
 public:
  Decoder(const JsonRecord& root, ByteSource* src) : root_(root), src_(src) {}

  // The outcome once parsing has stopped.
  Error Result() const {
    if (src_->err()) return src_->err();
    if (syntax_) return syntax_;
    return mismatch_;
  }

  // Sets the outcome for input rejected before parsing.
  void FailAt(uint64_t offset, unsigned char c) {
    syntax_ = Error(Phrase("invalid character " + QuoteByte(c),
                           Expectation("value"), src_->Where(offset)));
  }

  // SAX interface.
  bool null() { return Scalar(Kind::kNull, nullptr); }
  bool boolean(bool) { return Scalar(Kind::kBool, nullptr); }
  bool number_integer(json::number_integer_t) {
    return Scalar(Kind::kNumber, nullptr);
  }
  bool number_unsigned(json::number_unsigned_t) {
    return Scalar(Kind::kNumber, nullptr);
  }
  bool number_float(json::number_float_t, const std::string&) {
    return Scalar(Kind::kNumber, nullptr);
  }
  bool string(std::string& s) { return Scalar(Kind::kString, &s); }
  bool binary(json::binary_t&) { return Scalar(Kind::kString, nullptr); }
  bool start_object(std::size_t) { return Open(Kind::kObject); }
  bool start_array(std::size_t) { return Open(Kind::kArray); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k);
  bool parse_error(std::size_t position, const std::string& last_token,
                   const json::exception& ex);

 private:
  enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray };

  struct Frame {
    enum Type { kRecord, kTextList, kRecordList, kTextMap };
    Type type = kRecord;
    std::string path;  // of the container, for error texts
    JsonRecord fields;                        // kRecord
    const JsonField* pending = nullptr;       // kRecord: field of next value
    std::vector<std::string>* list = nullptr;  // kTextList
    const JsonRecordList* records = nullptr;   // kRecordList
    std::map<std::string, std::string>* map = nullptr;  // kTextMap
    std::string map_key;                                // kTextMap
  };

  // Where the next value goes.
  struct Slot {
    enum Type { kSkip, kField, kListText, kListRecord, kMapText } type;
    const JsonField* field = nullptr;  // kField; null for the root
    const Frame* frame = nullptr;      // the container; null for the root

    // The value's place in the record, for error texts: "protos.path",
    // "implementors.calc" ("" for the root).
    std::string Path() const;
  };

  static std::string_view KindName(Kind k) {
    switch (k) {
      case Kind::kNull:
        return "null";
      case Kind::kBool:
        return "bool";
      case Kind::kNumber:
        return "number";
      case Kind::kString:
        return "string";
      case Kind::kObject:
        return "object";
      case Kind::kArray:
        return "array";
    }
    return "value";
  }

  static std::string SubPath(const std::string& path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return path + "." + std::string(key);
  }

  Slot NextSlot();
  bool Scalar(Kind kind, std::string* s);
  bool Open(Kind kind);
  bool Close();
  void PushRecord(JsonRecord fields, std::string path);
  void Mismatch(Kind found, const Slot& slot, std::string_view want);
  const JsonField* Match(const JsonRecord& fields, const std::string& key);

  const JsonRecord& root_;
  ByteSource* src_;
  std::deque<Frame> frames_;  // references stay valid as frames come and go
  uint64_t skip_depth_ = 0;   // containers open inside a skipped value
  Error syntax_;
  Error mismatch_;
};

std::string Decoder::Slot::Path() const {
  if (frame == nullptr) return "";
  switch (type) {
    case kField:
      return SubPath(frame->path, field->key);
    case kMapText: {
      // App names are shown escaped so that the error stays on one line.
      std::string quoted;
      AppendJSONString(quoted, frame->map_key);
      return SubPath(frame->path, quoted.substr(1, quoted.size() - 2));
    }
    default:
      return frame->path;
  }
}

Decoder::Slot Decoder::NextSlot() {
  if (skip_depth_ > 0) return {Slot::kSkip};
  if (frames_.empty()) return {Slot::kField};  // the root
  Frame& top = frames_.back();
  switch (top.type) {
    case Frame::kRecord: {
      const JsonField* field = top.pending;
      top.pending = nullptr;
      if (field == nullptr) return {Slot::kSkip};
      return {Slot::kField, field, &top};
    }
    case Frame::kTextList:
      return {Slot::kListText, nullptr, &top};
    case Frame::kRecordList:
      return {Slot::kListRecord, nullptr, &top};
    case Frame::kTextMap:
      return {Slot::kMapText, nullptr, &top};
  }
  return {Slot::kSkip};
}

void Decoder::Mismatch(Kind found, const Slot& slot, std::string_view want) {
  if (mismatch_) return;  // the first one is reported
  const std::string path = slot.Path();
  std::string text = "cannot decode JSON ";
  text += KindName(found);
  text += " into ";
  text += path.empty() ? "the top-level value" : path;
  text += " of type ";
  text += want;
  mismatch_ = Error(std::move(text));
}

void Decoder::PushRecord(JsonRecord fields, std::string path) {
  Frame& f = frames_.emplace_back();
  f.path = std::move(path);
  f.fields = std::move(fields);
}

bool Decoder::Scalar(Kind kind, std::string* s) {
  Slot slot = NextSlot();
  switch (slot.type) {
    case Slot::kSkip:
      return true;
    case Slot::kListText:
      if (kind == Kind::kNull) {
        frames_.back().list->emplace_back();
      } else if (kind == Kind::kString && s != nullptr) {
        frames_.back().list->push_back(std::move(*s));
      } else {
        Mismatch(kind, slot, "string");
      }
      return true;
    case Slot::kListRecord:
      if (kind == Kind::kNull) {
        frames_.back().records->append();
      } else {
        Mismatch(kind, slot, "object");
      }
      return true;
    case Slot::kMapText: {
      Frame& top = frames_.back();
      if (kind == Kind::kNull) {
        (*top.map)[top.map_key].clear();
      } else if (kind == Kind::kString && s != nullptr) {
        (*top.map)[top.map_key] = std::move(*s);
      } else {
        Mismatch(kind, slot, "string");
      }
      return true;
    }
    case Slot::kField:
      break;
  }
  if (slot.field == nullptr) {  // the root record
    if (kind != Kind::kNull) Mismatch(kind, slot, "object");
    return true;
  }
  const auto& target = slot.field->target;
  if (auto* text = std::get_if<std::string*>(&target)) {
    // null leaves a text as it is.
    if (kind == Kind::kString && s != nullptr) {
      **text = std::move(*s);
    } else if (kind != Kind::kNull) {
      Mismatch(kind, slot, "string");
    }
  } else if (auto* list = std::get_if<std::vector<std::string>*>(&target)) {
    if (kind == Kind::kNull) {
      (*list)->clear();
    } else {
      Mismatch(kind, slot, "array");
    }
  } else if (auto* map =
                 std::get_if<std::map<std::string, std::string>*>(&target)) {
    if (kind == Kind::kNull) {
      (*map)->clear();
    } else {
      Mismatch(kind, slot, "object");
    }
  } else if (auto* records = std::get_if<JsonRecordList>(&target)) {
    if (kind == Kind::kNull) {
      records->clear();
    } else {
      Mismatch(kind, slot, "array");
    }
  } else if (kind != Kind::kNull) {  // a nested record; null leaves it
    Mismatch(kind, slot, "object");
  }
  return true;
}

bool Decoder::Open(Kind kind) {
  Slot slot = NextSlot();
  const bool object = kind == Kind::kObject;
  switch (slot.type) {
    case Slot::kSkip:
      ++skip_depth_;
      return true;
    case Slot::kListText:
    case Slot::kMapText:
      Mismatch(kind, slot, "string");
      ++skip_depth_;
      return true;
    case Slot::kListRecord:
      if (object) {
        PushRecord(frames_.back().records->append(), slot.Path());
      } else {
        Mismatch(kind, slot, "object");
        ++skip_depth_;
      }
      return true;
    case Slot::kField:
      break;
  }
  if (slot.field == nullptr) {  // the root record
    if (object) {
      PushRecord(root_, "");
    } else {
      Mismatch(kind, slot, "object");
      ++skip_depth_;
    }
    return true;
  }
  const auto& target = slot.field->target;
  Frame frame;
  frame.path = slot.Path();
  std::string_view want;
  if (std::holds_alternative<std::string*>(target)) {
    want = "string";
  } else if (auto* list = std::get_if<std::vector<std::string>*>(&target)) {
    if (!object) {
      (*list)->clear();
      frame.type = Frame::kTextList;
      frame.list = *list;
    }
    want = "array";
  } else if (auto* map =
                 std::get_if<std::map<std::string, std::string>*>(&target)) {
    if (object) {
      (*map)->clear();
      frame.type = Frame::kTextMap;
      frame.map = *map;
    }
    want = "object";
  } else if (auto* records = std::get_if<JsonRecordList>(&target)) {
    if (!object) {
      records->clear();
      frame.type = Frame::kRecordList;
      frame.records = records;
    }
    want = "array";
  } else if (auto* nested = std::get_if<JsonNestedRecord>(&target)) {
    if (object) frame.fields = (*nested)();
    want = "object";
  }
  const bool fits = (want == "object") == object && want != "string";
  if (!fits) {
    Mismatch(kind, slot, want);
    ++skip_depth_;
    return true;
  }
  frames_.push_back(std::move(frame));
  return true;
}

bool Decoder::Close() {
  if (skip_depth_ > 0) {
    --skip_depth_;
  } else if (!frames_.empty()) {
    frames_.pop_back();
  }
  return true;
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

bool Decoder::key(std::string& k) {
  if (skip_depth_ > 0 || frames_.empty()) return true;
  Frame& top = frames_.back();
  if (top.type == Frame::kRecord) {
    top.pending = Match(top.fields, k);
  } else if (top.type == Frame::kTextMap) {
    top.map_key = std::move(k);
  }
  return true;
}

// The parser's own message is read only to learn what kind of error it met:
// the byte it points at and what was expected there are ours to word.
bool Decoder::parse_error(std::size_t position, const std::string& last_token,
                          const json::exception& ex) {
  const uint64_t delivered = src_->Delivered();
  if (ex.id == 406) {  // a float too large to hold: well-formed, but unusable
    const uint64_t start = position - last_token.size();
    syntax_ = Error(Phrase("number " + last_token + " is out of range", "",
                           src_->Where(start)));
    return false;
  }
  std::string_view what = ex.what();
  std::string_view context;
  std::string_view detail;
  constexpr std::string_view kSyntax = "syntax error while parsing ";
  if (size_t at = what.find(kSyntax); at != std::string_view::npos) {
    what.remove_prefix(at + kSyntax.size());
    const size_t dash = what.find(" - ");
    if (dash != std::string_view::npos) {
      context = what.substr(0, dash);
      detail = what.substr(dash + 3);
    }
  }

  uint64_t offset = position > 0 ? position - 1 : 0;
  int byte = -1;  // the offending byte; -1 is the end of the input
  std::string_view where = Expectation(context);
  std::string_view text = "invalid character";

  if (StartsWith(detail, "unexpected ")) {
    // A whole token where it does not belong: point at its first byte.
    std::string_view token = detail.substr(11);
    token = token.substr(0, token.find("; expected"));
    if (token == "end of input") {
      // Either the real end or a NUL byte, which the parser takes for one.
      if (offset < delivered) byte = 0;
    } else if (token == "true literal" || token == "null literal") {
      offset = position - 4;
      byte = token[0];
    } else if (token == "false literal") {
      offset = position - 5;
      byte = 'f';
    } else if (token == "string literal" || token == "number literal") {
      offset = position - last_token.size();
      byte = last_token.empty() ? '?' : static_cast<unsigned char>(last_token[0]);
    } else if (token.size() == 3 && token[0] == '\'') {
      byte = static_cast<unsigned char>(token[1]);
    } else {
      byte = offset < delivered ? src_->Last() : -1;
    }
  } else {
    // The scanner stopped at the byte it read last.
    if (offset < delivered) byte = src_->Last();
    if (StartsWith(detail, "invalid literal")) {
      // The token text ends with the offending byte (control bytes are shown
      // as <U+00XX>); what comes before it tells whether a word was begun.
      std::string_view seen = last_token;
      const size_t shown = byte >= 0 && byte < 0x20 ? 8 : 1;
      seen.remove_suffix(std::min(shown, seen.size()));
      if (EndsInsideLiteral(seen)) where = "in literal";
    } else if (StartsWith(detail, "invalid number")) {
      where = "in number";
    } else if (StartsWith(detail, "invalid string: control character")) {
      where = "in string literal";
    } else if (StartsWith(detail, "invalid string: forbidden character") ||
               StartsWith(detail, "invalid string: '\\u'")) {
      where = "in string escape";
    } else if (StartsWith(detail, "invalid string: surrogate")) {
      text = "invalid surrogate pair";
      where = "in string literal";
    } else if (StartsWith(detail, "invalid string: ill-formed UTF-8")) {
      text = "invalid UTF-8";
      where = "in string literal";
    } else {
      where = "";
    }
  }

  if (byte < 0) {
    syntax_ = Error(src_->SawToken() ? "unexpected EOF" : "EOF");
  } else if (text == "invalid character") {
    syntax_ = Error(Phrase("invalid character " +
                               QuoteByte(static_cast<unsigned char>(byte)),
                           where, src_->Where(offset)));
  } else {
    syntax_ = Error(Phrase(text, where, src_->Where(offset)));
  }
  return false;
}

Error Decode(ByteSource& src, const JsonRecord& record) {
  Decoder decoder(record, &src);
  // The parser would skip a byte-order mark silently; the format has none.
  if (!src.AtEnd() && static_cast<unsigned char>(src.Peek()) == 0xEF) {
    decoder.FailAt(0, 0xEF);
  } else {
    // Not strict: nothing after the first value is read.
    json::sax_parse(ByteIterator(&src), ByteIterator(), &decoder,
                    json::input_format_t::json, /*strict=*/false,
                    /*ignore_comments=*/false);
  }
  return decoder.Result();
}

}  // namespace

Error DecodeJSON(std::string_view bytes, const JsonRecord& record) {
  ByteSource src(bytes);
  return Decode(src, record);
}

Error DecodeJSONFile(std::string_view path, const JsonRecord& record) {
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
  ByteSource src(fd, path);
  Error err = Decode(src, record);
  close(fd);
  return err;
}

void AppendJSONString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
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
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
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
