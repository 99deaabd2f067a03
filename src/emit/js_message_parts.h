// The parts of the message-class module that one message's fields make:
// object-form entries, reader cases, writer steps and accessors. Shared by
// the files of the js_messages emitter only.
#ifndef QUAVEN_EMIT_JS_MESSAGE_PARTS_H_
#define QUAVEN_EMIT_JS_MESSAGE_PARTS_H_

#include <string>
#include <utility>
#include <vector>

#include "emit/printer.h"

namespace google::protobuf {
class Descriptor;
class EnumDescriptor;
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

// The type of the extension's field info: "!Array<number>", ...
std::string ExtensionInfoType(const google::protobuf::FieldDescriptor& ext);

// The BinaryWriter method that writes the extension's value; a message
// extending a message set is written as a message-set item.
std::string ExtensionWriter(const google::protobuf::FieldDescriptor& ext);

// Whether the extension declared in a message is printed a first time
// after the message's nested types, before its accessors (it always is
// after them): not for an extension of a descriptor options message.
bool ExtensionBeforeAccessors(const google::protobuf::FieldDescriptor& ext);

// The keys of the enum's object and their numbers: the value names
// upper-cased, each first one kept (an alias that differs from an earlier
// value in case only is left out).
std::vector<std::pair<std::string, int>> EnumKeys(
    const google::protobuf::EnumDescriptor& e);

// The comment line above a field's accessors: "optional int32 x = 1;".
std::string FieldComment(const google::protobuf::FieldDescriptor& f);

}  // namespace quaven::js

#endif  // QUAVEN_EMIT_JS_MESSAGE_PARTS_H_
