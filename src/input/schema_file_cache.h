// What the parses of one run keep of the schema files they read.
#ifndef QUAVEN_INPUT_SCHEMA_FILE_CACHE_H_
#define QUAVEN_INPUT_SCHEMA_FILE_CACHE_H_

#include <google/protobuf/descriptor.pb.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quaven {

// What the parses of one parser, and of the parsers made to share with it
// (one per thread), keep of the files they read: the bytes last read at
// each path with their digest, so that bytes read there again alike need
// no new digest (comparing costs a fraction of hashing), and each file's
// parse, without source code info, by path (empty for a built-in copy) and
// digest. Every file is still read by every parse that opens it, so an
// edit during the run is seen as before. Safe for concurrent use.
class SchemaFileCache {
 public:
  using Key = std::pair<std::string, std::string>;  // path, digest

  // The digest of `text` read at `path` when the bytes last kept for
  // `path` are the same; empty when they are not, or none are kept.
  std::string KnownDigest(const std::string& path, std::string_view text);

  // Keeps `text` as what `path` holds, with its digest `md5`; beyond
  // kKeptTextBytes in all, nothing more is kept and digests are made anew.
  void KeepDigest(const std::string& path, std::string_view text,
                  const std::string& md5);

  // The parse of the file `key` names, or null.
  std::shared_ptr<const google::protobuf::FileDescriptorProto> Parsed(
      const Key& key);

  void KeepParsed(const Key& key,
                  const google::protobuf::FileDescriptorProto& file);

 private:
  // Schemas are small; this bounds the copies of a very large tree.
  static constexpr size_t kKeptTextBytes = size_t{8} << 20;

  struct Read {
    std::string text;
    std::string md5;
  };

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Read>> reads_;
  size_t kept_bytes_ = 0;
  // Held by pointer: a hit is copied out after the lock is let go.
  std::map<Key, std::shared_ptr<const google::protobuf::FileDescriptorProto>>
      parsed_;
};

}  // namespace quaven

#endif  // QUAVEN_INPUT_SCHEMA_FILE_CACHE_H_
