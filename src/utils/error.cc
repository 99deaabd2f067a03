#include "utils/error.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "utils/quote.h"

namespace quaven {

namespace internal {
void DieOnValueOfError(const std::string& text) {
  const std::string line = "value of a failed result: " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}
}  // namespace internal

std::string LowerSentenceStart(std::string_view text) {
  std::string out(text);
  // Only a capital followed by a small letter is a sentence start; "CPU" and
  // "I/O" keep their case.
  if (out.size() >= 2 && out[0] >= 'A' && out[0] <= 'Z' && out[1] >= 'a' &&
      out[1] <= 'z') {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

namespace {
// GNU strerror_r returns the message, which may not be in buf; the POSIX
// one (WASI's C library) returns a status and fills buf.
[[maybe_unused]] const char* StrerrorText(const char* msg, const char*) {
  return msg;
}
[[maybe_unused]] const char* StrerrorText(int status, const char* buf) {
  return status == 0 ? buf : "unknown error";
}
}  // namespace

std::string ErrnoText(int errnum) {
  char buf[256];
  return LowerSentenceStart(
      StrerrorText(strerror_r(errnum, buf, sizeof buf), buf));
}

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += QuoteIfNeeded(path);
  text += ": ";
  text += ErrnoText(errnum);
  return Error(std::move(text));
}

}  // namespace quaven
