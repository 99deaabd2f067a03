// Lists of fields in text: each field its length, ':' and its bytes, one
// after another, so that any byte may be in a field and no two lists read
// alike. For records kept inside another record as one field.
#ifndef QUAVEN_UTILS_FIELDS_H_
#define QUAVEN_UTILS_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quaven {

// Appends `field`.
void PutField(std::string& out, std::string_view field);
void PutNumField(std::string& out, int64_t n);

// Reads back what PutField wrote. Every read after a failed one fails too.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text) {}

  // The next field; nullopt at the end or when the text is not fields.
  std::optional<std::string_view> Next();
  // The next field as a number (decimal, an optional '-'), or nullopt.
  std::optional<int64_t> NextNum();
  // The next field as a count no larger than `max`, or nullopt.
  std::optional<size_t> NextCount(size_t max);

  bool AtEnd() const { return ok_ && pos_ == text_.size(); }
  bool ok() const { return ok_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace quaven

#endif  // QUAVEN_UTILS_FIELDS_H_
