#include "input/schema_parser.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/builtin_schemas.h"
#include "input/protoc_options.h"
#include "input/schema_file_cache.h"
#include "utils/digest.h"
#include "utils/path.h"
#include "utils/quote.h"
#include "utils/signals.h"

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
        if (text[i + 1] == '\\' && i + 2 < text.size() && text[i + 2] != '\n') {
          ++i;
        }
        ++i;
      }
      if (i + 1 < text.size() && text[i + 1] == c) ++i;
    } else if (c == '{' || c == '[' || c == '(' || c == '<') {
      if (++depth > kMaxNesting) {
        return Error(QuoteIfNeeded(name) + ":" + std::to_string(line) + ":" +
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
// files are read: a FIFO would block and a device might never end. One
// larger than kMaxSchemaMiB is refused unread.
FileText ReadFile(Env& env, const std::string& name) {
  FileText out;
  Result<std::string> text = env.ReadFile(name, &out.open_errno, kMaxSchemaMiB);
  if (text.ok()) {
    out.text = std::move(text.value());
  } else {
    out.err = text.err();
  }
  return out;
}

// The parser is handed a file in blocks of this size, and asks between
// them whether an interrupt came.
constexpr int kStreamBlock = 64 * 1024;

// A stream over text it owns, which ends early once an interrupt is
// pending: libprotobuf's parse of a large schema takes seconds.
class OwnedTextStream : public pb::io::ZeroCopyInputStream {
 public:
  OwnedTextStream(std::string text, Env& env)
      : text_(std::move(text)),
        env_(env),
        in_(text_.data(), static_cast<int>(text_.size()), kStreamBlock) {}

  bool Next(const void** data, int* size) override {
    if (env_.PendingInterrupt() != 0) return false;
    return in_.Next(data, size);
  }
  void BackUp(int count) override { in_.BackUp(count); }
  bool Skip(int count) override { return in_.Skip(count); }
  int64_t ByteCount() const override { return in_.ByteCount(); }

 private:
  std::string text_;
  Env& env_;
  pb::io::ArrayInputStream in_;
};

// Why protoc would refuse `name` as an import, or why the run can't use
// it; empty when neither. protoc resolves import names through its -I list
// and refuses absolute names and names with ".", ".." or empty segments; a
// backslash it takes as part of a file name and then writes a require()
// that doesn't parse. Import names are also protoc's arguments, where a
// leading "-" or "@" would make one an option or an argument file.
std::string RefusedImport(const std::string& name) {
  const std::string quoted = "import " + Quote(name) + ": ";
  if (name.starts_with('-') || name.starts_with('@')) {
    return quoted +
           "an import name must not begin with \"-\" or \"@\" (the compiler "
           "would read it as an option)";
  }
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
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (IsReservedSchemaName(name)) {
    return quoted +
           "only the well-known types can be imported from google/protobuf/: "
           "the compiler's output requires every google/protobuf/ schema "
           "from the google-protobuf package";
  }
  return "";
}

// A file found for a name, waiting to be handed to the parser.
struct Found {
  std::string text;               // read from disk
  std::string_view builtin_text;  // or a built-in copy's
  std::string read_as;            // the path given to open()
  SchemaSource source;
};

class SchemaSourceTree : public pb::compiler::SourceTree {
 public:
  SchemaSourceTree(Env& env, std::string entry,
                   const std::vector<std::string>& include_dirs,
                   SchemaFileCache& cache)
      : env_(env), entry_(std::move(entry)), cache_(cache) {
    dirs_.reserve(include_dirs.size() + 1);
    dirs_.push_back(path::Dir(entry_));
    dirs_.insert(dirs_.end(), include_dirs.begin(), include_dirs.end());
  }

  // Finds and reads `name`, once: the entry by its path; an import as
  // protoc resolves it with -I set to the entry's directory, each include
  // directory and then ".": the name under each directory in turn, then the
  // name as written (from the working directory), then the built-in
  // well-known copy. What was found waits for Open; the failure is kept.
  const Found* Resolve(const std::string& name) {
    if (auto it = found_.find(name); it != found_.end()) return &it->second;
    if (failures_.count(name) != 0) return nullptr;
    Result<Found> got = Search(name);
    if (!got.ok()) {
      failures_[name] = got.err().text();
      return nullptr;
    }
    sources_[name] = got.value().source;
    return &(found_[name] = std::move(got.value()));
  }

  // Drops what Resolve read for `name` once the parse is not needed.
  void Drop(const std::string& name) { found_.erase(name); }

  pb::io::ZeroCopyInputStream* Open(const std::string& name) override {
    Resolve(name);
    auto it = found_.find(name);
    if (it == found_.end()) {
      last_error_ = failures_[name];
      return nullptr;
    }
    pb::io::ZeroCopyInputStream* in = nullptr;
    if (it->second.source.found_in < 0) {
      std::string_view t = it->second.builtin_text;
      in = new pb::io::ArrayInputStream(t.data(), static_cast<int>(t.size()));
    } else if (Error err = CheckNesting(it->second.read_as, it->second.text)) {
      // Checked only before a parse: a file taken from the cache passed.
      last_error_ = failures_[name] = err.text();
    } else {
      in = new OwnedTextStream(std::move(it->second.text), env_);
    }
    found_.erase(it);
    return in;
  }

  std::string GetLastErrorMessage() override { return last_error_; }

  // Whether an interrupt is pending, which cuts the streams short.
  bool interrupted() const { return env_.PendingInterrupt() != 0; }

  // Why `name` could not be opened, or null when it could.
  const std::string* Failure(const std::string& name) const {
    auto it = failures_.find(name);
    return it == failures_.end() ? nullptr : &it->second;
  }

  // Where `name` was found, or null when it was not.
  const SchemaSource* Source(const std::string& name) const {
    auto it = sources_.find(name);
    return it == sources_.end() ? nullptr : &it->second;
  }

  // The path of every file read from disk so far.
  std::vector<std::string> ReadPaths() const {
    std::vector<std::string> out;
    for (const auto& [name, source] : sources_) {
      if (!source.path.empty()) out.push_back(source.path);
    }
    return out;
  }

 private:
  Result<Found> Search(const std::string& name) {
    if (name == entry_) return Read(entry_, entry_, 0);
    if (std::string why = RefusedImport(name); !why.empty()) {
      return Error(std::move(why));
    }
    // The last place is the working directory, where the name is opened as
    // written.
    const int places = static_cast<int>(dirs_.size()) + 1;
    FileText failed;
    for (int i = 0; i < places; ++i) {
      const bool wd = i == places - 1;
      FileText got = ReadFile(env_, wd ? name : path::Join({dirs_[i], name}));
      // protoc stops at a file it may not read, like at one it reads.
      if (got.open_errno == 0 || got.open_errno == EACCES) {
        if (got.err) return got.err;
        std::string where;
        if (wd) {
          Result<std::string> dir = Wd();
          if (!dir.ok()) return dir.err();
          where = path::Join({dir.value(), name});
        } else {
          where = path::Join({dirs_[i], name});
        }
        return Digested(name, std::move(got.text), wd ? name : where,
                        std::move(where), i);
      }
      // Report the name as written unless it says less than "not found"
      // and an earlier place failed for another reason.
      if (i == 0 || got.open_errno != ENOENT || failed.open_errno == ENOENT) {
        failed = std::move(got);
      }
    }
    if (const BuiltinSchema* builtin = FindBuiltinSchema(name)) {
      return Builtin(*builtin);
    }
    return Error(failed.err.text() + " (looked in " + Places() + ")");
  }

  Result<Found> Read(const std::string& name, const std::string& where,
                     int found_in) {
    FileText got = ReadFile(env_, where);
    if (got.err) return got.err;
    return Digested(name, std::move(got.text), where, where, found_in);
  }

  Result<Found> Digested(const std::string& name, std::string text,
                         const std::string& read_as, std::string where,
                         int found_in) {
    std::string md5 = cache_.KnownDigest(where, text);
    if (md5.empty()) {
      Result<std::string> made = MD5Hex(text);
      if (!made.ok()) {
        return Error("hash " + QuoteIfNeeded(where) + ": " + made.err().text());
      }
      md5 = std::move(made.value());
      // An entry is seldom read again (as in the parse cache).
      if (name != entry_) cache_.KeepDigest(where, text, md5);
    }
    return Found{std::move(text),
                 {},
                 read_as,
                 {name, std::move(where), found_in, std::move(md5)}};
  }

  // A built-in copy, its digest made at build time.
  static Found Builtin(const BuiltinSchema& s) {
    return Found{
        "",
        std::string_view(reinterpret_cast<const char*>(s.text), s.size),
        "",
        {s.name, "", -1, s.md5}};
  }

  // The working directory, asked once and only when needed.
  const Result<std::string>& Wd() {
    if (!wd_) wd_ = env_.Getwd();
    return *wd_;
  }

  // Every place searched, in order, for the text of a failed search.
  std::string Places() {
    std::string out;
    for (const std::string& dir : dirs_) out += QuoteIfNeeded(dir) + ", ";
    const Result<std::string>& wd = Wd();
    return out + (wd.ok() ? QuoteIfNeeded(wd.value()) : ".");
  }

  Env& env_;
  std::string entry_;
  SchemaFileCache& cache_;
  std::vector<std::string> dirs_;  // the entry's directory, then includes
  std::optional<Result<std::string>> wd_;
  std::string last_error_;
  std::map<std::string, Found> found_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, SchemaSource> sources_;
};

// Keeps only the first error, in the form the run reports. Names, paths and
// libprotobuf's own messages (which can quote text from a schema) are
// quoted when they hold bytes that can't stand in a line.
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
      first_ = Error(QuoteIfNeeded(filename) + ": " + QuoteIfNeeded(message));
      return;
    }
    first_ =
        Error(QuoteIfNeeded(filename) + ":" + std::to_string(line + 1) + ":" +
              std::to_string(column + 1) + ": " + ImportReason(message));
  }

  // The first error; falls back on an import failure that was never placed.
  Error Take() const {
    if (first_) return *first_;
    if (unplaced_import_) return *unplaced_import_;
    return Error(QuoteIfNeeded(entry_) + ": cannot be parsed");
  }

 private:
  // libprotobuf's "not found or had errors" for an import that we failed to
  // open becomes the reason we failed.
  std::string ImportReason(const std::string& message) const {
    static constexpr std::string_view kHead = "Import \"";
    static constexpr std::string_view kTail = "\" was not found or had errors.";
    std::string_view m = message;
    if (m.size() >= kHead.size() + kTail.size() && m.starts_with(kHead) &&
        m.ends_with(kTail)) {
      std::string name(
          m.substr(kHead.size(), m.size() - kHead.size() - kTail.size()));
      if (const std::string* failure = tree_.Failure(name)) return *failure;
    }
    return QuoteIfNeeded(message);
  }

  std::string entry_;
  const SchemaSourceTree& tree_;
  std::optional<Error> first_;
  std::optional<Error> unplaced_import_;
};

using FileKey = SchemaFileCache::Key;

// What the pool reads. Hands the parsed files on without their source code
// info: nothing here reads comments or spans, and copying them into the
// pool is a good part of the cost of building it. Error positions come from
// the parser's own table, so they are not affected. A file already parsed
// with the same path and content comes from `cache` (when given) instead
// of being parsed again. Also refuses files imported deeper than
// kMaxImportDepth: the pool asks for each import while building its
// importer, so a file's depth is one more than the deepest importer that
// named it so far.
class SchemaDatabase : public pb::DescriptorDatabase {
 public:
  SchemaDatabase(std::string entry, SchemaSourceTree& tree,
                 pb::DescriptorDatabase& parser, SchemaFileCache* cache)
      : entry_(std::move(entry)), tree_(tree), parser_(parser), cache_(cache) {}

  bool FindFileByName(const std::string& name,
                      pb::FileDescriptorProto* output) override {
    auto it = depth_.find(name);
    const int depth = it == depth_.end() ? 0 : it->second;
    if (depth > kMaxImportDepth) {
      if (!too_deep_) {
        too_deep_ = Error("open " + QuoteIfNeeded(name) +
                          ": imports nested more than " +
                          std::to_string(kMaxImportDepth) + " levels deep");
      }
      return false;
    }
    std::optional<FileKey> key;
    if (const Found* found = tree_.Resolve(name);
        found != nullptr && cache_ != nullptr) {
      key.emplace(found->source.path, found->source.md5);
    }
    std::shared_ptr<const pb::FileDescriptorProto> hit;
    if (key && (hit = cache_->Parsed(*key)) != nullptr) {
      *output = *hit;
      output->set_name(name);
      tree_.Drop(name);
    } else {
      // Opens through the tree: a failure goes to the error collector.
      if (!parser_.FindFileByName(name, output)) return false;
      output->clear_source_code_info();
      // An entry is seldom read again; its copy would only cost. A parse
      // that an interrupt cut short is no parse of the file.
      if (key && name != entry_ && !tree_.interrupted()) {
        cache_->KeepParsed(*key, *output);
      }
    }
    for (const std::string& dep : output->dependency()) {
      int& d = depth_[dep];
      d = std::max(d, depth + 1);
    }
    return true;
  }

  // The pool asks for files by name; a symbol is never looked for in a
  // file that no import names.
  bool FindFileContainingSymbol(const std::string&,
                                pb::FileDescriptorProto*) override {
    return false;
  }
  bool FindFileContainingExtension(const std::string&, int,
                                   pb::FileDescriptorProto*) override {
    return false;
  }

  // The refusal of a too deep import, which is the error to report.
  const std::optional<Error>& too_deep() const { return too_deep_; }

 private:
  std::string entry_;
  SchemaSourceTree& tree_;
  pb::DescriptorDatabase& parser_;
  SchemaFileCache* cache_;
  std::map<std::string, int> depth_;
  std::optional<Error> too_deep_;
};

// The files of a successful parse, the entry first, then depth-first in
// import order, each once.
std::vector<SchemaSource> SourcesOf(const pb::FileDescriptor& entry,
                                    const SchemaSourceTree& tree) {
  std::vector<SchemaSource> out;
  std::set<const pb::FileDescriptor*> seen;
  std::vector<const pb::FileDescriptor*> todo = {&entry};
  while (!todo.empty()) {
    const pb::FileDescriptor* f = todo.back();
    todo.pop_back();
    if (!seen.insert(f).second) continue;
    // Every file of the pool came through the tree.
    if (const SchemaSource* s = tree.Source(f->name())) out.push_back(*s);
    for (int i = f->dependency_count() - 1; i >= 0; --i) {
      todo.push_back(f->dependency(i));
    }
  }
  return out;
}

// A schema that sets an option the toolchain's protoc lacks is refused as
// protoc refuses it, at the option in the file that sets it.
Error LackedOptionError(Env& env, const pb::FileDescriptor& entry,
                        const SchemaSourceTree& tree) {
  const std::optional<LackedOption> lacked = FirstOptionProtocLacks(entry);
  if (!lacked) return Error();
  const std::string message = UnknownOptionMessage(lacked->option);
  std::optional<std::pair<int, int>> place;
  if (const SchemaSource* s = tree.Source(lacked->file)) {
    if (s->path.empty()) {
      if (auto text = BuiltinSchemaText(lacked->file)) {
        place = OptionPlace(*text, lacked->option);
      }
    } else if (FileText got = ReadFile(env, s->path); !got.err) {
      place = OptionPlace(got.text, lacked->option);
    }
  }
  if (!place) return Error(QuoteIfNeeded(lacked->file) + ": " + message);
  return Error(QuoteIfNeeded(lacked->file) + ":" +
               std::to_string(place->first + 1) + ":" +
               std::to_string(place->second + 1) + ": " + message);
}

}  // namespace

struct ProtoParser::Cache {
  SchemaFileCache files;
};

// What the compiler's Importer puts together, with the source code info
// left out on the way into the pool. A `quick` one takes parses from the
// cache and collects no link errors, and so the parser records no table of
// where each element was (a map entry per element, the size of the parse
// again); either kind takes digests from the cache.
struct ParsedSchema::Parts {
  Parts(Env& env, std::string entry,
        const std::vector<std::string>& include_dirs, SchemaFileCache& cache,
        bool quick)
      : tree(env, entry, include_dirs, cache),
        errors(entry, tree),
        parser(&tree),
        database(entry, tree, parser, quick ? &cache : nullptr),
        pool(&database,
             quick ? nullptr : parser.GetValidationErrorCollector()) {
    pool.EnforceWeakDependencies(true);
    parser.RecordErrorsTo(&errors);
  }

  SchemaSourceTree tree;
  FirstErrorCollector errors;
  pb::compiler::SourceTreeDescriptorDatabase parser;
  SchemaDatabase database;
  pb::DescriptorPool pool;  // declared last: goes first
};

ParsedSchema::ParsedSchema(std::unique_ptr<Parts> parts,
                           const google::protobuf::FileDescriptor& file,
                           std::vector<SchemaSource> sources)
    : parts_(std::move(parts)), file_(&file), sources_(std::move(sources)) {}
ParsedSchema::ParsedSchema(ParsedSchema&&) noexcept = default;
ParsedSchema& ParsedSchema::operator=(ParsedSchema&&) noexcept = default;
ParsedSchema::~ParsedSchema() = default;

ProtoParser::ProtoParser(Env& env, std::vector<std::string> include_dirs)
    : env_(&env),
      include_dirs_(std::move(include_dirs)),
      cache_(std::make_shared<Cache>()) {}

ProtoParser ProtoParser::Sharing() const {
  ProtoParser out(*env_, include_dirs_);
  out.cache_ = cache_;
  return out;
}
ProtoParser::ProtoParser(ProtoParser&&) noexcept = default;
ProtoParser& ProtoParser::operator=(ProtoParser&&) noexcept = default;
ProtoParser::~ProtoParser() = default;

Result<ParsedSchema> ProtoParser::Parse(std::string_view schema_path,
                                        std::vector<std::string>* read) const {
  const std::string entry(schema_path);
  Result<ParsedSchema> r = ParseOnce(entry, true, read);
  // Neither a file from the cache nor the quick link brings positions for
  // errors; the first error is the one a parse from scratch meets.
  if (!r.ok() && env_->PendingInterrupt() == 0)
    r = ParseOnce(entry, false, read);
  return r;
}

Result<ParsedSchema> ProtoParser::ParseOnce(
    const std::string& entry, bool quick,
    std::vector<std::string>* read) const {
  auto parts = std::make_unique<ParsedSchema::Parts>(
      *env_, entry, include_dirs_, cache_->files, quick);
  // The parser warns through the library's log (e.g. a missing syntax
  // statement); the run prints nothing of its own.
  pb::LogSilencer quiet;
  const pb::FileDescriptor* file = parts->pool.FindFileByName(entry);
  if (read != nullptr) *read = parts->tree.ReadPaths();
  // A stream that an interrupt cut short reads as a shorter file, which
  // may even parse.
  if (const int sig = env_->PendingInterrupt()) return InterruptError(sig);
  if (file == nullptr) {
    if (parts->database.too_deep()) return *parts->database.too_deep();
    return parts->errors.Take();
  }
  if (Error err = LackedOptionError(*env_, *file, parts->tree)) return err;
  std::vector<SchemaSource> sources = SourcesOf(*file, parts->tree);
  return ParsedSchema(std::move(parts), *file, std::move(sources));
}

}  // namespace quaven
