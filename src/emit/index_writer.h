// The library index module, index.js, from a LibIndex: one object per
// service whose async functions dial the app and then make the call, and
// the re-exported message classes.
#ifndef QUAVEN_EMIT_INDEX_WRITER_H_
#define QUAVEN_EMIT_INDEX_WRITER_H_

#include <string>

#include "emit/lib_index.h"

namespace quaven {

// The whole text of index.js.
std::string RenderLibIndex(const LibIndex& index);

}  // namespace quaven

#endif  // QUAVEN_EMIT_INDEX_WRITER_H_
