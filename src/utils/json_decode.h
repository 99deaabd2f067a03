// Decoding the first JSON value of a text or a file into a record (the
// tokens come from utils/json_lexer.h).
#ifndef QUAVEN_UTILS_JSON_DECODE_H_
#define QUAVEN_UTILS_JSON_DECODE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.h"
#include "utils/file.h"

namespace quaven {

struct JsonField;

// A record as the decoder sees it: its fields, each bound to the place where
// its value is stored. A record type T offers `JsonRecord JsonFieldsOf(T&)`
// in its own namespace.
using JsonRecord = std::vector<JsonField>;

// A list of records. `append` adds an empty element and describes it; the
// description is used only until the next call.
struct JsonRecordList {
  std::function<void()> clear;
  std::function<JsonRecord()> append;
};

struct JsonField {
  // Matched exactly first, then under simple case folding.
  std::string_view key;
  std::variant<std::string*,                         // text
               std::vector<std::string>*,            // list of text
               std::map<std::string, std::string>*,  // map text to text
               JsonRecordList>                       // list of records
      target;
};

template <class T>
JsonRecordList JsonListOf(std::vector<T>* list) {
  return {[list] { list->clear(); },
          [list] {
            list->emplace_back();
            return JsonFieldsOf(list->back());
          }};
}

// A key that named no field of the record it was met in, with that
// record's keys.
struct JsonUnknownKey {
  std::string key;
  std::vector<std::string> known;
};

// Decodes the first JSON value of `bytes` into `record`; whatever follows
// that value is never looked at. The input is strict JSON in UTF-8.
//
// Rules: null leaves a text or the record as it is and empties a list or
// map; as a list element it adds an empty element, as a map value an empty
// text. A key names a field when equal to its key, else when equal under
// simple case folding; other keys are skipped with their values. A field
// given twice is decoded twice, the later value replacing the earlier. A
// value of the wrong kind is an error naming the kind found, the field and
// the type expected.
// Errors: "EOF" when there is no value at all, "unexpected EOF" when it is cut
// short, "invalid character ..." naming the byte and where it stands, and
// "number N is out of range" for a number beyond double range that is not
// skipped.
//
// Decoding goes on after a wrong kind, so the result does not depend on how
// far the text was read: a syntax error anywhere in the value wins, else the
// first wrong kind is reported.
//
// With `unknown`, every key of a record that names no field is appended
// to it, in the order met (keys inside skipped values are not looked at).
Error DecodeJSON(std::string_view bytes, const JsonRecord& record,
                 std::vector<JsonUnknownKey>* unknown = nullptr);

// DecodeJSON on what `read` gives, read only as far as the value goes; a
// read error is the error.
Error DecodeJSONStream(ByteReader read, const JsonRecord& record,
                       std::vector<JsonUnknownKey>* unknown = nullptr);

// DecodeJSON on the file at `path`, read only as far as the value goes.
// Errors also: "open PATH: ..." and "read PATH: ..." (a directory gives
// "read PATH: is a directory").
Error ReadJSONFile(std::string_view path, const JsonRecord& record,
                   std::vector<JsonUnknownKey>* unknown = nullptr);

}  // namespace quaven

#endif  // QUAVEN_UTILS_JSON_DECODE_H_
