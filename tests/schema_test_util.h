// Schemas from text in the tests: parsed and linked in a pool of their own,
// without the program's parser, so names and imports are as the test
// writes them.
#ifndef QUAVEN_TESTS_SCHEMA_TEST_UTIL_H_
#define QUAVEN_TESTS_SCHEMA_TEST_UTIL_H_

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quaven::testing {

class FailOnError : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    ADD_FAILURE() << "schema " << line + 1 << ":" << column + 1 << ": "
                  << message;
  }
};

// (file name, schema text) pairs, each after the ones it imports; the last
// one is the file under test.
using SchemaFiles = std::vector<std::pair<std::string, std::string>>;

class Schema {
 public:
  explicit Schema(const SchemaFiles& files) {
    namespace pb = google::protobuf;
    for (const auto& [name, text] : files) {
      pb::io::ArrayInputStream in(text.data(), static_cast<int>(text.size()));
      FailOnError errors;
      pb::io::Tokenizer tokenizer(&in, &errors);
      pb::compiler::Parser parser;
      parser.RecordErrorsTo(&errors);
      pb::FileDescriptorProto proto;
      EXPECT_TRUE(parser.Parse(&tokenizer, &proto));
      proto.set_name(name);
      fd_ = pool_.BuildFile(proto);
      EXPECT_NE(fd_, nullptr);
    }
  }
  const google::protobuf::FileDescriptor* fd() const { return fd_; }

 private:
  google::protobuf::DescriptorPool pool_;
  const google::protobuf::FileDescriptor* fd_ = nullptr;
};

}  // namespace quaven::testing

#endif  // QUAVEN_TESTS_SCHEMA_TEST_UTIL_H_
