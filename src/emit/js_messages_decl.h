// The TypeScript declarations of a schema's message classes,
// `<name>_pb.d.ts`, byte for byte as the reference toolchain writes them
// for its CommonJS message modules.
#ifndef QUAVEN_EMIT_JS_MESSAGES_DECL_H_
#define QUAVEN_EMIT_JS_MESSAGES_DECL_H_

#include <string>

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

// The whole file for `file`, whose name() is relative to the include root.
// A proto3 `optional` field is declared as the same field of a proto2
// schema is (has/clear accessors, `T | undefined`, an optional key), which
// is what the runtime does with it.
std::string EmitJsMessagesDecl(const google::protobuf::FileDescriptor& file);

}  // namespace quaven

#endif  // QUAVEN_EMIT_JS_MESSAGES_DECL_H_
