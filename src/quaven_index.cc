/*
 * Gives an info's library name from its Lib field when that is set, and otherwise from PBname().
 */
#include "quaven_index.h"

namespace quaven {

std::string ProtoInfo::PBname() const { return ""; }
std::string ProtoInfo::LibName() const { return Lib.empty() ? PBname() : Lib; }
std::vector<std::string> QuavenIndex::Deps() const { return {}; }
Result<std::unique_ptr<QuavenIndex>> NewQuavenIndex(std::string_view) {
  return Error("index loading is not built yet");
}

}  // namespace quaven
