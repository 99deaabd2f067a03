// The generation pass in process through a recording Env: the fixture the
// pass's tests share (real schema files; the output tree and the tools in
// the fake).
#ifndef QUAVEN_TESTS_PASS_FIXTURE_H_
#define QUAVEN_TESTS_PASS_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_env.h"
#include "generator.h"
#include "plan/output_names.h"
#include "plan/state_file.h"
#include "test_util.h"
#include "utils/digest.h"

namespace quaven::pass_test {

using quaven::testing::FakeEnv;
using quaven::testing::TempDir;
using Strings = std::vector<std::string>;

inline constexpr char kTypes[] = "syntax = \"proto3\";\npackage acme;\nmessage Money {}\n";
inline constexpr char kBilling[] =
    "syntax = \"proto3\";\npackage billing;\nimport \"types.proto\";\n"
    "service Billing { rpc Pay(acme.Money) returns (acme.Money); }\n";
inline constexpr char kUsers[] =
    "syntax = \"proto3\";\npackage users;\nimport \"types.proto\";\n"
    "message User { acme.Money m = 1; }\n";
inline constexpr char kPlain[] = "syntax = \"proto3\";\npackage plain;\nmessage P {}\n";
inline constexpr char kIndex[] = R"({"protos": [
    {"path": "api/billing.proto", "lib": "billing"},
    {"path": "api/users.proto", "lib": "users"},
    {"path": "api/plain.proto"}]})";

// The schemas are real files (the parser reads them); the output tree and
// the tools live in the fake.
class PassTest : public ::testing::Test {
 public:
  void SetUp() override {
    env_ = std::make_unique<FakeEnv>("/fake");
    env_->disk = true;  // the schemas and the index are real files
    // Tables call SetUp again per row: no row's plugin stays for the next.
    std::error_code ec;
    std::filesystem::remove_all(tmp_.path() + "/proj/node_modules", ec);
    ASSERT_TRUE(tmp_.Write("proj/api/types.proto", kTypes));
    ASSERT_TRUE(tmp_.Write("proj/api/billing.proto", kBilling));
    ASSERT_TRUE(tmp_.Write("proj/api/users.proto", kUsers));
    ASSERT_TRUE(tmp_.Write("proj/api/plain.proto", kPlain));
    ASSERT_TRUE(tmp_.Write("proj/quaven.index", kIndex));
    env_->Put("/fake/tools/protoc", "protoc 3.12.4");
    env_->Put("/fake/tools/npx", "npx");
    // Where the lookup rule finds it (PATH: the working directory and those
    // above have no node_modules), so that npx is not asked.
    env_->Put("/fake/tools/protoc-gen-ts", "plugin");
    env_->Put("/fake/package.json", "{\"version\": \"0.15.0\"}");
    env_->lookup_answer = "/fake/tools/protoc-gen-ts";
    env_->env_vars["PATH"] = "/fake/tools";
    // The decisions of one step at a time; the batches have tests of their
    // own (BatchPassTest).
    batch_ = false;
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    if (cwd_.empty()) cwd_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir((tmp_.path() + "/proj").c_str()), 0);
  }

  void TearDown() override {
    if (!cwd_.empty()) {
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
  }

  Error Generate(GenerateOptions options = {}) {
    if (options.out.empty()) options.out = "/fake/out";
    if (options.build.empty()) options.build = build_;
    options.batch = batch_;
    Result<Generator> gen =
        NewGenerator(tmp_.path() + "/proj/quaven.index", true, includes_, *env_);
    if (!gen.ok()) return gen.err();
    env_->log.clear();
    env_->stdout_text.clear();
    return gen.value().GenerateJS(options);
  }

  // The inputs of the compiles that ran, in order.
  Strings Compiled() const {
    Strings out;
    for (const std::string& input : env_->Logged("run")) {
      out.push_back(input.substr(input.rfind('/') + 1));
    }
    return out;
  }

  // The position of the first log line equal to `line`.
  size_t At(const std::string& line) const {
    return static_cast<size_t>(
        std::find(env_->log.begin(), env_->log.end(), line) -
        env_->log.begin());
  }

  std::string Schema(const std::string& rel) const {
    return tmp_.path() + "/proj/" + rel;
  }

  // api/both.proto importing api/a.proto and api/b.proto by bare name.
  bool WriteTwoImports() {
    return tmp_.Write("proj/api/a.proto",
                      "syntax = \"proto3\";\npackage a;\nmessage A {}\n") &&
           tmp_.Write("proj/api/b.proto",
                      "syntax = \"proto3\";\npackage b;\nmessage B {}\n") &&
           tmp_.Write("proj/api/both.proto",
                      "syntax = \"proto3\";\npackage both;\n"
                      "import \"a.proto\";\nimport \"b.proto\";\n"
                      "message M { a.A x = 1; b.B y = 2; }\n");
  }

  TempDir tmp_;
  std::unique_ptr<FakeEnv> env_;
  std::string cwd_;  // the test runner's, given back at the end
  std::string build_ = "this build";  // what GenerateOptions.build says
  bool batch_ = true;                 // GenerateOptions.batch
  Strings includes_;                  // -I
};

}  // namespace quaven::pass_test

#endif  // QUAVEN_TESTS_PASS_FIXTURE_H_
