// The declarations of a schema's gRPC-Web service module
// (`<name>_pb_service.d.ts`).
#ifndef QUAVEN_EMIT_GRPC_WEB_SERVICE_DECL_H_
#define QUAVEN_EMIT_GRPC_WEB_SERVICE_DECL_H_

#include <string>

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

std::string EmitGrpcWebServiceDecl(
    const google::protobuf::FileDescriptor& file);

}  // namespace quaven

#endif  // QUAVEN_EMIT_GRPC_WEB_SERVICE_DECL_H_
