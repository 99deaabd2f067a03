// The schema parser: libprotobuf's compiler over a source tree of ours that
// resolves imports as protoc does with -I set to the entry schema's
// directory and then the working directory, refuses the import names protoc
// refuses, and carries the well-known schemas built in.
#ifndef QUAVEN_SCHEMA_PARSER_H_
#define QUAVEN_SCHEMA_PARSER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

// One file that a parse read.
struct SchemaSource {
  std::string name;  // as the pool knows it: the entry's path, or the import
  std::string path;  // the file read, absolute; empty for a built-in copy
  int found_in;      // 0 the schema's directory, 1 the working directory,
                     // -1 built in
  std::string md5;   // of the text read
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
  // Every file the parse read, the entry first.
  const std::vector<SchemaSource>& sources() const;

 private:
  friend class ProtoParser;
  struct Parts;
  ParsedSchema(std::unique_ptr<Parts> parts,
               const google::protobuf::FileDescriptor& file);

  std::unique_ptr<Parts> parts_;
  const google::protobuf::FileDescriptor* file_;
};

class ProtoParser {
 public:
  // `include_dirs`: absolute directories searched for imports after the
  // schema's own directory and before the working directory.
  explicit ProtoParser(std::vector<std::string> include_dirs = {})
      : include_dirs_(std::move(include_dirs)) {}

  // Parses and links the schema at `schema_path` with everything it
  // imports, from scratch: nothing is shared between calls. The error is
  // the first one met, "FILE:LINE:COLUMN: message" (1-based), or the open
  // or read error of the schema file itself.
  Result<ParsedSchema> Parse(std::string_view schema_path) const;

 private:
  std::vector<std::string> include_dirs_;
};

}  // namespace quaven

#endif  // QUAVEN_SCHEMA_PARSER_H_
