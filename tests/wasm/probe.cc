// Exercises the libraries as the generator uses them, so that a build for
// another target can be checked against this machine's: parses the schema
// file named by argv[2] below the import root argv[1] (a host path, as the
// generator's are), prints what it declares, then MD5 and HMAC-SHA256 of
// its bytes and the Unicode category and upper case of each rune of
// argv[3]. Failures are printed and end the run with status 1.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <utf8proc.h>

#include <cstdio>
#include <string>

#include "google/protobuf/compiler/importer.h"
#include "google/protobuf/descriptor.h"

namespace {

class Collector : public google::protobuf::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    std::printf("error %s:%d:%d: %s\n", file.c_str(), line + 1, column + 1,
                message.c_str());
    failed = true;
  }
  bool failed = false;
};

std::string Hex(const unsigned char* p, unsigned n) {
  std::string s;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: probe ROOT FILE.proto TEXT\n");
    return 2;
  }
  std::string name = argv[2];
  std::string path = std::string(argv[1]) + "/" + name;

  google::protobuf::compiler::DiskSourceTree tree;
  tree.MapPath("", argv[1]);
  Collector errors;
  google::protobuf::compiler::Importer importer(&tree, &errors);
  const google::protobuf::FileDescriptor* file = importer.Import(name);
  if (file == nullptr) return 1;
  std::printf("package %s\n", file->package().c_str());
  for (int i = 0; i < file->message_type_count(); ++i) {
    const google::protobuf::Descriptor* m = file->message_type(i);
    std::printf("message %s\n", m->full_name().c_str());
    for (int j = 0; j < m->field_count(); ++j) {
      const google::protobuf::FieldDescriptor* f = m->field(j);
      std::printf("  %d %s %s\n", f->number(), f->type_name(),
                  f->name().c_str());
    }
  }
  for (int i = 0; i < file->service_count(); ++i) {
    std::printf("service %s\n", file->service(i)->full_name().c_str());
  }

  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 1;
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
  std::fclose(in);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr) != 1) {
    std::printf("md5 failed\n");
    return 1;
  }
  std::printf("md5 %s\n", Hex(md, len).c_str());
  if (HMAC(EVP_sha256(), "key", 3,
           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           md, &len) == nullptr) {
    std::printf("hmac failed\n");
    return 1;
  }
  std::printf("hmac-sha256 %s\n", Hex(md, len).c_str());

  const auto* s = reinterpret_cast<const utf8proc_uint8_t*>(argv[3]);
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(std::string(argv[3]).size());
  while (left > 0) {
    utf8proc_int32_t rune;
    utf8proc_ssize_t k = utf8proc_iterate(s, left, &rune);
    if (k <= 0) break;
    std::printf("U+%04X %d %04X\n", static_cast<unsigned>(rune),
                static_cast<int>(utf8proc_category(rune)),
                static_cast<unsigned>(utf8proc_toupper(rune)));
    s += k;
    left -= k;
  }
  return 0;
}
