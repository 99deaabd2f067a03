// Textual paths: Clean is idempotent and keeps a path absolute, Dir and Base
// put a clean path back together, and joining a base with the relative path
// from it to a target gives the cleaned target.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "utils/path.h"

namespace path = quaven::path;

namespace {

void CheckClean(const std::string& a) {
  const std::string c = path::Clean(a);
  FUZZ_CHECK(!c.empty(), a);
  FUZZ_CHECK(path::Clean(c) == c, a);
  FUZZ_CHECK(path::IsAbs(a) == path::IsAbs(c), a);
  FUZZ_CHECK(c.find("//") == std::string::npos, c);
  FUZZ_CHECK(c == "/" || c.back() != '/', c);
  FUZZ_CHECK(path::Clean(path::Dir(a)) == path::Dir(a), a);
  if (path::IsAbs(c)) {
    FUZZ_CHECK(c.find("/../") == std::string::npos && c != "/.." &&
                   c.compare(0, 4, "/../") != 0,
               c);
    if (c != "/") FUZZ_CHECK(path::Join({path::Dir(c), path::Base(c)}) == c, c);
  }
}

void CheckRel(const std::string& base, const std::string& target) {
  quaven::Result<std::string> r = path::Rel(base, target);
  const bool abs = path::IsAbs(base) && path::IsAbs(target);
  if (abs) FUZZ_CHECK(r.ok(), base + " -> " + target);
  if (!r.ok()) return;
  FUZZ_CHECK(!path::IsAbs(r.value()), r.value());
  // Between relative paths a target of "." may leave a "." at the end
  // ("a" to "." is "../."); between absolute ones the result is clean.
  if (abs) FUZZ_CHECK(path::Clean(r.value()) == r.value(), r.value());
  FUZZ_CHECK(path::Join({base, r.value()}) == path::Clean(target),
             base + " -> " + target + " = " + r.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string a = in.substr(0, cut);
  const std::string b = cut == std::string::npos ? "" : in.substr(cut + 1);
  CheckClean(a);
  CheckClean(b);
  if (!a.empty() && !b.empty()) {
    FUZZ_CHECK(path::Join({a, b}) == path::Clean(a + "/" + b), a + " + " + b);
  }
  CheckRel(a, b);
  CheckRel("/" + a, "/" + b);
  CheckRel(b, a);
  return 0;
}
