// What libprotobuf itself takes for one schema, the floor under our parse:
// its parser over the file as protoc reads it (streamed, every source
// location recorded, as the parser always does), then the descriptor pool
// built from the result with the source locations dropped. Prints the
// peak RSS after each phase against the file's size.
//
// usage: parse_floor SCHEMA
#include <fcntl.h>
#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

namespace pb = google::protobuf;

double PeakMiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: parse_floor SCHEMA\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  const double mib = static_cast<double>(st.st_size) / (1 << 20);
  pb::FileDescriptorProto proto;
  auto t0 = std::chrono::steady_clock::now();
  {
    pb::io::FileInputStream in(fd);
    pb::io::Tokenizer tokenizer(&in, nullptr);
    pb::compiler::Parser parser;
    proto.set_name("big.proto");
    if (!parser.Parse(&tokenizer, &proto)) {
      fprintf(stderr, "%s: does not parse\n", argv[1]);
      return 1;
    }
    proto.clear_source_code_info();
  }
  close(fd);
  printf(
      "  libprotobuf's parser alone: peak RSS %.0f MiB = %.1f x %.1f MiB, %.1f "
      "s\n",
      PeakMiB(), PeakMiB() / mib, mib, Seconds(t0));
  t0 = std::chrono::steady_clock::now();
  pb::DescriptorPool pool;
  if (pool.BuildFile(proto) == nullptr) {
    fprintf(stderr, "%s: does not link\n", argv[1]);
    return 1;
  }
  printf(
      "  then the descriptor pool: peak RSS %.0f MiB = %.1f x, %.1f s more\n",
      PeakMiB(), PeakMiB() / mib, Seconds(t0));
  return 0;
}
