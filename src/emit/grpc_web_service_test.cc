/*
 * Pins the exact text of the gRPC-Web service module and its declarations, along with the naming
 * helpers both writers share. The names are checked first, by tables and on a schema with nested,
 * public and unused imports; then whole outputs are compared for a schema with each call kind. A
 * last test looks for fragments where imported types and reserved words meet. The fixtures are
 * schema sources held in memory, and the schema under test is the last one in its list.
 */
#include "emit/grpc_web_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emit/grpc_web_service_decl.h"
#include "schema_test_util.h"

namespace quaven {
namespace {

namespace pb = google::protobuf;
using quaven::testing::Schema;
using quaven::testing::SchemaFiles;

// Checks the binding and the import path side by side, because they treat the same schema name
// differently: the binding drops the first ".proto" and flattens separators, while the path drops
// only a trailing one and keeps the directories.
TEST(GrpcWebNamesTest, ModuleAliasAndRequest) {
  // The importing schema `from` affects only `request`; `alias` follows from `to` alone, so a
  // module has the same binding wherever it is imported.
  struct Case {
    const char* from;
    const char* to;
    const char* alias;
    const char* request;
  };
  // The path climbs one "../" for each directory of `from` and then goes down from the root:
  // x/y/s.proto reaches svc.proto as "../../svc_pb", and x/svc.proto reaches even its own
  // neighbour as "../x/svc_pb", not "./svc_pb". From the root it starts with "./". For
  // a.proto.b.proto, the binding first becomes a.b.proto and then a_b_proto_pb, whereas the path
  // only loses its end and becomes ./a.proto.b_pb. The suffix match is case-sensitive, so x.PROTO
  // keeps its whole name in both.
  const Case cases[] = {
      {"a.proto", "a.proto", "a_pb", "./a_pb"},
      {"x/svc.proto", "x/svc.proto", "x_svc_pb", "../x/svc_pb"},
      {"x/y/s.proto", "svc.proto", "svc_pb", "../../svc_pb"},
      {"s.proto", "x/y/dep.proto", "x_y_dep_pb", "./x/y/dep_pb"},
      // The package ships only the well-known modules; a schema of one's
      // own under google/protobuf/ is reached like any other.
      {"x/s.proto", "google/protobuf/empty.proto", "google_protobuf_empty_pb",
       "google-protobuf/google/protobuf/empty_pb"},
      {"s.proto", "google/protobuf/compiler/plugin.proto",
       "google_protobuf_compiler_plugin_pb",
       "google-protobuf/google/protobuf/compiler/plugin_pb"},
      {"x/s.proto", "google/protobuf/mine.proto", "google_protobuf_mine_pb",
       "../google/protobuf/mine_pb"},
      {"s.proto", "a/v1.2/b-c--d.e.proto", "a_v1_2_b_c__d_e_pb",
       "./a/v1.2/b-c--d.e_pb"},
      {"s.proto", "x/a+b@c d$.proto", "x_a+b@c d$_pb", "./x/a+b@c d$_pb"},
      // Only a trailing ".proto" makes the module's path; the binding loses
      // the first one.
      {"s.proto", "a.proto.b.proto", "a_b_proto_pb", "./a.proto.b_pb"},
      {"d.proto.x/s", "d.proto.x/in", "d_x_in_pb", "../d.proto.x/in"},
      {"s.proto", "a.protoproto", "aproto_pb", "./a.protoproto"},
      {"s.proto", "x.PROTO", "x_PROTO_pb", "./x.PROTO"},
  };
  // The names streamed into each check identify the failing row, as a loop gives no hint of its
  // own.
  for (const Case& c : cases) {
    EXPECT_EQ(grpc_web::ModuleAlias(c.to), c.alias) << c.to;
    EXPECT_EQ(grpc_web::ModuleRequest(c.from, c.to), c.request)
        << c.from << " -> " << c.to;
  }
}

// Checks both forms of a client method's name, since a reserved word may follow a dot as a
// property but can't name a function expression.
TEST(GrpcWebNamesTest, ClientMethod) {
  // The two expected names differ only where the lowered name counts as reserved.
  struct Case {
    const char* rpc;
    const char* property;
    const char* function;
  };
  // Only the first letter is lowered, so URLFetch becomes uRLFetch, and a leading underscore
  // leaves the name unchanged. The reserved-word test has to see the lowered name: "Delete" is no
  // reserved word, but "delete" is, and gives pb_delete. The list of reserved words includes old
  // ones such as synchronized.
  const Case cases[] = {
      {"GetThing", "getThing", "getThing"},
      {"URLFetch", "uRLFetch", "uRLFetch"},
      {"get_thing", "get_thing", "get_thing"},
      {"_x", "_x", "_x"},
      {"Delete", "delete", "pb_delete"},
      {"in", "in", "pb_in"},
      {"synchronized", "synchronized", "pb_synchronized"},
      // Later words and literals pass as they are.
      {"True", "true", "true"},
      {"let", "let", "let"},
      {"await", "await", "await"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grpc_web::ClientMethod(c.rpc, false), c.property) << c.rpc;
    EXPECT_EQ(grpc_web::ClientMethod(c.rpc, true), c.function) << c.rpc;
  }
}

// Builds a set of schemas in which x/svc.proto reaches types in three ways: by direct import,
// through the public import in x/y/dep.proto, and from its own file. Each schema stands after the
// ones it imports. x/svc.proto must stay last, because the tests take it as the schema under test
// and one of them appends to the last entry. The package deep.pkg.v1 differs from the path
// deep/pkg/types on purpose of the checks below, which tell a name built from the path from one
// built from the package.
SchemaFiles ImportingFiles() {
  return {
      {"google/protobuf/empty.proto",
       "syntax = \"proto3\";\npackage google.protobuf;\nmessage Empty {}\n"},
      {"google/protobuf/timestamp.proto",
       "syntax = \"proto3\";\npackage google.protobuf;\n"
       "message Timestamp {}\n"},
      {"deep/pkg/types.proto",
       "syntax = \"proto3\";\npackage deep.pkg.v1;\n"
       "message Outer { message Inner { message Deeper {} } }\n"
       "message T {}\n"},
      {"x/y/dep.proto",
       "syntax = \"proto3\";\npackage x.y;\n"
       "import public \"deep/pkg/types.proto\";\nmessage D {}\n"},
      {"x/svc.proto", R"(syntax = "proto3";
package x;
import "google/protobuf/timestamp.proto";
import "x/y/dep.proto";
import "google/protobuf/empty.proto";
message Own { google.protobuf.Timestamp t = 1; message In {} }
service S {
  rpc A(deep.pkg.v1.Outer.Inner.Deeper) returns (google.protobuf.Empty);
  rpc B(x.y.D) returns (Own.In);
}
)"},
  };
}

// Methods mention Empty before D, but x/svc.proto imports x/y/dep.proto before empty.proto. The
// expected list therefore shows that the order follows the import statements and not the first
// use.
TEST(GrpcWebNamesTest, ImportedFilesAreUsedDirectImportsInOrder) {
  const Schema s(ImportingFiles());
  std::vector<std::string> names;
  for (const pb::FileDescriptor* f : grpc_web::ImportedFiles(*s.fd())) {
    names.push_back(f->name());
  }
  // Its own module first; the timestamp only a field uses is left out, and
  // deep/pkg/types.proto, which comes in through x/y/dep.proto's public
  // import, is named but never imported.
  EXPECT_EQ(names, (std::vector<std::string>{"x/svc.proto", "x/y/dep.proto",
                                             "google/protobuf/empty.proto"}));
  // Method A covers the longest reference: the binding comes from the file path
  // deep/pkg/types.proto, and the package deep.pkg.v1 is cut from the full name, which leaves
  // Outer.Inner.Deeper with its nesting intact.
  const pb::MethodDescriptor& a = *s.fd()->service(0)->method(0);
  EXPECT_EQ(grpc_web::MessageRef(*a.input_type()),
            "deep_pkg_types_pb.Outer.Inner.Deeper");
  EXPECT_EQ(grpc_web::MessageRef(*a.output_type()),
            "google_protobuf_empty_pb.Empty");
  // A nested type of the schema's own file is still reached through that file's module binding, as
  // the service module is separate from the message module.
  EXPECT_EQ(grpc_web::MessageRef(*s.fd()->service(0)->method(1)->output_type()),
            "x_svc_pb.Own.In");
}

// Both writers must stop after the same header when a schema has no service, whether or not it has
// messages or a package.
TEST(GrpcWebServiceTest, FileWithoutServicesIsTheHeaderAlone) {
  // Holds a message, to show that messages alone bring in no import of the message module.
  const Schema no_package(SchemaFiles{
      {"a/b.proto",
       "syntax = \"proto2\";\nmessage M { optional int32 x = 1; }\n"}});
  // With no package the label stays and its value is empty, which leaves a space at the end of the
  // first line; the comparison depends on that space.
  EXPECT_EQ(EmitGrpcWebService(*no_package.fd()),
            "// package: \n// file: a/b.proto\n\n");
  EXPECT_EQ(EmitGrpcWebServiceDecl(*no_package.fd()),
            "// package: \n// file: a/b.proto\n\n");
  // The opposite case: a package is set, but the schema declares nothing at all.
  const Schema with_package(
      SchemaFiles{{"c.proto", "syntax = \"proto3\";\npackage p.q;\n"}});
  EXPECT_EQ(EmitGrpcWebService(*with_package.fd()),
            "// package: p.q\n// file: c.proto\n\n");
}

// Every kind of method, and a service without any.
constexpr char kSchema[] = R"(syntax = "proto3";
package foo.bar;
message Req { string x = 1; }
message Res { string y = 1; }
service Svc {
  rpc Unary(Req) returns (Res);
  rpc SStream(Req) returns (stream Res);
  rpc CStream(stream Req) returns (Res);
  rpc Bidi(stream Req) returns (stream Res);
}
service Idle {}
)";

// Compares the whole JavaScript module, so order, blank lines and indentation are part of the
// check. Any change to a template in that writer has to be repeated in the expected text.
TEST(GrpcWebServiceTest, EveryMethodKind) {
  const Schema s(SchemaFiles{{"c.proto", kSchema}});
  // Each service is written in full, descriptor and client, before the next one starts, unlike the
  // declarations, which group all descriptors first. The four methods differ in how the call
  // begins: unary and server-streaming calls send their request at once, the client stream starts
  // on its first write, and the bidirectional stream starts before it is returned. Idle shows that
  // a service without methods still gets its descriptor, client and exports.
  EXPECT_EQ(EmitGrpcWebService(*s.fd()), R"(// package: foo.bar
// file: c.proto

var c_pb = require("./c_pb");
var grpc = require("@improbable-eng/grpc-web").grpc;

var Svc = (function () {
  function Svc() {}
  Svc.serviceName = "foo.bar.Svc";
  return Svc;
}());

Svc.Unary = {
  methodName: "Unary",
  service: Svc,
  requestStream: false,
  responseStream: false,
  requestType: c_pb.Req,
  responseType: c_pb.Res
};

Svc.SStream = {
  methodName: "SStream",
  service: Svc,
  requestStream: false,
  responseStream: true,
  requestType: c_pb.Req,
  responseType: c_pb.Res
};

Svc.CStream = {
  methodName: "CStream",
  service: Svc,
  requestStream: true,
  responseStream: false,
  requestType: c_pb.Req,
  responseType: c_pb.Res
};

Svc.Bidi = {
  methodName: "Bidi",
  service: Svc,
  requestStream: true,
  responseStream: true,
  requestType: c_pb.Req,
  responseType: c_pb.Res
};

exports.Svc = Svc;

function SvcClient(serviceHost, options) {
  this.serviceHost = serviceHost;
  this.options = options || {};
}

SvcClient.prototype.unary = function unary(requestMessage, metadata, callback) {
  if (arguments.length === 2) {
    callback = arguments[1];
  }
  var client = grpc.unary(Svc.Unary, {
    request: requestMessage,
    host: this.serviceHost,
    metadata: metadata,
    transport: this.options.transport,
    debug: this.options.debug,
    onEnd: function (response) {
      if (callback) {
        if (response.status !== grpc.Code.OK) {
          var err = new Error(response.statusMessage);
          err.code = response.status;
          err.metadata = response.trailers;
          callback(err, null);
        } else {
          callback(null, response.message);
        }
      }
    }
  });
  return {
    cancel: function () {
      callback = null;
      client.close();
    }
  };
};

SvcClient.prototype.sStream = function sStream(requestMessage, metadata) {
  var listeners = {
    data: [],
    end: [],
    status: []
  };
  var client = grpc.invoke(Svc.SStream, {
    request: requestMessage,
    host: this.serviceHost,
    metadata: metadata,
    transport: this.options.transport,
    debug: this.options.debug,
    onMessage: function (responseMessage) {
      listeners.data.forEach(function (handler) {
        handler(responseMessage);
      });
    },
    onEnd: function (status, statusMessage, trailers) {
      listeners.status.forEach(function (handler) {
        handler({ code: status, details: statusMessage, metadata: trailers });
      });
      listeners.end.forEach(function (handler) {
        handler({ code: status, details: statusMessage, metadata: trailers });
      });
      listeners = null;
    }
  });
  return {
    on: function (type, handler) {
      listeners[type].push(handler);
      return this;
    },
    cancel: function () {
      listeners = null;
      client.close();
    }
  };
};

SvcClient.prototype.cStream = function cStream(metadata) {
  var listeners = {
    end: [],
    status: []
  };
  var client = grpc.client(Svc.CStream, {
    host: this.serviceHost,
    metadata: metadata,
    transport: this.options.transport
  });
  client.onEnd(function (status, statusMessage, trailers) {
    listeners.status.forEach(function (handler) {
      handler({ code: status, details: statusMessage, metadata: trailers });
    });
    listeners.end.forEach(function (handler) {
      handler({ code: status, details: statusMessage, metadata: trailers });
    });
    listeners = null;
  });
  return {
    on: function (type, handler) {
      listeners[type].push(handler);
      return this;
    },
    write: function (requestMessage) {
      if (!client.started) {
        client.start(metadata);
      }
      client.send(requestMessage);
      return this;
    },
    end: function () {
      client.finishSend();
    },
    cancel: function () {
      listeners = null;
      client.close();
    }
  };
};

SvcClient.prototype.bidi = function bidi(metadata) {
  var listeners = {
    data: [],
    end: [],
    status: []
  };
  var client = grpc.client(Svc.Bidi, {
    host: this.serviceHost,
    metadata: metadata,
    transport: this.options.transport
  });
  client.onEnd(function (status, statusMessage, trailers) {
    listeners.status.forEach(function (handler) {
      handler({ code: status, details: statusMessage, metadata: trailers });
    });
    listeners.end.forEach(function (handler) {
      handler({ code: status, details: statusMessage, metadata: trailers });
    });
    listeners = null;
  });
  client.onMessage(function (message) {
    listeners.data.forEach(function (handler) {
      handler(message);
    })
  });
  client.start(metadata);
  return {
    on: function (type, handler) {
      listeners[type].push(handler);
      return this;
    },
    write: function (requestMessage) {
      client.send(requestMessage);
      return this;
    },
    end: function () {
      client.finishSend();
    },
    cancel: function () {
      listeners = null;
      client.close();
    }
  };
};

exports.SvcClient = SvcClient;

var Idle = (function () {
  function Idle() {}
  Idle.serviceName = "foo.bar.Idle";
  return Idle;
}());

exports.Idle = Idle;

function IdleClient(serviceHost, options) {
  this.serviceHost = serviceHost;
  this.options = options || {};
}

exports.IdleClient = IdleClient;

)");
}

// Uses the same schema as the JavaScript test, so the two expected texts can be read against each
// other: each member declared here should have its counterpart there.
TEST(GrpcWebServiceDeclTest, EveryMethodKind) {
  const Schema s(SchemaFiles{{"c.proto", kSchema}});
  // The shared types appear once, between the last descriptor class and the first client, though
  // the schema has two services. Idle has no method types, and its two classes close straight
  // after their fixed members, which covers the empty method loops. RequestStream has no 'data'
  // overload, just as the JavaScript client stream keeps no data listeners.
  EXPECT_EQ(EmitGrpcWebServiceDecl(*s.fd()), R"(// package: foo.bar
// file: c.proto

import * as c_pb from "./c_pb";
import {grpc} from "@improbable-eng/grpc-web";

type SvcUnary = {
  readonly methodName: string;
  readonly service: typeof Svc;
  readonly requestStream: false;
  readonly responseStream: false;
  readonly requestType: typeof c_pb.Req;
  readonly responseType: typeof c_pb.Res;
};

type SvcSStream = {
  readonly methodName: string;
  readonly service: typeof Svc;
  readonly requestStream: false;
  readonly responseStream: true;
  readonly requestType: typeof c_pb.Req;
  readonly responseType: typeof c_pb.Res;
};

type SvcCStream = {
  readonly methodName: string;
  readonly service: typeof Svc;
  readonly requestStream: true;
  readonly responseStream: false;
  readonly requestType: typeof c_pb.Req;
  readonly responseType: typeof c_pb.Res;
};

type SvcBidi = {
  readonly methodName: string;
  readonly service: typeof Svc;
  readonly requestStream: true;
  readonly responseStream: true;
  readonly requestType: typeof c_pb.Req;
  readonly responseType: typeof c_pb.Res;
};

export class Svc {
  static readonly serviceName: string;
  static readonly Unary: SvcUnary;
  static readonly SStream: SvcSStream;
  static readonly CStream: SvcCStream;
  static readonly Bidi: SvcBidi;
}

export class Idle {
  static readonly serviceName: string;
}

export type ServiceError = { message: string, code: number; metadata: grpc.Metadata }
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

export class SvcClient {
  readonly serviceHost: string;

  constructor(serviceHost: string, options?: grpc.RpcOptions);
  unary(
    requestMessage: c_pb.Req,
    metadata: grpc.Metadata,
    callback: (error: ServiceError|null, responseMessage: c_pb.Res|null) => void
  ): UnaryResponse;
  unary(
    requestMessage: c_pb.Req,
    callback: (error: ServiceError|null, responseMessage: c_pb.Res|null) => void
  ): UnaryResponse;
  sStream(requestMessage: c_pb.Req, metadata?: grpc.Metadata): ResponseStream<c_pb.Res>;
  cStream(metadata?: grpc.Metadata): RequestStream<c_pb.Req>;
  bidi(metadata?: grpc.Metadata): BidirectionalStream<c_pb.Req, c_pb.Res>;
}

export class IdleClient {
  readonly serviceHost: string;

  constructor(serviceHost: string, options?: grpc.RpcOptions);
}

)");
}

// Covers what the single-file schema can't: types from other modules, and a service and a method
// whose names are reserved words. It searches for fragments, as the full layout is pinned by the
// tests above, and prints the whole output when one is missing.
TEST(GrpcWebServiceTest, ReferencesImportedAndReservedNames) {
  SchemaFiles files = ImportingFiles();
  // Appends at the top level of x/svc.proto, which works because that source is the last entry and
  // ends with its service closed. The service becomes the second one in the file.
  files.back().second += "service in { rpc Delete(Own) returns (Own); }\n";
  const Schema s(files);
  const std::string js = EmitGrpcWebService(*s.fd());
  // One unbroken fragment from the header to the blank line after the grpc import, so an extra
  // import between them, or a different order, would fail the check too.
  EXPECT_NE(
      js.find("// package: x\n// file: x/svc.proto\n\n"
              "var x_svc_pb = require(\"../x/svc_pb\");\n"
              "var x_y_dep_pb = require(\"../x/y/dep_pb\");\n"
              "var google_protobuf_empty_pb = "
              "require(\"google-protobuf/google/protobuf/empty_pb\");\n"
              "var grpc = require(\"@improbable-eng/grpc-web\").grpc;\n\n"),
      std::string::npos)
      << js;
  // The first method of S takes its request and response from two different modules, so a mix-up
  // of the two references would show here.
  EXPECT_NE(js.find("  requestType: deep_pkg_types_pb.Outer.Inner.Deeper,\n"
                    "  responseType: google_protobuf_empty_pb.Empty\n"),
            std::string::npos)
      << js;
  // The service's name is taken as it is, even a reserved word.
  EXPECT_NE(js.find("var in = (function () {\n  function in() {}\n"
                    "  in.serviceName = \"x.in\";\n"),
            std::string::npos)
      << js;
  // Shows both forms of the name in one statement: the property stays delete, while the function
  // expression is named pb_delete. The client is named inClient, from the service name and a fixed
  // suffix.
  EXPECT_NE(js.find("inClient.prototype.delete = function pb_delete("
                    "requestMessage, metadata, callback) {\n"),
            std::string::npos)
      << js;
  // Rendered from the same schema object, so the following checks can expect the same bindings and
  // paths as in the JavaScript.
  const std::string dts = EmitGrpcWebServiceDecl(*s.fd());
  // The aliases and quoted paths repeat those of the require calls above; only the import syntax
  // differs.
  EXPECT_NE(dts.find("import * as x_svc_pb from \"../x/svc_pb\";\n"
                     "import * as x_y_dep_pb from \"../x/y/dep_pb\";\n"
                     "import * as google_protobuf_empty_pb from "
                     "\"google-protobuf/google/protobuf/empty_pb\";\n"
                     "import {grpc} from \"@improbable-eng/grpc-web\";\n\n"),
            std::string::npos)
      << dts;
  // The method type joins both names as the schema spells them: "in" and "Delete" give inDelete,
  // with no letter lowered.
  EXPECT_NE(dts.find("type inDelete = {\n"), std::string::npos) << dts;
  // A class member may be called delete, so the declaration uses the property form without "pb_".
  // The parameter sits four spaces in: two from the client's indent and two from the template.
  EXPECT_NE(dts.find("  delete(\n    requestMessage: x_svc_pb.Own,\n"),
            std::string::npos)
      << dts;
  // The descriptor holds the message class itself, not an instance, which is why typeof stands
  // before the reference.
  EXPECT_NE(dts.find("  readonly requestType: typeof "
                     "deep_pkg_types_pb.Outer.Inner.Deeper;\n"),
            std::string::npos)
      << dts;
}

}  // namespace
}  // namespace quaven
