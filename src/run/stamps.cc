#include "run/stamps.h"

namespace quaven {

std::optional<FileStamp> StampOf(Env& env, const std::string& file,
                                 const FileStamp* known, bool follow) {
  Result<FileInfo> info = follow ? env.StatFollow(file) : env.Stat(file);
  if (!info.ok() || info.value().kind != FileInfo::Kind::kFile) {
    return std::nullopt;
  }
  if (known != nullptr && info.value().SameAs(known->info)) {
    return FileStamp{known->md5, info.value()};
  }
  Result<std::string> md5 = env.MD5File(file);
  if (!md5.ok()) return std::nullopt;
  return FileStamp{md5.value(), info.value()};
}

}  // namespace quaven
