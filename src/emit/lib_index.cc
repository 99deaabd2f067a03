#include "emit/lib_index.h"

#include <google/protobuf/descriptor.h>

#include <map>
#include <set>
#include <utility>

#include "emit/js_text.h"
#include "plan/output_names.h"
#include "utils/fields.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

namespace pb = google::protobuf;

// Names index.js declares itself, and the global its functions use.
constexpr std::string_view kModuleNames[] = {
    "DialMyApp", "permissions", "grpc", "ws", "defTransport", "Promise"};

// `d` as the compiler's modules name it: its file, its name below the
// file's package, and the module the library imports it from; `own` is the
// library's schema.
MessageRef RefOf(const pb::Descriptor& d, const pb::FileDescriptor& own,
                 const std::string& own_module) {
  const pb::FileDescriptor& file = *d.file();
  const std::string& package = file.package();
  std::string name = d.full_name();
  if (!package.empty()) name.erase(0, package.size() + 1);
  std::string module =
      &file == &own ? own_module : names::ImportedMessageModule(file.name());
  return MessageRef{file.name(), std::move(name), std::move(module)};
}

MethodShape ShapeOf(const pb::MethodDescriptor& m) {
  if (m.client_streaming()) {
    return m.server_streaming() ? MethodShape::kBidirectional
                                : MethodShape::kClientStream;
  }
  return m.server_streaming() ? MethodShape::kServerStream
                              : MethodShape::kUnary;
}

// The plugin's client has one method per lower-camel name, so of two
// methods that share one, the later replaces the earlier and a call would
// reach the wrong method.
Error CheckClientNames(const pb::FileDescriptor& fd,
                       const pb::ServiceDescriptor& s) {
  std::map<std::string, const std::string*> by_stub;
  for (int i = 0; i < s.method_count(); ++i) {
    const std::string& name = s.method(i)->name();
    const std::string stub = js::LowerFirst(name);
    auto [it, added] = by_stub.emplace(stub, &name);
    if (!added) {
      return Error("schema " + QuoteIfNeeded(fd.name()) + ": service " +
                   s.name() + " has methods " + Quote(*it->second) + " and " +
                   Quote(name) + ", which the client both calls " +
                   Quote(stub));
    }
  }
  return Error();
}

// Hands out module bindings: a plain name keeps itself when it is free;
// otherwise '_' goes in front until the name is neither taken nor the
// plain name of any binding, so no later plain name is taken away.
class Bindings {
 public:
  explicit Bindings(std::multiset<std::string> plain)
      : plain_(std::move(plain)) {
    for (std::string_view n : kModuleNames) taken_.insert(std::string(n));
  }

  std::string Bind(const std::string& plain) {
    std::string name = plain;
    if (!Free(name)) {
      do {
        name.insert(name.begin(), '_');
      } while (!Free(name) || plain_.count(name) != 0);
    }
    taken_.insert(name);
    return name;
  }

 private:
  bool Free(const std::string& name) const {
    return js::IsIdentifierName(name) && !js::IsReservedWord(name) &&
           taken_.count(name) == 0;
  }

  std::multiset<std::string> plain_;
  std::set<std::string> taken_;
};

// Fills the bindings of every service and message; drops the messages
// named like a service.
void BindNames(LibIndex& index) {
  std::set<std::string> services;
  for (const LibService& s : index.services) services.insert(s.name);
  std::erase_if(index.messages, [&](const LibMessage& m) {
    return services.count(m.name) != 0;
  });

  std::multiset<std::string> plain;
  for (const LibService& s : index.services) {
    plain.insert(s.name);
    plain.insert("_" + s.name);
    plain.insert("_" + s.name + "Client");
  }
  for (const LibMessage& m : index.messages) plain.insert(m.name);

  // Services bind first, in output order, so that the names of a working
  // module stay what they always were.
  Bindings b(std::move(plain));
  for (LibService& s : index.services) {
    s.object = b.Bind("_" + s.name);
    s.client = b.Bind("_" + s.name + "Client");
    s.local = b.Bind(s.name);
  }
  for (LibMessage& m : index.messages) m.local = b.Bind(m.name);
}

}  // namespace

Result<LibIndex> LibIndexOf(const pb::FileDescriptor& fd,
                            std::string_view library,
                            const std::vector<std::string>& permissions,
                            std::string_view lib_dir,
                            std::string_view registry_dir) {
  Result<std::string> rel = path::Rel(lib_dir, registry_dir);
  if (!rel.ok()) return rel.err();
  LibIndex index;
  index.library = std::string(library);
  // The lower-cased PBname only names the library directory; the compiler
  // names its files after the schema as written.
  const std::string stem = names::SchemaStem(fd.name());
  index.message_module = names::OwnMessageModule(stem);
  index.service_module = names::OwnServiceModule(stem);
  index.registry = js::RelativeRequest(rel.value() + "/zdialapp.js");
  index.permissions = permissions;
  for (int i = 0; i < fd.message_type_count(); ++i) {
    index.messages.push_back(LibMessage{fd.message_type(i)->name(), ""});
  }
  // Byte order of service names; a later service of the same name replaces
  // the earlier one.
  std::map<std::string, LibService> services;
  for (int i = 0; i < fd.service_count(); ++i) {
    const pb::ServiceDescriptor& s = *fd.service(i);
    if (Error err = CheckClientNames(fd, s)) return err;
    LibService service;
    service.name = s.name();
    for (int j = 0; j < s.method_count(); ++j) {
      const pb::MethodDescriptor& m = *s.method(j);
      service.methods.push_back(
          LibMethod{m.name(), js::LowerFirst(m.name()), ShapeOf(m),
                    RefOf(*m.input_type(), fd, index.message_module),
                    RefOf(*m.output_type(), fd, index.message_module)});
    }
    services[service.name] = std::move(service);
  }
  for (auto& [key, service] : services) {
    index.services.push_back(std::move(service));
  }
  BindNames(index);
  return index;
}

namespace {

// Every string of a description once, in order of first use, each field
// then its number: the schema's path and modules recur in every method.
class StringTable {
 public:
  size_t Of(const std::string& s) {
    auto [it, added] = at_.emplace(s, order_.size());
    if (added) order_.push_back(&it->first);
    return it->second;
  }
  const std::vector<const std::string*>& order() const { return order_; }

 private:
  std::map<std::string, size_t> at_;
  std::vector<const std::string*> order_;
};

// Visits every string field of `lib` in one order, then every count.
template <class L, class S, class N>
bool Walk(L& lib, S&& str, N&& count) {
  for (auto* s : {&lib.library, &lib.message_module, &lib.service_module,
                  &lib.registry}) {
    if (!str(*s)) return false;
  }
  if (!count(lib.permissions)) return false;
  for (auto& p : lib.permissions) {
    if (!str(p)) return false;
  }
  if (!count(lib.services)) return false;
  for (auto& s : lib.services) {
    for (auto* f : {&s.name, &s.local, &s.object, &s.client}) {
      if (!str(*f)) return false;
    }
    if (!count(s.methods)) return false;
    for (auto& m : s.methods) {
      for (auto* f : {&m.name, &m.stub, &m.request.file, &m.request.name,
                      &m.request.module, &m.response.file, &m.response.name,
                      &m.response.module}) {
        if (!str(*f)) return false;
      }
    }
  }
  if (!count(lib.messages)) return false;
  for (auto& m : lib.messages) {
    if (!str(m.name) || !str(m.local)) return false;
  }
  return true;
}

}  // namespace

std::string EncodeLibIndex(const LibIndex& lib) {
  StringTable table;
  std::string body;
  Walk(
      lib,
      [&](const std::string& s) {
        PutNumField(body, static_cast<int64_t>(table.Of(s)));
        return true;
      },
      [&](const auto& list) {
        PutNumField(body, static_cast<int64_t>(list.size()));
        return true;
      });
  for (const LibService& s : lib.services) {
    for (const LibMethod& m : s.methods) {
      PutNumField(body, static_cast<int64_t>(m.shape));
    }
  }
  std::string out;
  PutNumField(out, static_cast<int64_t>(table.order().size()));
  for (const std::string* s : table.order()) PutField(out, *s);
  return out + body;
}

std::optional<LibIndex> DecodeLibIndex(std::string_view text) {
  FieldReader in(text);
  // No list is longer than the text has fields.
  const size_t most = text.size() / 2;
  std::optional<size_t> n = in.NextCount(most);
  if (!n) return std::nullopt;
  std::vector<std::string_view> strings(*n);
  for (std::string_view& s : strings) {
    std::optional<std::string_view> f = in.Next();
    if (!f) return std::nullopt;
    s = *f;
  }
  LibIndex lib;
  const bool read = Walk(
      lib,
      [&](std::string& s) {
        if (strings.empty()) return false;
        std::optional<size_t> i = in.NextCount(strings.size() - 1);
        if (i) s.assign(strings[*i]);
        return i.has_value();
      },
      [&](auto& list) {
        std::optional<size_t> size = in.NextCount(most);
        if (size) list.resize(*size);
        return size.has_value();
      });
  if (!read) return std::nullopt;
  for (LibService& s : lib.services) {
    for (LibMethod& m : s.methods) {
      std::optional<size_t> shape =
          in.NextCount(static_cast<size_t>(MethodShape::kBidirectional));
      if (!shape) return std::nullopt;
      m.shape = static_cast<MethodShape>(*shape);
    }
  }
  if (!in.AtEnd()) return std::nullopt;
  return lib;
}

}  // namespace quaven
