// DepsJSON writes one line of JSON that parses back to the list, with every
// byte that is not part of valid UTF-8 as U+FFFD and none of the characters
// that must not appear raw.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "utils/json_decode.h"
#include "utils/json_write.h"

namespace {
struct Parsed {
  std::vector<std::string> list;
};
quaven::JsonRecord JsonFieldsOf(Parsed& p) { return {{"l", &p.list}}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> list;
  if (size > 0) list = quaven::fuzz::SplitNul(data, size);
  const std::string out = quaven::DepsJSON(list);
  FUZZ_CHECK(!out.empty() && out.back() == '\n', out);
  FUZZ_CHECK(out.find('\n') == out.size() - 1, out);
  FUZZ_CHECK(quaven::fuzz::ValidUtf8(out), out);
  FUZZ_CHECK(out.find_first_of("<>&") == std::string::npos, out);
  FUZZ_CHECK(out.find("\xE2\x80\xA8") == std::string::npos, out);
  FUZZ_CHECK(out.find("\xE2\x80\xA9") == std::string::npos, out);
  if (list.empty()) {
    FUZZ_CHECK(out == "null\n", out);
    return 0;
  }
  // Read back by the index decoder, as the one field of a record.
  Parsed back;
  const std::string doc = "{\"l\":" + out.substr(0, out.size() - 1) + "}";
  quaven::Error err = quaven::DecodeJSON(doc, JsonFieldsOf(back));
  FUZZ_CHECK(!err, err.text());
  FUZZ_CHECK(back.list.size() == list.size(), out);
  for (size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK(back.list[i] == quaven::fuzz::ReplaceInvalid(list[i]), out);
  }
  return 0;
}
