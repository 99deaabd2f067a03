/*
 * Writes and reads length-prefixed fields: "abc" becomes "3:abc" and -5 becomes "2:-5". NextCount
 * builds on NextNum and that on Next, sharing one position and one failure flag.
 */
#include "utils/fields.h"

#include <charconv>

namespace quaven {

void PutField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

void PutNumField(std::string& out, int64_t n) {
  PutField(out, std::to_string(n));
}

std::optional<std::string_view> FieldReader::Next() {
  if (!ok_) return std::nullopt;
  const size_t colon = text_.find(':', pos_);
  uint64_t len = 0;
  // Twelve digits at most, so the length can't overflow `len`.
  if (colon == std::string_view::npos || colon == pos_ || colon - pos_ > 12) {
    ok_ = false;
    return std::nullopt;
  }
  auto [end, ec] =
      std::from_chars(text_.data() + pos_, text_.data() + colon, len);
  // "5:abc" fails here, as only 3 bytes follow the colon; subtracting avoids a sum that could
  // wrap.
  if (ec != std::errc() || end != text_.data() + colon ||
      len > text_.size() - colon - 1) {
    ok_ = false;
    return std::nullopt;
  }
  pos_ = colon + 1 + len;
  return text_.substr(colon + 1, len);
}

std::optional<int64_t> FieldReader::NextNum() {
  std::optional<std::string_view> f = Next();
  if (!f) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(f->data(), f->data() + f->size(), n);
  if (f->empty() || ec != std::errc() || end != f->data() + f->size()) {
    ok_ = false;
    return std::nullopt;
  }
  return n;
}

std::optional<size_t> FieldReader::NextCount(size_t max) {
  std::optional<int64_t> n = NextNum();
  // Out of range counts as malformed and stops later reads too.
  if (!n || *n < 0 || static_cast<uint64_t>(*n) > max) {
    ok_ = false;
    return std::nullopt;
  }
  return static_cast<size_t>(*n);
}

}  // namespace quaven
