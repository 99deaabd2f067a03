// What a library's index.js and index.d.ts are written from: a plain
// description of one schema's services and top-level messages, with every
// name the modules bind already chosen. LibIndexOf is the one maker.
#ifndef QUAVEN_EMIT_LIB_INDEX_H_
#define QUAVEN_EMIT_LIB_INDEX_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

// A message as the compiler's modules name it.
struct MessageRef {
  std::string file;  // schema file that declares it, as protoc names it
  std::string name;  // relative to that file's package; "Outer.Inner"
  // The compiler's module that exports it, as the library imports it:
  // "./Chat_pb.js", "./common/user_pb.js" or, for the well-known types,
  // "google-protobuf/google/protobuf/empty_pb".
  std::string module;

  bool operator==(const MessageRef&) const = default;
};

enum class MethodShape {
  kUnary,
  kServerStream,
  kClientStream,
  kBidirectional,
};

struct LibMethod {
  std::string name;  // as declared: the key in the service object and the
                     // method descriptor's name on the stub's service
  std::string stub;  // the client method that the plugin generates
  MethodShape shape = MethodShape::kUnary;
  MessageRef request;
  MessageRef response;

  bool operator==(const LibMethod&) const = default;
};

struct LibService {
  std::string name;  // as declared; the export name
  // Module bindings: the exported object, and the service object and
  // client class imported from the stub file.
  std::string local;
  std::string object;
  std::string client;
  std::vector<LibMethod> methods;

  bool operator==(const LibService&) const = default;
};

struct LibMessage {
  std::string name;   // top-level message, the export name
  std::string local;  // its binding

  bool operator==(const LibMessage&) const = default;
};

struct LibIndex {
  std::string library;  // library name; not printed
  // Import requests of the compiler's modules for the schema
  // ("./Chat_pb.js", "./Chat_pb_service.js") and of zdialapp.js.
  std::string message_module;
  std::string service_module;
  std::string registry;
  std::vector<std::string> permissions;
  std::vector<LibService> services;  // byte order of names, names unique
  std::vector<LibMessage> messages;  // declaration order

  bool operator==(const LibIndex&) const = default;
};

// The description of the library `library` in `lib_dir` for the schema
// `fd`; it imports zdialapp.js from `registry_dir`. Every binding is a
// distinct identifier the module can declare: the plain names (S, _S,
// _SClient, M) where they are usable, else a name with more '_' in front. A
// message named like a service is left out (the service keeps the export).
// Two methods of a service that the plugin's client would call by one name
// are an error.
Result<LibIndex> LibIndexOf(const google::protobuf::FileDescriptor& fd,
                            std::string_view library,
                            const std::vector<std::string>& permissions,
                            std::string_view lib_dir,
                            std::string_view registry_dir);

// `lib` as text, for a run that reuses it without the schema's parse, and
// back; nullopt for text that is not one.
std::string EncodeLibIndex(const LibIndex& lib);
std::optional<LibIndex> DecodeLibIndex(std::string_view text);

}  // namespace quaven

#endif  // QUAVEN_EMIT_LIB_INDEX_H_
