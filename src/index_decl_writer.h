// The declaration file beside index.js, index.d.ts: the same exports typed
// with the compiler's message classes and stub types, so that strict
// TypeScript checks page code against the schema.
#ifndef QUAVEN_INDEX_DECL_WRITER_H_
#define QUAVEN_INDEX_DECL_WRITER_H_

#include <string>
#include <vector>

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

// A message as the compiler declares it: the schema file it sits in (as
// imported, e.g. "common/user.proto") and its name inside the package,
// dotted when nested ("Outer.Inner"). `own` marks the library's own schema.
struct DeclMessage {
  std::string file;
  std::string name;
  bool own = false;
};

struct DeclMethod {
  std::string name;  // as index.js exports it
  std::string stub;  // the client's method it calls
  bool client_stream = false;
  bool server_stream = false;
  DeclMessage request;
  DeclMessage response;
};

struct DeclService {
  std::string name;
  std::vector<DeclMethod> methods;
};

struct LibIndexDecl {
  std::string stem;  // of the compiler's output files
  std::vector<DeclService> services;  // in the order of index.js
  std::vector<std::string> messages;  // re-exported top-level classes
};

// The record for `fd`, with services in the order index.js writes them.
LibIndexDecl MakeLibIndexDecl(const google::protobuf::FileDescriptor& fd);

// Where the compiler's message classes of `m` are imported from, relative
// to the library directory.
std::string MessageModule(const DeclMessage& m, const std::string& stem);

// The whole text of index.d.ts.
std::string RenderLibIndexDecl(const LibIndexDecl& decl);

}  // namespace quaven

#endif  // QUAVEN_INDEX_DECL_WRITER_H_
