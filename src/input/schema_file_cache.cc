/*
 * Two maps behind one mutex hold immutable values by shared pointer, so a reader can go on using
 * one after the lock is released.
 */
#include "input/schema_file_cache.h"

namespace quaven {

namespace pb = google::protobuf;

std::string SchemaFileCache::KnownDigest(const std::string& path,
                                         std::string_view text) {
  std::shared_ptr<const Read> got;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reads_.find(path);
    if (it == reads_.end()) return "";
    got = it->second;
  }
  // Compared outside the lock; `got` keeps the bytes alive even if KeepDigest replaces the entry
  // meanwhile.
  return got->text == text ? got->md5 : "";
}

void SchemaFileCache::KeepDigest(const std::string& path, std::string_view text,
                                 const std::string& md5) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = reads_.find(path);
  const size_t was = it == reads_.end() ? 0 : it->second->text.size();
  // Replacing 3 MiB with 5 when 7 are kept gives 7 - 3 + 5 = 9, over 8, so the old entry stays.
  if (kept_bytes_ - was + text.size() > kKeptTextBytes) return;
  kept_bytes_ = kept_bytes_ - was + text.size();
  reads_[path] = std::make_shared<const Read>(Read{std::string(text), md5});
}

std::shared_ptr<const pb::FileDescriptorProto> SchemaFileCache::Parsed(
    const Key& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = parsed_.find(key);
  return it == parsed_.end() ? nullptr : it->second;
}

void SchemaFileCache::KeepParsed(const Key& key,
                                 const pb::FileDescriptorProto& file) {
  // Copied before locking, so other threads don't wait on it.
  auto copy = std::make_shared<const pb::FileDescriptorProto>(file);
  std::lock_guard<std::mutex> lock(mutex_);
  // For a key already present, emplace keeps the first parse.
  parsed_.emplace(key, std::move(copy));
}

}  // namespace quaven
