/*
 * Produces the text of index.d.ts in two steps: a protobuf file descriptor is reduced to a plain
 * record, and the record is rendered as TypeScript. Rendering needs no descriptor, so a record can
 * also be made by hand. The body is rendered before the imports, because writing a method's type
 * is what registers the message modules it uses; the imports are then placed ahead of the body.
 */
#include "index_decl_writer.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "index_tpl.h"
#include "js_text.h"

namespace quaven {

namespace {

constexpr std::string_view kHeader =
    "// THIS FILE IS AUTO GENERATED, DON\"T EDIT IT DIRECTLY.\n";

// The schemas whose classes the compiler takes from google-protobuf
// instead of compiling them into the library.
constexpr std::array<std::string_view, 12> kWellKnown = {
    "google/protobuf/any.proto",         "google/protobuf/api.proto",
    "google/protobuf/compiler/plugin.proto",
    "google/protobuf/descriptor.proto",  "google/protobuf/duration.proto",
    "google/protobuf/empty.proto",       "google/protobuf/field_mask.proto",
    "google/protobuf/source_context.proto",
    "google/protobuf/struct.proto",      "google/protobuf/timestamp.proto",
    "google/protobuf/type.proto",        "google/protobuf/wrappers.proto",
};

std::string WithoutProto(std::string_view file) {
  constexpr std::string_view kExt = ".proto";
  if (file.ends_with(kExt)) file.remove_suffix(kExt.size());
  return std::string(file);
}

// Cuts the package and the dot after it from the full name: a.b.Outer.Inner in package a.b loses
// four characters and becomes Outer.Inner. Without a package nothing may be cut, or the name would
// lose its first letter.
DeclMessage MessageOf(const google::protobuf::Descriptor& d,
                      const google::protobuf::FileDescriptor& own) {
  const std::string& pkg = d.file()->package();
  std::string name = d.full_name();
  if (!pkg.empty()) name.erase(0, pkg.size() + 1);
  // Files are compared by address, so `own` must be the descriptor from the same pool as the
  // message.
  return DeclMessage{d.file()->name(), name, d.file() == &own};
}

// Namespace bindings for the message modules, numbered in order of first
// use. Schema names never hold "$", so these never meet an export.
class Modules {
 public:
  explicit Modules(const std::string& stem) : stem_(stem) {}

  // Gives a new module the next free number, taken from the length of order_ before the push, so
  // the first one is $pb0. Messages of the same module share one binding.
  std::string Type(const DeclMessage& m) {
    const std::string module = MessageModule(m, stem_);
    auto it = names_.find(module);
    if (it == names_.end()) {
      it = names_.emplace(module, "$pb" + std::to_string(order_.size()))
               .first;
      order_.push_back(module);
    }
    return it->second + "." + m.name;
  }

  std::string Imports() const {
    std::string out;
    for (const std::string& module : order_) {
      out += "import type * as " + names_.at(module) + " from \"" +
             js::EscapeString(module, '"') + "\";\n";
    }
    return out;
  }

 private:
  // A reference, so the string passed to the constructor must outlive this object.
  const std::string& stem_;
  std::map<std::string, std::string> names_;
  // Keeps the order of first use, which the map loses by sorting on the module path.
  std::vector<std::string> order_;
};

// What each shape's promise settles with, from what index.js does.
constexpr std::string_view kUnaryDoc =
    "  /** Resolves with the response; rejects with the stub's ServiceError. "
    "*/\n";
constexpr std::string_view kServerDoc =
    "  /** Hands each response to `callback`; resolves with the final Status, "
    "or rejects with it when its code is not 0. */\n";
constexpr std::string_view kClientDoc =
    "  /** Sends no request; resolves with the final Status, or rejects with "
    "it when its code is not 0. */\n";
constexpr std::string_view kBidiDoc =
    "  /** Starts the call over the WebSocket transport and resolves to its "
    "stream; hands each response to `callback`. The stream reports the final "
    "Status on \"end\". */\n";

void AppendMethod(std::string& out, Modules& modules, const DeclService& s,
                  const DeclMethod& m) {
  // Only the types a shape names are imported: client streaming names none.
  auto callback = [&] {
    return "callback: (msg: " + modules.Type(m.response) + ") => void";
  };
  std::string_view doc;
  std::string type;
  if (m.client_stream && m.server_stream) {
    doc = kBidiDoc;
    // The stream type is derived from the stub method's return type, so it needs no name of its
    // own here.
    type = "(" + callback() + ") => Promise<ReturnType<$service." + s.name +
           "Client[\"" + js::EscapeString(m.stub, '"') + "\"]>>";
  } else if (m.client_stream) {
    doc = kClientDoc;
    type = "() => Promise<$service.Status>";
  } else if (m.server_stream) {
    doc = kServerDoc;
    // Resolved in a separate statement, here and in the unary branch, because C++ doesn't fix the
    // order in which the operands of + are evaluated. Inside one expression the response might
    // take the lower $pb number.
    const std::string req = modules.Type(m.request);
    type = "(req: " + req + ", " + callback() + ") => Promise<$service.Status>";
  } else {
    doc = kUnaryDoc;
    const std::string req = modules.Type(m.request);
    type = "(req: " + req + ") => Promise<" + modules.Type(m.response) + ">";
  }
  out += doc;
  out += "  readonly " + m.name + ": " + type + ";\n";
}

}  // namespace

// The `own` flag is tested first, and then the schema's path plays no part: api/Chat.proto with
// the stem Chat gives ./Chat_pb.js. An imported schema keeps its directories.
std::string MessageModule(const DeclMessage& m, const std::string& stem) {
  if (m.own) return "./" + stem + "_pb.js";
  if (std::find(kWellKnown.begin(), kWellKnown.end(), m.file) !=
      kWellKnown.end()) {
    return "google-protobuf/" + WithoutProto(m.file) + "_pb";
  }
  return "./" + WithoutProto(m.file) + "_pb.js";
}

LibIndexDecl MakeLibIndexDecl(const google::protobuf::FileDescriptor& fd) {
  LibIndexDecl decl;
  decl.stem = OutputStem(fd.name());
  // Takes top-level messages only. A nested one is reached through its outer class, as in
  // Outer.Inner.
  for (int i = 0; i < fd.message_type_count(); ++i) {
    decl.messages.push_back(fd.message_type(i)->name());
  }
  // index.js keeps the last service of a name and orders them by bytes.
  std::map<std::string, DeclService> services;
  for (int i = 0; i < fd.service_count(); ++i) {
    const google::protobuf::ServiceDescriptor& s = *fd.service(i);
    DeclService ds{s.name(), {}};
    for (int j = 0; j < s.method_count(); ++j) {
      const google::protobuf::MethodDescriptor& m = *s.method(j);
      ds.methods.push_back(DeclMethod{
          m.name(), ToLower(m.name()), m.client_streaming(),
          m.server_streaming(), MessageOf(*m.input_type(), fd),
          MessageOf(*m.output_type(), fd)});
    }
    // Plain assignment lets a later service replace an earlier one of the same name; emplace would
    // keep the first.
    services[s.name()] = std::move(ds);
  }
  for (auto& [name, s] : services) decl.services.push_back(std::move(s));
  return decl;
}

std::string RenderLibIndexDecl(const LibIndexDecl& decl) {
  Modules modules(decl.stem);
  std::string body;
  for (const DeclService& s : decl.services) {
    body += "\nexport declare const " + s.name + ": {\n";
    for (const DeclMethod& m : s.methods) AppendMethod(body, modules, s, m);
    body += "};\n";
  }
  if (!decl.messages.empty()) {
    std::string all;
    for (const std::string& m : decl.messages) {
      all += (all.empty() ? "" : ", ") + m;
    }
    body += "\nexport { " + all + " } from \"./" +
            js::EscapeString(decl.stem, '"') + "_pb.js\";\n";
  }

  std::string out(kHeader);
  // The stub file is a module only when the schema has services.
  if (!decl.services.empty()) {
    out += "import type * as $service from \"./" +
           js::EscapeString(decl.stem, '"') + "_pb_service.js\";\n";
  }
  out += modules.Imports();
  out += body;
  // TypeScript treats a file with no import or export as a global script, so an empty export keeps
  // this one a module. Message imports arise only from service methods, so testing these two lists
  // is enough.
  if (decl.services.empty() && decl.messages.empty()) out += "\nexport {};\n";
  return out;
}

}  // namespace quaven
