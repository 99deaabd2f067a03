/*
 * Renders the JavaScript module for one schema's services: a header, the requires, then for each
 * service a descriptor object and a client constructor with one prototype method per rpc. A
 * Printer fills the $name$ slots of fixed templates from a map of variables. The requires and the
 * message references take their names from the same alias function, so the two agree for a given
 * schema.
 */
#include "emit/grpc_web_service.h"

#include <google/protobuf/descriptor.h>

#include <set>

#include "emit/js_text.h"
#include "emit/printer.h"
#include "plan/output_names.h"

namespace quaven {

namespace pb = google::protobuf;

namespace grpc_web {

namespace {

// Where a schema's message module lies, without ".js": the name with its
// trailing ".proto" turned into "_pb", or as it is without one.
std::string ModulePath(std::string_view schema) {
  if (!schema.ends_with(".proto")) return std::string(schema);
  schema.remove_suffix(6);
  return std::string(schema) + "_pb";
}


}  // namespace

// The variable that holds a schema's module. The first ".proto" in the name is dropped, wherever
// it stands, then slashes, dots and hyphens become underscores: common/my-user.proto gives
// common_my_user_pb.
std::string ModuleAlias(std::string_view schema) {
  std::string alias(schema);
  if (const size_t ext = alias.find(".proto"); ext != std::string::npos) {
    alias.erase(ext, 6);
  }
  for (char& c : alias) {
    if (c == '/' || c == '.' || c == '-') c = '_';
  }
  return alias + "_pb";
}

// Climbs one directory for each slash in `from`, then goes down to `to`: from a/b/c.proto,
// common/user.proto is ../../common/user_pb. Without a slash the prefix is ./, since require would
// take a bare name for a package.
std::string ModuleRequest(std::string_view from, std::string_view to) {
  if (names::IsWellKnownSchema(to)) return "google-protobuf/" + ModulePath(to);
  std::string up;
  for (char c : from) {
    if (c == '/') up += "../";
  }
  if (up.empty()) up = "./";
  return up + ModulePath(to);
}

// The schema itself comes first even when no method uses its types; the direct imports that hold a
// request or response type follow in import order.
std::vector<const pb::FileDescriptor*> ImportedFiles(
    const pb::FileDescriptor& file) {
  // Ordered by pointer, so it serves for lookup alone; iterating it could change the output order
  // between runs.
  std::set<const pb::FileDescriptor*> used;
  for (int i = 0; i < file.service_count(); ++i) {
    const pb::ServiceDescriptor& service = *file.service(i);
    for (int j = 0; j < service.method_count(); ++j) {
      used.insert(service.method(j)->input_type()->file());
      used.insert(service.method(j)->output_type()->file());
    }
  }
  std::vector<const pb::FileDescriptor*> out = {&file};
  for (int i = 0; i < file.dependency_count(); ++i) {
    const pb::FileDescriptor* dep = file.dependency(i);
    if (used.contains(dep)) out.push_back(dep);
  }
  return out;
}

// Cuts the package and its dot but keeps enclosing messages: chat.v1.Room.Member in
// chat/room.proto becomes chat_room_pb.Room.Member.
std::string MessageRef(const pb::Descriptor& message) {
  const std::string& package = message.file()->package();
  std::string_view name = message.full_name();
  if (!package.empty()) name.remove_prefix(package.size() + 1);
  return ModuleAlias(message.file()->name()) + "." + std::string(name);
}

// Lowers just an ASCII capital at the front, so SendAll becomes sendAll. A reserved word can stand
// after a dot but can't name a function, so Delete gives the property delete and the function
// pb_delete.
std::string ClientMethod(std::string_view rpc, bool as_function) {
  std::string name(rpc);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] += 'a' - 'A';
  if (as_function && js::IsOldReservedWord(name)) return "pb_" + name;
  return name;
}

}  // namespace grpc_web

namespace {

// One map serves all the prints: the service entries stay while the method entries are overwritten
// on each turn. Request and response types are written as expressions, not strings, so they are
// evaluated when the module loads and their aliases must be bound by then.
void PrintDescriptor(Printer& p, const pb::ServiceDescriptor& service) {
  Printer::Vars vars = {{"service", service.name()},
                        {"full_name", service.full_name()}};
  p.Print(
      "var $service$ = (function () {\n"
      "  function $service$() {}\n"
      "  $service$.serviceName = \"$full_name$\";\n"
      "  return $service$;\n"
      "}());\n"
      "\n",
      vars);
  for (int i = 0; i < service.method_count(); ++i) {
    const pb::MethodDescriptor& m = *service.method(i);
    vars["method"] = m.name();
    vars["request_stream"] = m.client_streaming() ? "true" : "false";
    vars["response_stream"] = m.server_streaming() ? "true" : "false";
    vars["request"] = grpc_web::MessageRef(*m.input_type());
    vars["response"] = grpc_web::MessageRef(*m.output_type());
    p.Print(
        "$service$.$method$ = {\n"
        "  methodName: \"$method$\",\n"
        "  service: $service$,\n"
        "  requestStream: $request_stream$,\n"
        "  responseStream: $response_stream$,\n"
        "  requestType: $request$,\n"
        "  responseType: $response$\n"
        "};\n"
        "\n",
        vars);
  }
  p.Print("exports.$service$ = $service$;\n\n", vars);
}

// With exactly two arguments the second is taken as the callback. Cancel clears the callback
// before closing, so an onEnd that still arrives calls nobody. The line break that opens the
// literal puts a blank line before the method.
constexpr std::string_view kUnary = R"(
$client$.prototype.$property$ = function $function$(requestMessage, metadata, callback) {
  if (arguments.length === 2) {
    callback = arguments[1];
  }
  var client = grpc.unary($service$.$method$, {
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
)";

// At the end the status handlers run before the end handlers, with the same object. Both the end
// and cancel set listeners to null, so handlers have to be registered before either.
constexpr std::string_view kServerStream = R"(
$client$.prototype.$property$ = function $function$(requestMessage, metadata) {
  var listeners = {
    data: [],
    end: [],
    status: []
  };
  var client = grpc.invoke($service$.$method$, {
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
)";

// The call starts at the first write, which checks client.started so that later writes only send.
// No onMessage handler is attached, and listeners holds just end and status.
constexpr std::string_view kClientStream = R"(
$client$.prototype.$property$ = function $function$(metadata) {
  var listeners = {
    end: [],
    status: []
  };
  var client = grpc.client($service$.$method$, {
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
)";

// Starts at once, unlike the client stream, so write needs no started check. The start comes after
// onEnd and onMessage are attached, so that no event precedes its handler.
constexpr std::string_view kBidiStream = R"(
$client$.prototype.$property$ = function $function$(metadata) {
  var listeners = {
    data: [],
    end: [],
    status: []
  };
  var client = grpc.client($service$.$method$, {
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
)";

void PrintClient(Printer& p, const pb::ServiceDescriptor& service) {
  Printer::Vars vars = {{"service", service.name()},
                        {"client", service.name() + "Client"}};
  p.Print(
      "function $client$(serviceHost, options) {\n"
      "  this.serviceHost = serviceHost;\n"
      "  this.options = options || {};\n"
      "}\n",
      vars);
  for (int i = 0; i < service.method_count(); ++i) {
    const pb::MethodDescriptor& m = *service.method(i);
    // $method$ selects the descriptor entry and must keep the rpc's own spelling; only the
    // property and the function take the lowered form.
    vars["method"] = m.name();
    vars["property"] = grpc_web::ClientMethod(m.name(), false);
    vars["function"] = grpc_web::ClientMethod(m.name(), true);
    // The two streaming flags pick one of four templates; client streaming alone, for example,
    // gives kClientStream.
    const std::string_view body =
        m.client_streaming()
            ? (m.server_streaming() ? kBidiStream : kClientStream)
            : (m.server_streaming() ? kServerStream : kUnary);
    p.Print(body, vars);
  }
  p.Print("\nexports.$client$ = $client$;\n\n", vars);
}

}  // namespace

std::string EmitGrpcWebService(const pb::FileDescriptor& file) {
  Printer p;
  p.Print("// package: $package$\n// file: $file$\n\n",
          {{"package", file.package()}, {"file", file.name()}});
  // A schema without services yields the header comment alone, with no requires.
  if (file.service_count() == 0) return p.str();
  for (const pb::FileDescriptor* f : grpc_web::ImportedFiles(file)) {
    p.Print("var $alias$ = require(\"$request$\");\n",
            {{"alias", grpc_web::ModuleAlias(f->name())},
             {"request", grpc_web::ModuleRequest(file.name(), f->name())}});
  }
  p.Print("var grpc = require(\"@improbable-eng/grpc-web\").grpc;\n\n");
  for (int i = 0; i < file.service_count(); ++i) {
    PrintDescriptor(p, *file.service(i));
    PrintClient(p, *file.service(i));
  }
  return p.str();
}

}  // namespace quaven
