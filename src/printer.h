// A small text printer for the module writers: each block of output is one
// literal with $name$ placeholders, printed at the current indentation.
#ifndef QUAVEN_PRINTER_H_
#define QUAVEN_PRINTER_H_

#include <map>
#include <string>
#include <string_view>

namespace quaven {

class Printer {
 public:
  // Values are inserted as given: escape them when filling the map.
  using Vars = std::map<std::string, std::string, std::less<>>;

  // Appends `text` with every $name$ replaced by vars[name] and "$$" by
  // "$". Each line that starts in `text` and is not empty gets the current
  // indentation. A name missing from `vars` or an unpaired '$' is a fault
  // of the writer and aborts.
  void Print(std::string_view text, const Vars& vars = {});

  // Two more (fewer) spaces at the start of the lines printed from now on.
  void Indent() { indent_ += 2; }
  void Outdent();

  const std::string& str() const { return out_; }

 private:
  void Append(std::string_view s);

  std::string out_;
  size_t indent_ = 0;
  bool at_line_start_ = true;
};

}  // namespace quaven

#endif  // QUAVEN_PRINTER_H_
