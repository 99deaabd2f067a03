// DepsJSON writes one line of JSON that parses back to the list, with every
// byte that is not part of valid UTF-8 as U+FFFD and none of the characters
// that must not appear raw.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "utils/json.h"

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
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  FUZZ_CHECK(j.is_array() && j.size() == list.size(), out);
  for (size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK(j[i].is_string(), out);
    FUZZ_CHECK(j[i].get<std::string>() == quaven::fuzz::ReplaceInvalid(list[i]),
               out);
  }
  return 0;
}
