// The state of one run and its operations: the dependency listing and the
// generation pass with its steps.
#ifndef QUAVEN_GENERATOR_H_
#define QUAVEN_GENERATOR_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "schema_parser.h"
#include "quaven_index.h"
#include "utils/error.h"

namespace google::protobuf {
class FileDescriptor;
}

namespace quaven {

class Generator {
 public:
  Generator(std::unique_ptr<QuavenIndex> index,
            std::unique_ptr<ProtoParser> parser, bool rel_path);
  ~Generator();

  // Writes Deps() of the index as one JSON array to `fd`, in one write.
  Error ShowFileDeps(int fd) const;

  // The generation pass into the output root made from `out`.
  Error GenerateJS(std::string_view out) const;

  // Writes lib_dir/index.js and its declarations, index.d.ts, for the
  // parsed schema `fd`. `registry_dir` is the directory of zdialapp.js
  // (output root / "lib"), which the module imports through a path relative
  // to `lib_dir`.
  Error GenLibIndex(const google::protobuf::FileDescriptor& fd,
                    std::string_view name, std::string_view lib_dir,
                    const std::vector<std::string>& permissions,
                    std::string_view registry_dir) const;

  // Writes out_dir/zdialapp.js and zdialapp.d.ts after hashing every
  // implementing program.
  Error GenDialApp(std::string_view out_dir) const;

  const QuavenIndex& index() const { return *index_; }

 private:
  std::unique_ptr<QuavenIndex> index_;
  std::unique_ptr<ProtoParser> protoParser_;
  bool relPath_;
};

// Loads the index at `index_path` and configures the schema parser.
Result<std::unique_ptr<Generator>> NewGenerator(std::string_view index_path,
                                                bool rel_path);

}  // namespace quaven

#endif  // QUAVEN_GENERATOR_H_
