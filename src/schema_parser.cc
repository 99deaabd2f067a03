#include "schema_parser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include "builtin_schemas.h"
#include "utils/digest.h"
#include "utils/file.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace pb = google::protobuf;

namespace {

// The outcome of reading one file whole. `open_errno` is set when the open
// itself failed, which is the case where other places are tried.
struct FileText {
  std::string text;
  Error err;
  int open_errno = 0;
};

// Deeper nesting than this fails before the library sees the text: its
// parsers recurse once per level with no limit of their own (nested
// messages, aggregate option values), so a deep enough file would overflow
// the stack. Real schemas stay far below it.
constexpr int kMaxNesting = 100;

// Imports chained deeper than this fail for the same reason: the pool
// builds each import inside the build of its importer.
constexpr int kMaxImportDepth = 256;

// Where `text` first nests brackets of any kind deeper than kMaxNesting, as
// "NAME:LINE:COLUMN: ..." (1-based); none when it does not. Strings and
// comments are skipped; closing brackets never take the count below zero.
Error CheckNesting(const std::string& name, std::string_view text) {
  int depth = 0;
  int line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i < text.size() && !text.substr(i).starts_with("*/"); ++i) {
        if (text[i] == '\n') {
          ++line;
          line_start = i + 1;
        }
      }
      ++i;  // onto the '/'
    } else if (c == '"' || c == '\'') {
      // A string ends at its quote or, unterminated, at the line's end.
      while (i + 1 < text.size() && text[i + 1] != c && text[i + 1] != '\n') {
        if (text[i + 1] == '\\' && i + 2 < text.size() &&
            text[i + 2] != '\n') {
          ++i;
        }
        ++i;
      }
      if (i + 1 < text.size() && text[i + 1] == c) ++i;
    } else if (c == '{' || c == '[' || c == '(' || c == '<') {
      if (++depth > kMaxNesting) {
        return Error(name + ":" + std::to_string(line) + ":" +
                     std::to_string(i - line_start + 1) +
                     ": nested more than " + std::to_string(kMaxNesting) +
                     " levels deep");
      }
    } else if (c == '}' || c == ']' || c == ')' || c == '>') {
      if (depth > 0) --depth;
    }
  }
  return Error();
}

// Schemas are small, so each is read whole and its descriptor closed at
// once; a read failure (a directory, an I/O error) is then an error of its
// own instead of looking like an empty file to the tokenizer. Only regular
// files are read: a FIFO would block and a device might never end.
FileText ReadFile(const std::string& name) {
  FileText out;
  Result<int> fd = OpenRegular(name, &out.open_errno);
  if (!fd.ok()) {
    out.err = fd.err();
    return out;
  }
  char buf[16384];
  for (;;) {
    Result<size_t> n = ReadSome(fd.value(), buf, sizeof buf, name);
    if (!n.ok()) {
      out.err = n.err();
      out.text.clear();
      break;
    }
    if (n.value() == 0) break;
    out.text.append(buf, n.value());
  }
  close(fd.value());
  if (!out.err) out.err = CheckNesting(name, out.text);
  if (out.err) out.text.clear();
  return out;
}

// A stream over text it owns.
class OwnedTextStream : public pb::io::ZeroCopyInputStream {
 public:
  explicit OwnedTextStream(std::string text)
      : text_(std::move(text)),
        in_(text_.data(), static_cast<int>(text_.size())) {}

  bool Next(const void** data, int* size) override {
    return in_.Next(data, size);
  }
  void BackUp(int count) override { in_.BackUp(count); }
  bool Skip(int count) override { return in_.Skip(count); }
  int64_t ByteCount() const override { return in_.ByteCount(); }

 private:
  std::string text_;
  pb::io::ArrayInputStream in_;
};

// Why protoc would refuse `name` as an import, or empty when it would not.
// protoc resolves import names through its -I list and refuses absolute
// names and names with ".", ".." or empty segments; a backslash it takes
// as part of a file name and then writes a require() that doesn't parse.
std::string RefusedImport(const std::string& name) {
  const std::string quoted = "import " + Quote(name) + ": ";
  if (name.find('\\') != std::string::npos) {
    return quoted + "a backslash is not allowed in an import name";
  }
  if (path::IsAbs(name)) {
    return quoted +
           "an import name is relative to the schema's directory or the "
           "working directory, not absolute";
  }
  for (size_t at = 0;;) {
    size_t end = name.find('/', at);
    std::string_view seg = std::string_view(name).substr(
        at, end == std::string::npos ? std::string::npos : end - at);
    if (seg.empty() || seg == "." || seg == "..") {
      return quoted +
             "\".\" and \"..\" segments and empty ones (\"//\", a "
             "trailing \"/\") are not allowed in an import name";
    }
    if (end == std::string::npos) return "";
    at = end + 1;
  }
}

class SchemaSourceTree : public pb::compiler::SourceTree {
 public:
  SchemaSourceTree(std::string entry, std::string entry_dir)
      : entry_(std::move(entry)), entry_dir_(std::move(entry_dir)) {}

  // The entry by its path. An import as protoc resolves it with -I set to
  // the entry's directory and then ".": the name under the entry schema's
  // directory, then the name as written (from the working directory), then
  // the built-in well-known copy.
  pb::io::ZeroCopyInputStream* Open(const std::string& name) override {
    FileText got;
    SchemaSource source{name, "", 0, ""};
    if (name == entry_) {
      got = ReadFile(name);
      source.path = name;
    } else if (std::string why = RefusedImport(name); !why.empty()) {
      got.err = Error(std::move(why));
    } else {
      source.path = path::Join({entry_dir_, name});
      got = ReadFile(source.path);
      // protoc stops at a file it may not read, like at one it reads.
      if (got.open_errno != 0 && got.open_errno != EACCES) {
        FileText here = ReadFile(name);
        // Report the name as written unless it says less than "not found"
        // and the other place failed for another reason.
        if (here.open_errno != ENOENT || got.open_errno == ENOENT) {
          got = std::move(here);
          source.found_in = 1;
          Result<std::string> abs = path::Abs(name);
          source.path = abs.ok() ? abs.value() : name;
        }
        if (got.open_errno != 0) {
          if (std::optional<std::string_view> text = BuiltinSchemaText(name)) {
            sources_.push_back(
                SchemaSource{name, "", -1, MD5Hex(*text)});
            return new pb::io::ArrayInputStream(
                text->data(), static_cast<int>(text->size()));
          }
        }
      }
    }
    if (got.err) {
      last_error_ = got.err.text();
      failures_[name] = got.err.text();
      return nullptr;
    }
    source.md5 = MD5Hex(got.text);
    sources_.push_back(std::move(source));
    return new OwnedTextStream(std::move(got.text));
  }

  std::string GetLastErrorMessage() override { return last_error_; }

  const std::vector<SchemaSource>& sources() const { return sources_; }

  // Why `name` could not be opened, or null when it could.
  const std::string* Failure(const std::string& name) const {
    auto it = failures_.find(name);
    return it == failures_.end() ? nullptr : &it->second;
  }

 private:
  std::string entry_;
  std::string entry_dir_;
  std::string last_error_;
  std::map<std::string, std::string> failures_;
  std::vector<SchemaSource> sources_;
};

// Keeps only the first error, in the form the run reports.
class FirstErrorCollector : public pb::compiler::MultiFileErrorCollector {
 public:
  FirstErrorCollector(std::string entry, const SchemaSourceTree& tree)
      : entry_(std::move(entry)), tree_(tree) {}

  void AddError(const std::string& filename, int line, int column,
                const std::string& message) override {
    if (first_) return;
    const std::string* failure = tree_.Failure(filename);
    if (line < 0 && failure != nullptr && *failure == message) {
      if (filename == entry_) {
        // The schema itself: the file system's error names its path.
        first_ = Error(message);
      } else if (!unplaced_import_) {
        // The importing file reports this import next, at its statement.
        unplaced_import_ = Error(message);
      }
      return;
    }
    if (line < 0) {
      first_ = Error(filename + ": " + message);
      return;
    }
    first_ = Error(filename + ":" + std::to_string(line + 1) + ":" +
                   std::to_string(column + 1) + ": " +
                   ImportReason(message));
  }

  // The first error; falls back on an import failure that was never placed.
  Error Take() const {
    if (first_) return *first_;
    if (unplaced_import_) return *unplaced_import_;
    return Error(entry_ + ": cannot be parsed");
  }

 private:
  // libprotobuf's "not found or had errors" for an import that we failed to
  // open becomes the reason we failed.
  std::string ImportReason(const std::string& message) const {
    static constexpr std::string_view kHead = "Import \"";
    static constexpr std::string_view kTail = "\" was not found or had errors.";
    std::string_view m = message;
    if (m.size() < kHead.size() + kTail.size() || !m.starts_with(kHead) ||
        !m.ends_with(kTail)) {
      return message;
    }
    std::string name(m.substr(kHead.size(),
                              m.size() - kHead.size() - kTail.size()));
    const std::string* failure = tree_.Failure(name);
    return failure != nullptr ? *failure : message;
  }

  std::string entry_;
  const SchemaSourceTree& tree_;
  std::optional<Error> first_;
  std::optional<Error> unplaced_import_;
};

// Hands the parsed files on without their source code info: nothing here
// reads comments or spans, and copying them into the pool is a good part of
// the cost of building it. Error positions come from the parser's own
// table, so they are not affected. Also refuses files imported deeper than
// kMaxImportDepth: the pool asks for each import while building its
// importer, so a file's depth is one more than the deepest importer that
// named it so far.
class WithoutSourceInfo : public pb::DescriptorDatabase {
 public:
  explicit WithoutSourceInfo(pb::DescriptorDatabase* inner) : inner_(inner) {}

  bool FindFileByName(const std::string& name,
                      pb::FileDescriptorProto* output) override {
    auto it = depth_.find(name);
    const int depth = it == depth_.end() ? 0 : it->second;
    if (depth > kMaxImportDepth) {
      if (!too_deep_) {
        too_deep_ = Error("open " + name + ": imports nested more than " +
                          std::to_string(kMaxImportDepth) + " levels deep");
      }
      return false;
    }
    if (!inner_->FindFileByName(name, output)) return false;
    output->clear_source_code_info();
    for (const std::string& dep : output->dependency()) {
      int& d = depth_[dep];
      d = std::max(d, depth + 1);
    }
    return true;
  }

  // The refusal of a too deep import, which is the error to report.
  const std::optional<Error>& too_deep() const { return too_deep_; }
  bool FindFileContainingSymbol(const std::string& name,
                                pb::FileDescriptorProto* output) override {
    if (!inner_->FindFileContainingSymbol(name, output)) return false;
    output->clear_source_code_info();
    return true;
  }
  bool FindFileContainingExtension(const std::string& containing_type,
                                   int field_number,
                                   pb::FileDescriptorProto* output) override {
    if (!inner_->FindFileContainingExtension(containing_type, field_number,
                                             output)) {
      return false;
    }
    output->clear_source_code_info();
    return true;
  }

 private:
  pb::DescriptorDatabase* inner_;
  std::map<std::string, int> depth_;
  std::optional<Error> too_deep_;
};

}  // namespace

// What the compiler's Importer puts together, with the source code info
// left out on the way into the pool.
struct ParsedSchema::Parts {
  Parts(std::string entry, std::string entry_dir)
      : tree(entry, std::move(entry_dir)),
        errors(std::move(entry), tree),
        database(&tree),
        stripped(&database),
        pool(&stripped, database.GetValidationErrorCollector()) {
    pool.EnforceWeakDependencies(true);
    database.RecordErrorsTo(&errors);
  }

  SchemaSourceTree tree;
  FirstErrorCollector errors;
  pb::compiler::SourceTreeDescriptorDatabase database;
  WithoutSourceInfo stripped;
  pb::DescriptorPool pool;  // declared last: goes first
};

ParsedSchema::ParsedSchema(std::unique_ptr<Parts> parts,
                           const google::protobuf::FileDescriptor& file)
    : parts_(std::move(parts)), file_(&file) {}
ParsedSchema::ParsedSchema(ParsedSchema&&) noexcept = default;
ParsedSchema& ParsedSchema::operator=(ParsedSchema&&) noexcept = default;
ParsedSchema::~ParsedSchema() = default;

const std::vector<SchemaSource>& ParsedSchema::sources() const {
  return parts_->tree.sources();
}

Result<ParsedSchema> ProtoParser::Parse(std::string_view schema_path) const {
  const std::string entry(schema_path);
  auto parts = std::make_unique<ParsedSchema::Parts>(entry, path::Dir(entry));
  // The parser warns through the library's log (e.g. a missing syntax
  // statement); the run prints nothing of its own.
  pb::LogSilencer quiet;
  const pb::FileDescriptor* file = parts->pool.FindFileByName(entry);
  if (file == nullptr) {
    if (parts->stripped.too_deep()) return *parts->stripped.too_deep();
    return parts->errors.Take();
  }
  return ParsedSchema(std::move(parts), *file);
}

}  // namespace quaven
