// The schema parser: libprotobuf's compiler over a source tree of ours that
// resolves imports as protoc does with -I set to the entry schema's
// directory, then each include directory, then the working directory,
// refuses the import names protoc refuses (and those it would read as
// options), and carries the well-known schemas built in.
#ifndef QUAVEN_INPUT_SCHEMA_PARSER_H_
#define QUAVEN_INPUT_SCHEMA_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/env.h"
#include "utils/error.h"

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

// The largest schema file read, entry or import. protoc itself has no
// limit (it streams the file); ours goes to libprotobuf's parser whole, as
// one buffer whose size is an int, so 2 GiB is out of reach.
inline constexpr uint64_t kMaxSchemaMiB = 2047;

// One file that a parse read: what decides whether the entry must compile
// again, and what a depfile lists.
struct SchemaSource {
  // As the descriptor pool knows it: the entry's path, or the import name.
  std::string name;
  // Absolute, clean path of the file read; empty for a built-in copy.
  std::string path;
  // Where it was found, as an index into the search list: 0 the entry
  // schema's directory (also for the entry itself), 1..k the include
  // directories, k+1 the working directory; -1 for a built-in copy.
  int found_in = 0;
  // Lowercase hex MD5 of the bytes read (of the built-in text for a
  // built-in copy).
  std::string md5;
};

// A parsed and linked schema. Owns the descriptor pool, so the descriptor
// lives exactly as long as this value. Only the parser makes one, so every
// value holds a file.
class ParsedSchema {
 public:
  ParsedSchema(ParsedSchema&&) noexcept;
  ParsedSchema& operator=(ParsedSchema&&) noexcept;
  ~ParsedSchema();

  const google::protobuf::FileDescriptor& file() const { return *file_; }

  // Every file of the parse, the entry first, then its imports depth-first
  // in the order they are written, each once.
  const std::vector<SchemaSource>& sources() const { return sources_; }

 private:
  friend class ProtoParser;
  struct Parts;
  ParsedSchema(std::unique_ptr<Parts> parts,
               const google::protobuf::FileDescriptor& file,
               std::vector<SchemaSource> sources);

  std::unique_ptr<Parts> parts_;
  const google::protobuf::FileDescriptor* file_;
  std::vector<SchemaSource> sources_;
};

class ProtoParser {
 public:
  // `include_dirs` are searched in order after the entry schema's directory
  // and before the working directory; absolute and clean (the caller makes
  // them so). Every file is read, and the working directory asked, through
  // `env`, which must outlive the parser.
  explicit ProtoParser(Env& env, std::vector<std::string> include_dirs = {});
  ProtoParser(ProtoParser&&) noexcept;
  ProtoParser& operator=(ProtoParser&&) noexcept;
  ~ProtoParser();

  const std::vector<std::string>& include_dirs() const { return include_dirs_; }

  // A parser of the same files that shares this one's cache, for another
  // thread: what one parse read and parsed, the others need not do again.
  ProtoParser Sharing() const;

  // Parses and links the schema at `schema_path` with everything it
  // imports. The error is the first one met, "FILE:LINE:COLUMN: message"
  // (1-based), or the open or read error of the schema file itself.
  //
  // Entries of one tree share most imports, so each file's parse (not its
  // link) is kept across calls, keyed by its path and content digest; a
  // file whose bytes changed is parsed again. Every file is read anew by
  // every call, but bytes alike to those last read at that path take the
  // digest made then. Parsers made by Sharing() may parse concurrently;
  // one parser is one thread's.
  //
  // `read` (when given) receives the path of every file read (not the
  // built-in copies), also when the parse fails.
  Result<ParsedSchema> Parse(std::string_view schema_path,
                             std::vector<std::string>* read = nullptr) const;

 private:
  struct Cache;
  // `quick`: with the cache and without the positions of link errors;
  // else from scratch, as the error to report needs.
  Result<ParsedSchema> ParseOnce(const std::string& entry, bool quick,
                                 std::vector<std::string>* read) const;

  Env* env_;
  std::vector<std::string> include_dirs_;
  std::shared_ptr<Cache> cache_;  // shared with those made by Sharing()
};

}  // namespace quaven

#endif  // QUAVEN_INPUT_SCHEMA_PARSER_H_
