// Error values: empty on success, else one line of text that callers hand up
// unchanged. No exceptions cross a module boundary.
#ifndef QUAVEN_UTILS_ERROR_H_
#define QUAVEN_UTILS_ERROR_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quaven {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : text_(std::move(text)) {}

  // True when this holds an error.
  explicit operator bool() const { return text_.has_value(); }
  bool ok() const { return !text_.has_value(); }
  const std::string& text() const { return *text_; }

 private:
  std::optional<std::string> text_;
};

// A value or an error. `value` is meaningful only when `err` is empty.
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Result(Error e) : err(std::move(e)) {}  // NOLINT: implicit by design
  bool ok() const { return err.ok(); }
};

// The system's text for errno `errnum`, first letter in lower case unless it
// starts an acronym ("no such file or directory", "I/O possible").
std::string LowerFirst(std::string_view text);
std::string ErrnoText(int errnum);

// "op path: reason" for a failed file-system call.
Error SysError(std::string_view op, std::string_view path, int errnum);

}  // namespace quaven

#endif  // QUAVEN_UTILS_ERROR_H_
