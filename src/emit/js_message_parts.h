// The parts of the message-class module that one message's fields make:
// object-form entries, reader cases, writer steps and accessors. Shared by
// the files of the js_messages emitter only.
#ifndef QUAVEN_EMIT_JS_MESSAGE_PARTS_H_
#define QUAVEN_EMIT_JS_MESSAGE_PARTS_H_

#include <string>

#include "emit/printer.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class FileDescriptor;
}  // namespace google::protobuf

namespace quaven::js {

// The `key: value` entry of the object form (no separator, no newline).
std::string ObjectEntry(const google::protobuf::FileDescriptor& file,
                        const google::protobuf::FieldDescriptor& f);

// The `case N:` block of deserializeBinaryFromReader.
void PrintReaderCase(Printer& p, const google::protobuf::FileDescriptor& file,
                     const google::protobuf::FieldDescriptor& f);

// The step of serializeBinaryToWriter that writes the field.
void PrintWriterStep(Printer& p, const google::protobuf::FileDescriptor& file,
                     const google::protobuf::FieldDescriptor& f);

// Every accessor of the field, each followed by two empty lines.
void PrintAccessors(Printer& p, const google::protobuf::FileDescriptor& file,
                    const google::protobuf::FieldDescriptor& f);

// The extension's field info and its registration with the extended class.
void PrintExtension(Printer& p, const google::protobuf::FileDescriptor& file,
                    const google::protobuf::FieldDescriptor& ext);

// The comment line above a field's accessors: "optional int32 x = 1;".
std::string FieldComment(const google::protobuf::FieldDescriptor& f);

}  // namespace quaven::js

#endif  // QUAVEN_EMIT_JS_MESSAGE_PARTS_H_
