// The library index module, index.js: one object per service whose async
// functions dial the app and then call the gRPC-Web stub, and the
// re-exported message classes.
#ifndef QUAVEN_INDEX_TPL_H_
#define QUAVEN_INDEX_TPL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

struct MethodInfo {
  std::string Name;
  bool ClientStream = false;
  bool ServerStream = false;
};

struct indexInfo {
  std::string Name;    // library name; not printed
  std::string PBname;  // stem of the compiler's output files
  std::vector<std::string> MessageTypes;  // top level, declaration order
  // Byte order of service names; methods in declaration order.
  std::map<std::string, std::vector<MethodInfo>> Services;
  std::vector<std::string> Permissions;
  // Import request of the registry module, relative to the library.
  std::string Registry;

  // MessageTypes joined by ", ".
  std::string AllMessageType() const;
};

// `s` with its first character lower-cased when it is an ASCII capital.
std::string ToLower(std::string_view s);

// The stem that protoc and the plugin name their outputs after: the last
// path element of `schema_name` with one trailing ".proto" removed, case
// kept.
std::string OutputStem(std::string_view schema_name);

// The record for `fd`; `registry` is the import request of zdialapp.js.
indexInfo MakeIndexInfo(const google::protobuf::FileDescriptor& fd,
                        std::string_view name,
                        const std::vector<std::string>& permissions,
                        std::string_view registry);

// The whole text of index.js.
std::string RenderLibIndex(const indexInfo& info);

}  // namespace quaven

#endif  // QUAVEN_INDEX_TPL_H_
