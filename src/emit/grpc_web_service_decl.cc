/*
 * Renders the TypeScript declarations of a gRPC-Web service module into one Printer: a header
 * comment, the imports, a descriptor class with its method types for each service, one block of
 * shared types, then a client class for each service. Module aliases, import paths, message
 * references and client method names come from the grpc_web helpers, so they agree with the
 * JavaScript that the declarations describe. A schema without services ends after the header.
 */
#include "emit/grpc_web_service_decl.h"

#include <google/protobuf/descriptor.h>

#include "emit/grpc_web_service.h"
#include "emit/printer.h"

namespace quaven {

namespace pb = google::protobuf;

namespace {

// Prints one named type per method and then the class whose static members refer to those types.
// The type name is service and method run together, so Svc with Unary gives SvcUnary. The
// streaming flags are printed as the literal types true and false, not boolean, so that each
// descriptor type tells its call kind.
void PrintService(Printer& p, const pb::ServiceDescriptor& service) {
  Printer::Vars vars = {{"service", service.name()}};
  for (int i = 0; i < service.method_count(); ++i) {
    const pb::MethodDescriptor& m = *service.method(i);
    vars["method"] = m.name();
    vars["request_stream"] = m.client_streaming() ? "true" : "false";
    vars["response_stream"] = m.server_streaming() ? "true" : "false";
    vars["request"] = grpc_web::MessageRef(*m.input_type());
    vars["response"] = grpc_web::MessageRef(*m.output_type());
    p.Print(
        "type $service$$method$ = {\n"
        "  readonly methodName: string;\n"
        "  readonly service: typeof $service$;\n"
        "  readonly requestStream: $request_stream$;\n"
        "  readonly responseStream: $response_stream$;\n"
        "  readonly requestType: typeof $request$;\n"
        "  readonly responseType: typeof $response$;\n"
        "};\n"
        "\n",
        vars);
  }
  p.Print(
      "export class $service$ {\n"
      "  static readonly serviceName: string;\n",
      vars);
  // A second pass over the methods, since the types must stand at the top level, outside the
  // class. It overwrites the "method" entry that the first pass left in vars.
  for (int i = 0; i < service.method_count(); ++i) {
    vars["method"] = service.method(i)->name();
    p.Print("  static readonly $method$: $service$$method$;\n", vars);
  }
  p.Print("}\n\n");
}

// Printed through Print without variables, so the text must hold no single '$', which would open a
// placeholder.
constexpr std::string_view kShared =
    R"(export type ServiceError = { message: string, code: number; metadata: grpc.Metadata }
export type Status = { details: string, code: number; metadata: grpc.Metadata }

interface UnaryResponse {
  cancel(): void;
}
interface ResponseStream<T> {
  cancel(): void;
  on(type: 'data', handler: (message: T) => void): ResponseStream<T>;
  on(type: 'end', handler: (status?: Status) => void): ResponseStream<T>;
  on(type: 'status', handler: (status: Status) => void): ResponseStream<T>;
}
interface RequestStream<T> {
  write(message: T): RequestStream<T>;
  end(): void;
  cancel(): void;
  on(type: 'end', handler: (status?: Status) => void): RequestStream<T>;
  on(type: 'status', handler: (status: Status) => void): RequestStream<T>;
}
interface BidirectionalStream<ReqT, ResT> {
  write(message: ReqT): BidirectionalStream<ReqT, ResT>;
  end(): void;
  cancel(): void;
  on(type: 'data', handler: (message: ResT) => void): BidirectionalStream<ReqT, ResT>;
  on(type: 'end', handler: (status?: Status) => void): BidirectionalStream<ReqT, ResT>;
  on(type: 'status', handler: (status: Status) => void): BidirectionalStream<ReqT, ResT>;
}

)";

// Prints a client class but not its closing brace: the indent guard lives until the function
// returns, and a brace printed here would be indented with the methods. The caller must print it.
void PrintClient(Printer& p, const pb::ServiceDescriptor& service) {
  p.Print(
      "export class $service$Client {\n"
      "  readonly serviceHost: string;\n"
      "\n"
      "  constructor(serviceHost: string, options?: grpc.RpcOptions);\n",
      {{"service", service.name()}});
  auto indent = p.WithIndent();
  for (int i = 0; i < service.method_count(); ++i) {
    const pb::MethodDescriptor& m = *service.method(i);
    const Printer::Vars vars = {
        {"name", grpc_web::ClientMethod(m.name(), false)},
        {"request", grpc_web::MessageRef(*m.input_type())},
        {"response", grpc_web::MessageRef(*m.output_type())}};
    // Both flags have to be tested first, or a bidirectional method would fall into the
    // client-streaming branch and lose its response type.
    if (m.client_streaming() && m.server_streaming()) {
      p.Print(
          "$name$(metadata?: grpc.Metadata): "
          "BidirectionalStream<$request$, $response$>;\n",
          vars);
    } else if (m.client_streaming()) {
      p.Print("$name$(metadata?: grpc.Metadata): RequestStream<$request$>;\n",
              vars);
    } else if (m.server_streaming()) {
      p.Print(
          "$name$(requestMessage: $request$, metadata?: grpc.Metadata): "
          "ResponseStream<$response$>;\n",
          vars);
    } else {
      // Two overloads, because metadata may be left out although it comes before the callback; the
      // JavaScript method tells them apart by its argument count.
      p.Print(
          "$name$(\n"
          "  requestMessage: $request$,\n"
          "  metadata: grpc.Metadata,\n"
          "  callback: (error: ServiceError|null, responseMessage: "
          "$response$|null) => void\n"
          "): UnaryResponse;\n"
          "$name$(\n"
          "  requestMessage: $request$,\n"
          "  callback: (error: ServiceError|null, responseMessage: "
          "$response$|null) => void\n"
          "): UnaryResponse;\n",
          vars);
    }
  }
}

}  // namespace

std::string EmitGrpcWebServiceDecl(const pb::FileDescriptor& file) {
  Printer p;
  p.Print("// package: $package$\n// file: $file$\n\n",
          {{"package", file.package()}, {"file", file.name()}});
  // Returning here keeps the grpc import and the shared types out of a module that has no use for
  // them.
  if (file.service_count() == 0) return p.str();
  for (const pb::FileDescriptor* f : grpc_web::ImportedFiles(file)) {
    p.Print("import * as $alias$ from \"$request$\";\n",
            {{"alias", grpc_web::ModuleAlias(f->name())},
             {"request", grpc_web::ModuleRequest(file.name(), f->name())}});
  }
  p.Print("import {grpc} from \"@improbable-eng/grpc-web\";\n\n");
  for (int i = 0; i < file.service_count(); ++i) {
    PrintService(p, *file.service(i));
  }
  p.Print(kShared);
  // Clients get their own loop so that the shared types are printed once, however many services
  // there are.
  for (int i = 0; i < file.service_count(); ++i) {
    PrintClient(p, *file.service(i));
    // Closes the class that PrintClient left open, at column zero now that its indent has ended.
    p.Print("}\n\n");
  }
  return p.str();
}

}  // namespace quaven
