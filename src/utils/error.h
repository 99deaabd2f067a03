// Error values: empty on success, else one line of text that callers hand up
// unchanged. No exceptions cross a module boundary.
#ifndef QUAVEN_UTILS_ERROR_H_
#define QUAVEN_UTILS_ERROR_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quaven {

namespace internal {
// Prints `text` and aborts; see Result::value.
[[noreturn]] void DieOnValueOfError(const std::string& text);
}  // namespace internal

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : text_(std::move(text)) {}

  // True when this holds an error.
  explicit operator bool() const { return text_.has_value(); }
  bool ok() const { return !text_.has_value(); }
  // The error's text; empty for no error.
  const std::string& text() const {
    static const std::string kNone;
    return text_ ? *text_ : kNone;
  }

 private:
  std::optional<std::string> text_;
};

// A value or an error, never both and never neither: `T` needs no empty
// state. Asking an error for its value is a programming fault and aborts
// with the error's text rather than reading what is not there.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : state_(std::in_place_index<1>, std::move(v)) {}  // NOLINT
  // An error value that holds no error still makes a failed result.
  Result(Error e)  // NOLINT: implicit by design
      : state_(std::in_place_index<0>,
               e ? std::move(e) : Error("unknown error")) {}

  bool ok() const { return state_.index() == 1; }

  T& value() & { return Checked(); }
  const T& value() const& { return const_cast<Result*>(this)->Checked(); }
  T&& value() && { return std::move(Checked()); }

  // The error; an empty one when there is a value.
  const Error& err() const {
    static const Error kNone;
    return ok() ? kNone : std::get<0>(state_);
  }

 private:
  T& Checked() {
    if (!ok()) internal::DieOnValueOfError(std::get<0>(state_).text());
    return std::get<1>(state_);
  }

  std::variant<Error, T> state_;
};

// The system's text for errno `errnum`, first letter in lower case unless it
// starts an acronym ("no such file or directory", "I/O possible").
std::string LowerSentenceStart(std::string_view text);
std::string ErrnoText(int errnum);

// "op path: reason" for a failed file-system call; a path that can't stand
// in a line is quoted.
Error SysError(std::string_view op, std::string_view path, int errnum);

}  // namespace quaven

#endif  // QUAVEN_UTILS_ERROR_H_
