// The libraries of an index, checked before anything is written.
#ifndef QUAVEN_INPUT_LIBRARIES_H_
#define QUAVEN_INPUT_LIBRARIES_H_

#include <string>
#include <vector>

#include "input/quaven_index.h"
#include "utils/error.h"

namespace quaven {

// Refuses, before anything is written, a library name with a control
// byte, a library directory outside `lib_root` and one directory shared by
// two schemas (the later one would silently replace the earlier one's
// files).
Error CheckLibraries(const std::vector<ProtoInfo>& protos,
                     const std::string& lib_root);

}  // namespace quaven

#endif  // QUAVEN_INPUT_LIBRARIES_H_
