#include "utils/json_decode.h"

#include <utf8proc.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "utils/file.h"
#include "utils/json_lexer.h"
#include "utils/json_write.h"
#include "utils/utf8.h"

namespace quaven {
namespace {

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
  Decoder(JsonInput& in, const JsonRecord& root,
          std::vector<JsonUnknownKey>* unknown)
      : in_(in), lex_(in), root_(root), unknown_(unknown) {}

  Error Run() {
    Parse();
    if (in_.err()) return in_.err();
    if (lex_.error()) return lex_.error();
    return mismatch_;
  }

 private:
  void Parse();
  // Takes a value starting with `t` into `slot`; an object or array opens a
  // frame. False after a syntax error.
  bool Value(Slot slot, JsonTok t);
  // The key of the top frame's next member (the string just read) and its
  // colon; then the member's slot.
  bool Member(Slot& slot);
  Slot NextSlot(const std::string& key);
  const JsonField* Match(const JsonRecord& fields, const std::string& key);
  void Mismatch(std::string_view found, const Slot& slot,
                std::string_view want);

  JsonInput& in_;
  JsonLexer lex_;
  const JsonRecord& root_;
  std::vector<JsonUnknownKey>* unknown_;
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
  Error mismatch_;
};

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
      if (f == nullptr) {
        if (unknown_ != nullptr) {
          JsonUnknownKey u{key, {}};
          for (const JsonField& known : top.fields) {
            u.known.emplace_back(known.key);
          }
          unknown_->push_back(std::move(u));
        }
        return Slot{};
      }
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

bool Decoder::Value(Slot slot, JsonTok t) {
  // The JSON kind of each token that starts a value, in the order of JsonTok.
  static constexpr std::string_view kKinds[] = {
      "", "", "",       "object", "",     "array", "",
      "", "", "string", "number", "bool", "bool",  "null"};
  const std::string_view found = kKinds[static_cast<int>(t)];
  if (found.empty()) return lex_.Unexpected(t, "where a value was expected");
  // Range matters only for a number that is decoded, not one skipped.
  if (t == JsonTok::kNumber && slot.type != Slot::kIgnore &&
      std::isinf(std::strtod(lex_.number().c_str(), nullptr))) {
    lex_.FailAtToken("number " + lex_.number() + " is out of range");
    return false;
  }
  const bool null = t == JsonTok::kNull;
  const bool object = t == JsonTok::kObjectOpen;
  const bool array = t == JsonTok::kArrayOpen;
  Slot::Type members = slot.type;  // of a container opened here
  JsonRecord fields;
  std::string_view want;
  switch (slot.type) {
    case Slot::kIgnore:
    case Slot::kDiscard:
      break;
    case Slot::kText:
      if (t == JsonTok::kString) {
        *slot.text = lex_.TakeString();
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
  const std::string key = lex_.TakeString();
  const JsonTok t = lex_.Next();
  if (t != JsonTok::kColon) {
    return lex_.Unexpected(t, "where ':' was expected after an object key");
  }
  slot = NextSlot(key);
  return true;
}

void Decoder::Parse() {
  JsonTok t = lex_.Next();
  if (t == JsonTok::kEnd) {
    lex_.Fail("EOF");
    return;
  }
  Slot slot;
  slot.type = Slot::kRoot;
  for (;;) {
    // `t` starts a value that goes into `slot`.
    const size_t depth = Depth();
    if (!Value(std::move(slot), t)) return;
    if (Depth() > depth) {  // a container opened: its first member
      t = lex_.Next();
      if (TopIsObject()) {
        if (t == JsonTok::kString) {
          if (!Member(slot)) return;
          t = lex_.Next();
          continue;
        }
        if (t != JsonTok::kObjectClose) {
          lex_.Unexpected(t, "where an object key was expected");
          return;
        }
      } else if (t != JsonTok::kArrayClose) {
        slot = NextSlot("");
        continue;
      }
      Pop();
    }
    // After a value: the next member of an open container, or the end.
    for (;;) {
      if (Depth() == 0) return;  // what follows is never looked at
      const bool object = TopIsObject();
      t = lex_.Next();
      if (t == (object ? JsonTok::kObjectClose : JsonTok::kArrayClose)) {
        Pop();
        continue;
      }
      if (t != JsonTok::kComma) {
        lex_.Unexpected(t, object ? "where ',' or '}' was expected"
                                  : "where ',' or ']' was expected");
        return;
      }
      t = lex_.Next();
      if (!object) {
        slot = NextSlot("");
      } else if (t != JsonTok::kString) {
        lex_.Unexpected(t, "where an object key was expected");
        return;
      } else {
        if (!Member(slot)) return;
        t = lex_.Next();
      }
      break;
    }
  }
}

}  // namespace

Error DecodeJSON(std::string_view bytes, const JsonRecord& record,
                 std::vector<JsonUnknownKey>* unknown) {
  JsonInput in(bytes);
  return Decoder(in, record, unknown).Run();
}

Error DecodeJSONStream(ByteReader read, const JsonRecord& record,
                       std::vector<JsonUnknownKey>* unknown) {
  JsonInput in(std::move(read));
  return Decoder(in, record, unknown).Run();
}

Error ReadJSONFile(std::string_view path, const JsonRecord& record,
                   std::vector<JsonUnknownKey>* unknown) {
  Result<ByteReader> read = OpenByteReader(path);
  if (!read.ok()) return read.err();
  return DecodeJSONStream(std::move(read.value()), record, unknown);
}

}  // namespace quaven
