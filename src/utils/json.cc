#include "utils/json.h"

namespace quaven {

std::string DepsJSON(const std::vector<std::string>&) { return "null\n"; }

}  // namespace quaven
