// The gRPC-Web service module of a schema (`<name>_pb_service.js`): per
// service a descriptor object with one entry per method, and a client class
// whose methods call @improbable-eng/grpc-web. Shared with the declaration
// writer: how other modules are named and reached.
#ifndef QUAVEN_EMIT_GRPC_WEB_SERVICE_H_
#define QUAVEN_EMIT_GRPC_WEB_SERVICE_H_

#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf {
class Descriptor;
class FileDescriptor;
}  // namespace google::protobuf

namespace quaven {

std::string EmitGrpcWebService(const google::protobuf::FileDescriptor& file);

namespace grpc_web {

// The binding a message module is imported as: the schema name without
// its first ".proto", wherever that is, each '/', '.' and '-' turned into
// '_', then "_pb" ("a/v1.2/b-c.proto" -> "a_v1_2_b_c_pb"); other bytes are
// kept, even where they make no identifier.
std::string ModuleAlias(std::string_view schema);

// The request that the module of `from` imports the message module of `to`
// with: the well-known schemas from the google-protobuf package, every
// other one relative to `from`'s directory, through the root ("../x/y_pb").
// A name that doesn't end in ".proto" is taken whole: "./x.txt", as the
// plugin names that module (protoc writes it at "x.txt_pb.js").
std::string ModuleRequest(std::string_view from, std::string_view to);

// The modules a service module imports, in order: its own message module,
// then each direct import that defines a request or response type of one of
// its methods. A type that comes in through a public import names its own
// file's module, which is then not imported: the output has that flaw.
std::vector<const google::protobuf::FileDescriptor*> ImportedFiles(
    const google::protobuf::FileDescriptor& file);

// How a service module names a message class: its module's binding, then
// the message's name within its package ("a_pb.Outer.Inner").
std::string MessageRef(const google::protobuf::Descriptor& message);

// The client's method for an RPC: the name with its first letter lowered.
// `as_function` gives the name of the function expression, which may not
// be a reserved word and then gets "pb_" in front.
std::string ClientMethod(std::string_view rpc, bool as_function);

}  // namespace grpc_web
}  // namespace quaven

#endif  // QUAVEN_EMIT_GRPC_WEB_SERVICE_H_
