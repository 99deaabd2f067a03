#include "input/plan_entry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <set>

namespace quaven {

namespace pb = google::protobuf;

namespace {

using Files = std::set<const pb::FileDescriptor*>;

void AddUses(const pb::FieldDescriptor& f, Files* used) {
  if (f.message_type() != nullptr) used->insert(f.message_type()->file());
  if (f.enum_type() != nullptr) used->insert(f.enum_type()->file());
  if (f.is_extension()) used->insert(f.containing_type()->file());
}

void AddUses(const pb::Descriptor& m, Files* used) {
  for (int i = 0; i < m.field_count(); ++i) AddUses(*m.field(i), used);
  for (int i = 0; i < m.extension_count(); ++i) AddUses(*m.extension(i), used);
  for (int i = 0; i < m.nested_type_count(); ++i) {
    AddUses(*m.nested_type(i), used);
  }
}

bool DefinesExtensions(const pb::Descriptor& m) {
  if (m.extension_count() > 0) return true;
  for (int i = 0; i < m.nested_type_count(); ++i) {
    if (DefinesExtensions(*m.nested_type(i))) return true;
  }
  return false;
}

// Whether `f` may be used by way of options: it (or a file it imports
// publicly) defines extensions, which custom options name.
bool MayHoldOptions(const pb::FileDescriptor& f) {
  if (f.extension_count() > 0) return true;
  for (int i = 0; i < f.message_type_count(); ++i) {
    if (DefinesExtensions(*f.message_type(i))) return true;
  }
  for (int i = 0; i < f.public_dependency_count(); ++i) {
    if (MayHoldOptions(*f.public_dependency(i))) return true;
  }
  return false;
}

// Whether `f` or a file it imports publicly, and on, is in `used`: a name
// reached through a public import counts for the import.
bool Used(const pb::FileDescriptor& f, const Files& used) {
  if (used.count(&f) != 0) return true;
  for (int i = 0; i < f.public_dependency_count(); ++i) {
    if (Used(*f.public_dependency(i), used)) return true;
  }
  return false;
}

// A custom option is kept as an unknown field of the options it sets.
template <typename T>
bool Custom(const T& d) {
  return !d.options().unknown_fields().empty();
}

bool UsesCustomOptions(const pb::EnumDescriptor& e) {
  if (Custom(e)) return true;
  for (int i = 0; i < e.value_count(); ++i) {
    if (Custom(*e.value(i))) return true;
  }
  return false;
}

bool UsesCustomOptions(const pb::Descriptor& m) {
  if (Custom(m)) return true;
  for (int i = 0; i < m.field_count(); ++i) {
    if (Custom(*m.field(i))) return true;
  }
  for (int i = 0; i < m.extension_count(); ++i) {
    if (Custom(*m.extension(i))) return true;
  }
  for (int i = 0; i < m.oneof_decl_count(); ++i) {
    if (Custom(*m.oneof_decl(i))) return true;
  }
  for (int i = 0; i < m.extension_range_count(); ++i) {
    if (!m.extension_range(i)->options_->unknown_fields().empty()) return true;
  }
  for (int i = 0; i < m.enum_type_count(); ++i) {
    if (UsesCustomOptions(*m.enum_type(i))) return true;
  }
  for (int i = 0; i < m.nested_type_count(); ++i) {
    if (UsesCustomOptions(*m.nested_type(i))) return true;
  }
  return false;
}

bool UsesCustomOptions(const pb::FileDescriptor& f) {
  if (Custom(f)) return true;
  for (int i = 0; i < f.message_type_count(); ++i) {
    if (UsesCustomOptions(*f.message_type(i))) return true;
  }
  for (int i = 0; i < f.enum_type_count(); ++i) {
    if (UsesCustomOptions(*f.enum_type(i))) return true;
  }
  for (int i = 0; i < f.extension_count(); ++i) {
    if (Custom(*f.extension(i))) return true;
  }
  for (int i = 0; i < f.service_count(); ++i) {
    if (Custom(*f.service(i))) return true;
    for (int j = 0; j < f.service(i)->method_count(); ++j) {
      if (Custom(*f.service(i)->method(j))) return true;
    }
  }
  return false;
}

bool HasProto3Optional(const pb::Descriptor& m) {
  for (int i = 0; i < m.field_count(); ++i) {
    // Its oneof is the synthetic one of a proto3 optional field.
    const pb::FieldDescriptor& f = *m.field(i);
    if (f.containing_oneof() != nullptr && f.real_containing_oneof() == nullptr) {
      return true;
    }
  }
  for (int i = 0; i < m.nested_type_count(); ++i) {
    if (HasProto3Optional(*m.nested_type(i))) return true;
  }
  return false;
}

}  // namespace

bool HasProto3Optional(const pb::FileDescriptor& f) {
  for (int i = 0; i < f.message_type_count(); ++i) {
    if (HasProto3Optional(*f.message_type(i))) return true;
  }
  return false;
}

// As protoc tells an unused import: a direct import none of whose types
// (its own or those it imports publicly) the file names. When the file
// sets custom options, an import that may serve one counts as used: the
// parse keeps no trace of which option named what.
size_t UnusedImports(const pb::FileDescriptor& f) {
  Files used;
  for (int i = 0; i < f.message_type_count(); ++i) {
    AddUses(*f.message_type(i), &used);
  }
  for (int i = 0; i < f.extension_count(); ++i) AddUses(*f.extension(i), &used);
  for (int i = 0; i < f.service_count(); ++i) {
    const pb::ServiceDescriptor& s = *f.service(i);
    for (int j = 0; j < s.method_count(); ++j) {
      used.insert(s.method(j)->input_type()->file());
      used.insert(s.method(j)->output_type()->file());
    }
  }
  // A weak import may be missing altogether; it is never told.
  for (int i = 0; i < f.weak_dependency_count(); ++i) {
    used.insert(f.weak_dependency(i));
  }
  const bool options = UsesCustomOptions(f);
  size_t unused = 0;
  for (int i = 0; i < f.dependency_count(); ++i) {
    const pb::FileDescriptor& dep = *f.dependency(i);
    if (!Used(dep, used) && !(options && MayHoldOptions(dep))) ++unused;
  }
  return unused;
}

PlanEntry PlanEntryOf(const ParsedSchema& schema,
                      const std::string& schema_path,
                      const std::string& lib_dir) {
  const google::protobuf::FileDescriptor& fd = schema.file();
  PlanEntry entry;
  entry.schema_path = schema_path;
  entry.lib_dir = lib_dir;
  for (const SchemaSource& src : schema.sources()) {
    PlanSchema& s = entry.files[src.name];
    s.path = src.path;
    s.found_in = src.found_in < 0 ? 0 : static_cast<size_t>(src.found_in);
    s.md5 = src.md5;
    const google::protobuf::FileDescriptor* f =
        fd.pool()->FindFileByName(src.name);
    if (f == nullptr) continue;
    for (int d = 0; d < f->dependency_count(); ++d) {
      s.imports.push_back(f->dependency(d)->name());
    }
    for (int d = 0; d < f->public_dependency_count(); ++d) {
      s.public_imports.push_back(f->public_dependency(d)->name());
    }
    s.unused_imports = UnusedImports(*f);
    s.proto3_optional = HasProto3Optional(*f);
  }
  return entry;
}

std::string PackageOf(const ParsedSchema& schema) {
  return schema.file().package();
}

}  // namespace quaven
