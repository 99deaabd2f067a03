// Writes the inputs of the benchmarks.
//
//   fixtures schemas DIR N       DIR/quaven.index with N schema entries under
//                                DIR/protos (a few messages and services each,
//                                some importing shared files and well-known
//                                types) and one implementor
//   fixtures deps FILE P I       an index of P schema entries and I
//                                implementors (nothing else is created)
//   fixtures registry DIR MIB    DIR/quaven.index whose only implementor is
//                                DIR/prog.bin, a sparse file of MIB MiB
//   fixtures data FILE MIB       FILE of MIB MiB of non-zero bytes
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "fixtures: %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

bool MkdirAll(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string d = dir.substr(0, i);
      if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "fixtures: mkdir %s: %s\n", d.c_str(), strerror(errno));
        return false;
      }
    }
  }
  return true;
}

const char kCommon[] = R"(syntax = "proto3";
package bench.shared;
import "google/protobuf/timestamp.proto";
message Page { int32 size = 1; string token = 2; }
message Audit { string who = 1; google.protobuf.Timestamp at = 2; }
enum Level { LEVEL_UNSPECIFIED = 0; LEVEL_LOW = 1; LEVEL_HIGH = 2; }
)";

const char kTypes[] = R"(syntax = "proto3";
package bench.types;
import "shared/common.proto";
message Money { string currency = 1; int64 units = 2; int32 nanos = 3; }
message Tagged { map<string, string> tags = 1; bench.shared.Audit audit = 2; }
)";

// One schema: three messages (one nested), two services whose methods cover
// the four shapes; every third imports the shared files, every fifth the
// well-known types.
std::string Schema(int i) {
  bool shared = i % 3 == 0;
  bool wkt = i % 5 == 0;
  std::string s = "syntax = \"proto3\";\npackage bench.svc" + std::to_string(i) + ";\n";
  if (shared) s += "import \"shared/common.proto\";\nimport \"shared/types.proto\";\n";
  if (wkt) {
    s += "import \"google/protobuf/empty.proto\";\n"
         "import \"google/protobuf/timestamp.proto\";\n"
         "import \"google/protobuf/struct.proto\";\n";
  }
  s += "message Request {\n  string id = 1;\n  repeated string fields = 2;\n";
  if (shared) s += "  bench.shared.Page page = 3;\n  bench.types.Money price = 4;\n";
  if (wkt) s += "  google.protobuf.Timestamp since = 5;\n  google.protobuf.Struct extra = 6;\n";
  s += "  message Filter { string key = 1; oneof v { string text = 2; int64 num = 3; } }\n"
       "  repeated Filter filters = 7;\n}\n";
  s += "message Reply {\n  string id = 1;\n  bytes body = 2;\n  map<string, int64> counts = 3;\n";
  if (shared) s += "  bench.shared.Level level = 4;\n  bench.types.Tagged tagged = 5;\n";
  s += "}\nmessage Event { string kind = 1; double value = 2; uint64 seq = 3; }\n";
  std::string empty = wkt ? "google.protobuf.Empty" : "Event";
  s += "service Store" + std::to_string(i) + " {\n"
       "  rpc Get(Request) returns (Reply);\n"
       "  rpc List(Request) returns (stream Reply);\n"
       "  rpc Put(stream Request) returns (" + empty + ");\n"
       "  rpc Sync(stream Event) returns (stream Event);\n}\n";
  s += "service Admin {\n  rpc Ping(" + empty + ") returns (" + empty + ");\n"
       "  rpc Watch(Request) returns (stream Event);\n}\n";
  return s;
}

int Schemas(const std::string& dir, int n) {
  if (!MkdirAll(dir + "/protos/shared") || !MkdirAll(dir + "/bin")) return 1;
  if (!Write(dir + "/protos/shared/common.proto", kCommon) ||
      !Write(dir + "/protos/shared/types.proto", kTypes) ||
      !Write(dir + "/bin/app", std::string(4096, 'x'))) {
    return 1;
  }
  std::string index = "{\"name\":\"bench\",\"protos\":[\n";
  for (int i = 0; i < n; ++i) {
    std::string name = "svc" + std::to_string(i) + ".proto";
    if (!Write(dir + "/protos/" + name, Schema(i))) return 1;
    index += std::string(i ? ",\n" : "") + "{\"path\":\"protos/" + name +
             "\",\"permissions\":[\"net\",\"store.read\"]" +
             (i % 4 == 0 ? ",\"lib\":\"group/l" + std::to_string(i) + "\"" : "") + "}";
  }
  index += "\n],\"implementors\":{\"app\":\"bin/app\",\"tools/app\":\"bin/app\"}}\n";
  return Write(dir + "/quaven.index", index) ? 0 : 1;
}

int Deps(const std::string& file, int protos, int impls) {
  std::string s = "{\"name\":\"deps\",\"protos\":[";
  s.reserve(static_cast<size_t>(protos) * 80 + static_cast<size_t>(impls) * 60);
  for (int i = 0; i < protos; ++i) {
    s += std::string(i ? "," : "") + "{\"path\":\"api/group" + std::to_string(i % 97) +
         "/service_" + std::to_string(i) + ".proto\",\"lib\":\"lib" +
         std::to_string(i) + "\",\"permissions\":[\"net\"]}";
  }
  s += "],\"implementors\":{";
  for (int i = 0; i < impls; ++i) {
    s += std::string(i ? "," : "") + "\"app/" + std::to_string(i) + "\":\"bin/app-" +
         std::to_string(i) + "\"";
  }
  s += "}}\n";
  return Write(file, s) ? 0 : 1;
}

int Registry(const std::string& dir, long mib) {
  if (!MkdirAll(dir)) return 1;
  std::string prog = dir + "/prog.bin";
  int fd = open(prog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0 || ftruncate(fd, mib << 20) != 0) {
    fprintf(stderr, "fixtures: %s: %s\n", prog.c_str(), strerror(errno));
    return 1;
  }
  close(fd);
  return Write(dir + "/quaven.index", "{\"implementors\":{\"big\":\"prog.bin\"}}\n") ? 0 : 1;
}

int Data(const std::string& file, long mib) {
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  FILE* f = fopen(file.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "fixtures: %s: %s\n", file.c_str(), strerror(errno));
    return 1;
  }
  for (long i = 0; i < mib; ++i) {
    block[0] = static_cast<char>(i);
    if (fwrite(block.data(), 1, block.size(), f) != block.size()) {
      fclose(f);
      return 1;
    }
  }
  return fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "schemas" && argc == 4) return Schemas(argv[2], atoi(argv[3]));
  if (mode == "deps" && argc == 5) return Deps(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (mode == "registry" && argc == 4) return Registry(argv[2], atol(argv[3]));
  if (mode == "data" && argc == 4) return Data(argv[2], atol(argv[3]));
  fprintf(stderr,
          "usage: fixtures schemas DIR N | deps FILE P I | registry DIR MIB | "
          "data FILE MIB\n");
  return 2;
}
