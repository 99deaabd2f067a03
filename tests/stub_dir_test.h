// A fixture for tests that run stub programs: a scratch directory for them
// and a PATH of the test's own, put back afterwards.
// Header-only because only *_test.cc files are compiled into the tests.
#ifndef QUAVEN_TESTS_STUB_DIR_TEST_H_
#define QUAVEN_TESTS_STUB_DIR_TEST_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "test_util.h"

namespace quaven::testing {

// Each test gets a temp dir for its stub programs and its own PATH, put back
// afterwards.
class StubDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    if (const char* p = getenv("PATH")) old_path_ = p;
  }
  void TearDown() override {
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }

  // Our stubs come first; the system's tools stay reachable for the scripts.
  void UseStubPath() {
    setenv("PATH", (dir_ + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(),
           1);
  }

  void WriteFile(const std::string& rel, const std::string& content,
                 mode_t mode) {
    ASSERT_TRUE(tmp_.Write(rel, content)) << rel;
    ASSERT_EQ(chmod(P(rel).c_str(), mode), 0);
  }
  void WriteScript(const std::string& rel, const std::string& body) {
    WriteFile(rel, "#!/bin/sh\n" + body + "\n", 0755);
  }

  TempDir tmp_;
  const std::string dir_ = tmp_.path();
  std::optional<std::string> old_path_;
};

}  // namespace quaven::testing

#endif  // QUAVEN_TESTS_STUB_DIR_TEST_H_
