#include "generator.h"

#include <unistd.h>

#include <cerrno>

#include "proto_source.h"
#include "utils/json.h"

namespace quaven {

Generator::Generator(std::unique_ptr<QuavenIndex> index,
                     std::unique_ptr<ProtoParser> parser, bool rel_path)
    : index_(std::move(index)),
      protoParser_(std::move(parser)),
      relPath_(rel_path) {}

Generator::~Generator() = default;

Result<std::unique_ptr<Generator>> NewGenerator(std::string_view index_path,
                                                bool rel_path) {
  Result<std::unique_ptr<QuavenIndex>> index = NewQuavenIndex(index_path);
  if (!index.ok()) return index.err;
  return std::make_unique<Generator>(std::move(index.value),
                                     std::make_unique<ProtoParser>(), rel_path);
}

Error Generator::ShowFileDeps(int fd) const {
  const std::string text = DepsJSON(index_->Deps());
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", "/dev/stdout", errno);
    }
    done += static_cast<size_t>(n);
  }
  return Error();
}

Error Generator::GenerateJS(std::string_view /*out*/) const {
  return Error("generation is not built yet");
}

}  // namespace quaven
