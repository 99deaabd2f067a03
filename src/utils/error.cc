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

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message, which may not be in buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return LowerSentenceStart(msg);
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
