/*
 * Expands templates into one growing string: Print cuts its text at the `$` marks and hands
 * literal parts and values alike to Append. The at_line_start_ flag lasts between calls, so a line
 * pieced together from several parts is indented once.
 */
#include "emit/printer.h"

#include <cstdio>
#include <cstdlib>

namespace quaven {

namespace {

[[noreturn]] void WriterFault(std::string_view what, std::string_view text) {
  // A string_view need not end in a NUL, hence the explicit lengths, which printf takes as int.
  fprintf(stderr, "printer: %.*s in: %.*s\n", static_cast<int>(what.size()),
          what.data(), static_cast<int>(text.size()), text.data());
  abort();
}

}  // namespace

void Printer::Append(std::string_view s) {
  // A line at a time: the indentation goes in front of each that is not
  // empty.
  while (!s.empty()) {
    const size_t nl = s.find('\n');
    const size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    // An empty value never gets here, so it leaves the indentation to whatever is printed next.
    if (at_line_start_ && s[0] != '\n') out_.append(indent_, ' ');
    out_.append(s.data(), end);
    at_line_start_ = nl != std::string_view::npos;
    s.remove_prefix(end);
  }
}

void Printer::Print(std::string_view text, const Vars& vars) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('$', pos);
    if (open == std::string_view::npos) {
      Append(text.substr(pos));
      return;
    }
    Append(text.substr(pos, open - pos));
    const size_t close = text.find('$', open + 1);
    if (close == std::string_view::npos) WriterFault("unpaired $", text);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      Append("$");
    } else {
      const auto it = vars.find(name);
      if (it == vars.end()) {
        WriterFault("no value for $" + std::string(name) + "$", text);
      }
      // Values are not scanned again, so a `$` in one stays as it is, but its line breaks do start
      // indented lines.
      Append(it->second);
    }
    pos = close + 1;
  }
}

}  // namespace quaven
