// A small text printer for the module writers: each block of output is one
// literal with $name$ placeholders, printed at the current indentation.
#ifndef QUAVEN_EMIT_PRINTER_H_
#define QUAVEN_EMIT_PRINTER_H_

#include <map>
#include <string>
#include <string_view>

namespace quaven {

class Printer {
 public:
  // Values are inserted as given: escape them when filling the map.
  using Vars = std::map<std::string, std::string, std::less<>>;

  // Two more spaces at the start of the lines printed while it lives.
  class [[nodiscard]] Indentation {
   public:
    explicit Indentation(Printer& p) : p_(p) { p_.indent_ += 2; }
    ~Indentation() { p_.indent_ -= 2; }
    Indentation(const Indentation&) = delete;
    Indentation& operator=(const Indentation&) = delete;

   private:
    Printer& p_;
  };

  // Appends `text` with every $name$ replaced by vars[name] and "$$" by
  // "$". Each line that starts in `text` and is not empty gets the current
  // indentation. A name missing from `vars` or an unpaired '$' is a fault
  // of the writer and aborts.
  void Print(std::string_view text, const Vars& vars = {});

  // Calls `each(item)`, which prints the item, for every item of `items`,
  // and prints `separator` between two: a list on one line.
  template <typename Range, typename Fn>
  void PrintEach(const Range& items, std::string_view separator, Fn each) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) Print(separator);
      first = false;
      each(item);
    }
  }

  // Indents until the result goes out of scope:
  //   { auto indent = p.WithIndent(); p.Print(...); }
  Indentation WithIndent() { return Indentation(*this); }

  const std::string& str() const { return out_; }

 private:
  void Append(std::string_view s);

  std::string out_;
  size_t indent_ = 0;
  bool at_line_start_ = true;
};

}  // namespace quaven

#endif  // QUAVEN_EMIT_PRINTER_H_
