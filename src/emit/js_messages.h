// The message-class module of a schema (`<name>_pb.js`): the classes,
// enums and extensions of one file as CommonJS with the binary reader and
// writer, in the text the toolchain's JavaScript generator writes.
#ifndef QUAVEN_EMIT_JS_MESSAGES_H_
#define QUAVEN_EMIT_JS_MESSAGES_H_

#include <string>

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

// `file.name()` is the name the schema has below its include root.
std::string EmitJsMessages(const google::protobuf::FileDescriptor& file);

}  // namespace quaven

#endif  // QUAVEN_EMIT_JS_MESSAGES_H_
