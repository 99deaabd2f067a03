// Building LibIndex values in the writer tests.
#ifndef QUAVEN_INDEX_WRITER_TEST_UTIL_H_
#define QUAVEN_INDEX_WRITER_TEST_UTIL_H_

#include <string>
#include <utility>
#include <vector>

#include "index_writer.h"

namespace quaven::testing {

// A service whose bindings BindNames has yet to hand out.
inline LibService Service(const std::string& name,
                          std::vector<LibMethod> methods) {
  return LibService{name, "", "", "", std::move(methods)};
}

// Top-level messages, not yet bound.
inline std::vector<LibMessage> Messages(const std::vector<std::string>& names) {
  std::vector<LibMessage> out;
  for (const std::string& n : names) out.push_back(LibMessage{n, ""});
  return out;
}

// `index` with its names bound, as the generator hands it to the writers.
inline LibIndex Bound(LibIndex index) {
  BindNames(index);
  return index;
}

}  // namespace quaven::testing

#endif  // QUAVEN_INDEX_WRITER_TEST_UTIL_H_
