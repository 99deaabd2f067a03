// Test tool of the differential harness: parses schemas as protoc does with
// the given -I directories and writes what every built-in emitter makes of
// each named schema, at the paths the toolchain writes them to.
//
//   quaven_emit_tool [-I DIR]... -o OUTDIR SCHEMA...
//
// The toolchain's well-known schemas come last in the search path, as
// protoc finds its own include directory. Warnings go to stderr in protoc's
// "name:line:col: warning: text" form; an error stops the tool (exit 1).
#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emit/grpc_web_service.h"
#include "emit/grpc_web_service_decl.h"
#include "emit/js_messages.h"
#include "emit/js_messages_decl.h"
#include "input/protoc_options.h"
#include "run/builtin_compiler.h"

namespace {

namespace pb = google::protobuf;

// Every built-in emitter: the suffix that replaces ".proto" and what writes
// the file's text.
struct Emitter {
  std::string_view suffix;
  std::string (*emit)(const pb::FileDescriptor& file);
};

constexpr Emitter kEmitters[] = {
    {"_pb_service.js", quaven::EmitGrpcWebService},
    {"_pb_service.d.ts", quaven::EmitGrpcWebServiceDecl},
    {"_pb.d.ts", quaven::EmitJsMessagesDecl},
    {"_pb.js", quaven::EmitJsMessages},
};

class Collector : public pb::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    Print(file, line, column, "", message);
    failed = true;
  }
  void AddWarning(const std::string& file, int line, int column,
                  const std::string& message) override {
    Print(file, line, column, "warning: ", message);
  }
  bool failed = false;

 private:
  static void Print(const std::string& file, int line, int column,
                    const char* kind, const std::string& message) {
    if (line >= 0) {
      fprintf(stderr, "%s:%d:%d: %s%s\n", file.c_str(), line + 1, column + 1,
              kind, message.c_str());
    } else {
      fprintf(stderr, "%s: %s%s\n", file.c_str(), kind, message.c_str());
    }
  }
};

bool MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  if (!MakeParents(path)) return false;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

int Usage() {
  fprintf(stderr, "usage: quaven_emit_tool [-I DIR]... -o OUTDIR SCHEMA...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> includes;
  std::vector<std::string> schemas;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "-I" || arg == "-o") && i + 1 < argc) {
      (arg == "-I" ? includes.emplace_back() : out) = argv[++i];
    } else if (arg.starts_with("-I") && arg.size() > 2) {
      includes.emplace_back(arg.substr(arg[2] == '=' ? 3 : 2));
    } else if (arg.starts_with("-")) {
      return Usage();
    } else {
      schemas.emplace_back(arg);
    }
  }
  if (out.empty() || schemas.empty()) return Usage();
  includes.push_back(QUAVEN_WELL_KNOWN_DIR);

  pb::compiler::DiskSourceTree tree;
  for (const std::string& dir : includes) tree.MapPath("", dir);
  Collector errors;
  pb::compiler::Importer importer(&tree, &errors);
  std::vector<const pb::FileDescriptor*> files;
  // protoc warns of unused imports in every file it generates, also when
  // that file is built as an import of an earlier one.
  for (const std::string& schema : schemas) {
    importer.AddUnusedImportTrackFile(schema);
  }
  for (const std::string& schema : schemas) {
    const pb::FileDescriptor* file = importer.Import(schema);
    if (file == nullptr || errors.failed) return 1;
    // Refused as the generator's parse refuses it (what protoc lacks).
    if (const auto lacked = quaven::FirstOptionProtocLacks(*file)) {
      std::string disk;
      std::stringstream text;
      if (tree.VirtualFileToDiskFile(lacked->file, &disk)) {
        text << std::ifstream(disk).rdbuf();
      }
      const auto place = quaven::OptionPlace(text.str(), lacked->option);
      errors.AddError(lacked->file, place ? place->first : -1,
                      place ? place->second : 0,
                      quaven::UnknownOptionMessage(lacked->option));
      return 1;
    }
    files.push_back(file);
  }
  for (const pb::FileDescriptor* file : files) {
    for (const Emitter& e : kEmitters) {
      const std::string path = out + "/" + quaven::BuiltinOutput(file->name(), e.suffix);
      if (!WriteFile(path, e.emit(*file))) {
        fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
        return 1;
      }
    }
  }
  return 0;
}
