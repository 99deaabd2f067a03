// The library index module, index.js, from a plain description of one
// library: one object per service whose async functions dial the app and
// then call the gRPC-Web stub, and the re-exported message classes.
#ifndef QUAVEN_INDEX_WRITER_H_
#define QUAVEN_INDEX_WRITER_H_

#include <string>
#include <vector>

namespace quaven {

// A message as the compiler's modules name it.
struct MessageRef {
  std::string file;  // schema file that declares it, as protoc names it
  std::string name;  // relative to that file's package; "Outer.Inner"
  // The compiler's module that exports it, as the library imports it:
  // "./Chat_pb.js", "./common/user_pb.js" or, for the well-known types,
  // "google-protobuf/google/protobuf/empty_pb".
  std::string module;
};

struct LibMethod {
  std::string name;  // as declared; the key in the service object
  std::string stub;  // the client method that the plugin generates
  bool client_stream = false;
  bool server_stream = false;
  MessageRef request;
  MessageRef response;
};

struct LibService {
  std::string name;  // as declared; the export name
  // Module bindings, filled by BindNames: the exported object, and the
  // service object and client class imported from the stub file.
  std::string local;
  std::string object;
  std::string client;
  std::vector<LibMethod> methods;
};

struct LibMessage {
  std::string name;   // top-level message, the export name
  std::string local;  // its binding, filled by BindNames
};

struct LibIndex {
  std::string library;  // library name; not printed
  std::string stem;     // the schema's stem, case kept: <stem>_pb.js
  std::string registry;  // import request of zdialapp.js
  std::vector<std::string> permissions;
  std::vector<LibService> services;  // byte order of names, names unique
  std::vector<LibMessage> messages;  // declaration order
};

// Fills the bindings of every service and message so that each is a
// distinct identifier the module can declare: the plain names (S, _S,
// _SClient, M) where they are usable, else a name with more '_' in front.
// Drops the messages named like a service: the service keeps the export.
void BindNames(LibIndex& index);

// The whole text of index.js; BindNames must have run.
std::string RenderLibIndex(const LibIndex& index);

}  // namespace quaven

#endif  // QUAVEN_INDEX_WRITER_H_
