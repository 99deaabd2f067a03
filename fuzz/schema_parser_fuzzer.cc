// The schema parser over arbitrary schema text: a parse either succeeds
// with the entry first among its sources, or fails with one line that
// holds no control byte and no invalid UTF-8, whatever the schema's
// strings, names and import names hold.
//
// Input, cut at NUL bytes: the entry's text, the text of a sibling file,
// and that sibling's file name (used when it can be one), which the entry
// may import.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "input/schema_parser.h"
#include "run/env.h"
#include "utils/quote.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

const std::string& Dir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/schema-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    return new std::string(tmpl);
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = quaven::fuzz::SplitNul(data, size);
  parts.resize(3);
  const std::string entry = Dir() + "/entry.proto";
  if (!WriteText(entry, parts[0])) abort();
  std::string sibling = parts[2].empty() ? "b.proto" : parts[2];
  const bool usable = sibling.find('/') == std::string::npos &&
                      sibling != "." && sibling != ".." &&
                      sibling != "entry.proto" && sibling.size() < 200;
  if (usable && !WriteText(Dir() + "/" + sibling, parts[1])) abort();

  // A parser per input: what one input leaves in the cache must not make
  // the next one's outcome depend on the order of inputs.
  static std::unique_ptr<quaven::Env> env = quaven::NewPosixEnv();
  quaven::Result<quaven::ParsedSchema> r =
      quaven::ProtoParser(*env).Parse(entry);
  if (r.ok()) {
    const auto& sources = r.value().sources();
    FUZZ_CHECK(!sources.empty() && sources[0].name == entry, parts[0]);
    for (const quaven::SchemaSource& s : sources) {
      FUZZ_CHECK(s.md5.size() == 32, s.name);
    }
  } else {
    const std::string& err = r.err().text();
    FUZZ_CHECK(!err.empty(), parts[0]);
    FUZZ_CHECK(!quaven::NeedsQuote(err), err);
  }
  if (usable) unlink((Dir() + "/" + sibling).c_str());
  return 0;
}
