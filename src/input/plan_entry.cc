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

// The custom options set in a file, by the options message they extend
// and their field number: libprotobuf keeps each as an unknown field of
// the options it sets.
using OptionKeys = std::set<std::pair<std::string, int>>;

template <typename T>
void AddOptions(const T& options, OptionKeys* keys) {
  const pb::UnknownFieldSet& set = options.unknown_fields();
  for (int i = 0; i < set.field_count(); ++i) {
    keys->emplace(options.GetDescriptor()->full_name(), set.field(i).number());
  }
}

void AddOptions(const pb::EnumDescriptor& e, OptionKeys* keys) {
  AddOptions(e.options(), keys);
  for (int i = 0; i < e.value_count(); ++i) {
    AddOptions(e.value(i)->options(), keys);
  }
}

void AddOptions(const pb::Descriptor& m, OptionKeys* keys) {
  AddOptions(m.options(), keys);
  for (int i = 0; i < m.field_count(); ++i) {
    AddOptions(m.field(i)->options(), keys);
  }
  for (int i = 0; i < m.extension_count(); ++i) {
    AddOptions(m.extension(i)->options(), keys);
  }
  for (int i = 0; i < m.oneof_decl_count(); ++i) {
    AddOptions(m.oneof_decl(i)->options(), keys);
  }
  for (int i = 0; i < m.extension_range_count(); ++i) {
    AddOptions(*m.extension_range(i)->options_, keys);
  }
  for (int i = 0; i < m.enum_type_count(); ++i) {
    AddOptions(*m.enum_type(i), keys);
  }
  for (int i = 0; i < m.nested_type_count(); ++i) {
    AddOptions(*m.nested_type(i), keys);
  }
}

OptionKeys OptionsOf(const pb::FileDescriptor& f) {
  OptionKeys keys;
  AddOptions(f.options(), &keys);
  for (int i = 0; i < f.message_type_count(); ++i) {
    AddOptions(*f.message_type(i), &keys);
  }
  for (int i = 0; i < f.enum_type_count(); ++i) {
    AddOptions(*f.enum_type(i), &keys);
  }
  for (int i = 0; i < f.extension_count(); ++i) {
    AddOptions(f.extension(i)->options(), &keys);
  }
  for (int i = 0; i < f.service_count(); ++i) {
    AddOptions(f.service(i)->options(), &keys);
    for (int j = 0; j < f.service(i)->method_count(); ++j) {
      AddOptions(f.service(i)->method(j)->options(), &keys);
    }
  }
  return keys;
}

bool Serves(const pb::FieldDescriptor& ext, const OptionKeys& keys) {
  return keys.count({ext.containing_type()->full_name(), ext.number()}) != 0;
}

bool Serves(const pb::Descriptor& m, const OptionKeys& keys) {
  for (int i = 0; i < m.extension_count(); ++i) {
    if (Serves(*m.extension(i), keys)) return true;
  }
  for (int i = 0; i < m.nested_type_count(); ++i) {
    if (Serves(*m.nested_type(i), keys)) return true;
  }
  return false;
}

// Whether `f`, or a file it imports publicly, defines an option `keys`
// holds.
bool Serves(const pb::FileDescriptor& f, const OptionKeys& keys) {
  for (int i = 0; i < f.extension_count(); ++i) {
    if (Serves(*f.extension(i), keys)) return true;
  }
  for (int i = 0; i < f.message_type_count(); ++i) {
    if (Serves(*f.message_type(i), keys)) return true;
  }
  for (int i = 0; i < f.public_dependency_count(); ++i) {
    if (Serves(*f.public_dependency(i), keys)) return true;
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
// or options the file names, unless the file imports it publicly or it
// imports another publicly.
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
  // protoc tells neither a public import nor one that imports publicly.
  for (int i = 0; i < f.public_dependency_count(); ++i) {
    used.insert(f.public_dependency(i));
  }
  const OptionKeys options = OptionsOf(f);
  size_t unused = 0;
  for (int i = 0; i < f.dependency_count(); ++i) {
    const pb::FileDescriptor& dep = *f.dependency(i);
    if (dep.public_dependency_count() == 0 && !Used(dep, used) &&
        !Serves(dep, options)) {
      ++unused;
    }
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
