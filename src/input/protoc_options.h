// Options that libprotobuf knows and the toolchain's protoc (3.12) does
// not: protoc refuses a schema that sets one, itself or in an import, so
// the parse refuses it too, in protoc's words, in both compilers' runs.
#ifndef QUAVEN_INPUT_PROTOC_OPTIONS_H_
#define QUAVEN_INPUT_PROTOC_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace google::protobuf {
class FileDescriptor;
}  // namespace google::protobuf

namespace quaven {

struct LackedOption {
  std::string file;    // as the pool names it
  std::string option;  // e.g. "unverified_lazy"
};

// The first file, in the order protoc builds them (each import before its
// importer, in import order), that sets an option protoc lacks.
std::optional<LackedOption> FirstOptionProtocLacks(
    const google::protobuf::FileDescriptor& entry);

// Where `option` is first set in a schema's text, as protoc points at it:
// the option's name in a `[...]` list (0-based line and column).
std::optional<std::pair<int, int>> OptionPlace(std::string_view text,
                                               std::string_view option);

// protoc's complaint.
std::string UnknownOptionMessage(std::string_view option);

}  // namespace quaven

#endif  // QUAVEN_INPUT_PROTOC_OPTIONS_H_
