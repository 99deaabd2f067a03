#include "generator.h"

#include <unistd.h>

#include <cerrno>

#include <google/protobuf/descriptor.h>

#include "proto_source.h"
#include "utils/json.h"
#include "utils/path.h"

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

namespace {

// The progress line goes straight to fd 1 so that it stands ahead of
// whatever the children print; a failed write is ignored.
void WriteProgress(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Error Generator::GenerateJS(std::string_view out) const {
  Result<std::string> root = path::Abs(out);
  if (!root.ok()) return root.err;
  const std::string lib_root = path::Join({root.value, "lib"});
  for (const ProtoInfo& entry : index_->Protos) {
    // Parsed afresh per entry; the descriptor lives until GenLibIndex is
    // done with it.
    Result<ParsedSchema> schema = protoParser_->Parse(entry.Path);
    if (!schema.ok()) return schema.err;
    const google::protobuf::FileDescriptor& fd = schema.value.file();
    const std::string libname = entry.LibName();
    const std::string lib_dir = path::Join({root.value, "lib", libname});
    WriteProgress("Generating " + fd.package() + " " + libname + "\n");
    if (Error err = GenTS(entry.Path, lib_dir)) return err;
    if (Error err = GenLibIndex(fd, libname, entry.PBname(), lib_dir,
                                entry.Permissions, lib_root)) {
      return err;
    }
  }
  return GenDialApp(lib_root);
}

}  // namespace quaven
