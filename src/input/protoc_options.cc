/*
 * Tells whether a schema or its imports set unverified_lazy, and where. Two separate passes do
 * this: FirstOptionProtocLacks walks the built descriptors to find the file, and OptionPlace
 * tokenizes a schema's text to find the line and column, which descriptors are not asked for here.
 * UnknownOptionMessage supplies the words to go with them.
 */
#include "input/protoc_options.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <set>

namespace quaven {

namespace pb = google::protobuf;

namespace {

// FieldOptions.unverified_lazy (libprotobuf 3.21) is the only option of
// libprotobuf's descriptor that protoc 3.12's lacks.
constexpr std::string_view kUnverifiedLazy = "unverified_lazy";

// Asks whether the option is present, not whether it is true, so `unverified_lazy = false` counts
// as well.
bool SetsLacked(const pb::FieldDescriptor& f) {
  return f.options().has_unverified_lazy();
}

bool SetsLacked(const pb::Descriptor& m) {
  for (int i = 0; i < m.field_count(); ++i) {
    if (SetsLacked(*m.field(i))) return true;
  }
  // Extensions declared inside a message are not among its fields and need a loop of their own.
  for (int i = 0; i < m.extension_count(); ++i) {
    if (SetsLacked(*m.extension(i))) return true;
  }
  for (int i = 0; i < m.nested_type_count(); ++i) {
    if (SetsLacked(*m.nested_type(i))) return true;
  }
  return false;
}

bool SetsLacked(const pb::FileDescriptor& file) {
  for (int i = 0; i < file.message_type_count(); ++i) {
    if (SetsLacked(*file.message_type(i))) return true;
  }
  for (int i = 0; i < file.extension_count(); ++i) {
    if (SetsLacked(*file.extension(i))) return true;
  }
  return false;
}

// Goes depth first and looks at a file only after its imports, so an import is reported ahead of
// its importer. If z imports c and then b, and both set the option, the answer is c. `seen` keeps
// a file reached by two paths from being walked twice; null for such a file is right, because a
// hit would already have ended the walk.
const pb::FileDescriptor* FirstSetting(
    const pb::FileDescriptor& file, std::set<const pb::FileDescriptor*>& seen) {
  if (!seen.insert(&file).second) return nullptr;
  for (int i = 0; i < file.dependency_count(); ++i) {
    if (const pb::FileDescriptor* f = FirstSetting(*file.dependency(i), seen)) {
      return f;
    }
  }
  return SetsLacked(file) ? &file : nullptr;
}

// The tokenizer must have a collector; this one drops the errors, so malformed text still yields
// what tokens it can.
class NoErrors : public pb::io::ErrorCollector {
 public:
  void AddError(int, pb::io::ColumnNumber, const std::string&) override {}
};

}  // namespace

std::optional<LackedOption> FirstOptionProtocLacks(
    const pb::FileDescriptor& entry) {
  std::set<const pb::FileDescriptor*> seen;
  const pb::FileDescriptor* file = FirstSetting(entry, seen);
  if (file == nullptr) return std::nullopt;
  // Both strings are copies, so the result can outlive the descriptors.
  return LackedOption{file->name(), std::string(kUnverifiedLazy)};
}

std::optional<std::pair<int, int>> OptionPlace(std::string_view text,
                                               std::string_view option) {
  pb::io::ArrayInputStream in(text.data(), static_cast<int>(text.size()));
  NoErrors errors;
  pb::io::Tokenizer tokens(&in, &errors);
  int depth = 0;  // inside [...]
  std::string previous;
  while (tokens.Next()) {
    const pb::io::Tokenizer::Token& t = tokens.current();
    if (t.text == "[") ++depth;
    // A stray "]" outside a list must not take the depth below zero, or the next "[" would not
    // count as opening one.
    if (t.text == "]" && depth > 0) --depth;
    // Requiring "[" or "," just before leaves out `(unverified_lazy)`, a custom option, whose name
    // follows "(". A field of that name is left out by the depth, and quoted text by its token
    // type.
    if (depth > 0 && t.type == pb::io::Tokenizer::TYPE_IDENTIFIER &&
        t.text == option && (previous == "[" || previous == ",")) {
      // `t` refers to the tokenizer's current token, which the Next() below replaces, so the place
      // is copied first.
      const int line = t.line;
      const int column = t.column;
      if (tokens.Next() && tokens.current().text == "=") {
        return std::pair{line, column};
      }
    }
    previous = tokens.current().text;
  }
  return std::nullopt;
}

std::string UnknownOptionMessage(std::string_view option) {
  return "Option \"" + std::string(option) +
         "\" unknown. Ensure that your proto definition file imports the "
         "proto which defines the option.";
}

}  // namespace quaven
