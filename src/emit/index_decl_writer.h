// The declaration file beside index.js, index.d.ts: the same exports typed
// with the compiler's message classes and stub types, so that strict
// TypeScript checks page code against the schema.
#ifndef QUAVEN_EMIT_INDEX_DECL_WRITER_H_
#define QUAVEN_EMIT_INDEX_DECL_WRITER_H_

#include <string>

#include "emit/lib_index.h"

namespace quaven {

// The whole text of index.d.ts for the library that RenderLibIndex(index)
// writes: every export of index.js, under the same names.
std::string RenderLibIndexDecl(const LibIndex& index);

}  // namespace quaven

#endif  // QUAVEN_EMIT_INDEX_DECL_WRITER_H_
