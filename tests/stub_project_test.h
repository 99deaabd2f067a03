// A fixture for tests that run the built program over a project of one
// schema in proj/ (its working directory), with stub programs in bin/ and
// their notes in log/; whatever a test started and left running is killed
// afterwards.
// Header-only because only *_test.cc files are compiled into the tests.
#ifndef QUAVEN_TESTS_STUB_PROJECT_TEST_H_
#define QUAVEN_TESTS_STUB_PROJECT_TEST_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace quaven::testing {

inline constexpr char kChatSchema[] =
    "syntax = \"proto3\";\npackage chat;\n"
    "message Ping { string text = 1; }\n"
    "service Talk { rpc Say(Ping) returns (Ping); }\n";

// What the stub compiler writes when it is let to finish, as the real one
// does: the two modules index.js imports, into the --js_out directory.
inline constexpr char kWriteOutputs[] =
    "for a in \"$@\"; do case \"$a\" in "
    "--js_out=*) out=${a#*binary:} ;; esac; done\n"
    ": > \"$out/chat_pb.js\"; : > \"$out/chat_pb_service.js\"\n";

class StubProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(tmp_.Write("log/.keep", ""));
    ASSERT_TRUE(tmp_.Write("proj/api/chat.proto", kChatSchema));
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           R"({"protos": [{"path": "api/chat.proto"}]})"));
    Stub("npx", "echo /stub/protoc-gen-ts");
    Stub("protoc", kWriteOutputs);
  }
  void TearDown() override {
    // Whatever a failed test left running.
    for (pid_t pid : started_) kill(pid, SIGKILL);
  }

  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  // bin/NAME as a shell script with `body`.
  void Stub(const std::string& name, const std::string& body) {
    ASSERT_TRUE(tmp_.Write("bin/" + name, "#!/bin/sh\n" + body + "\n"));
    ASSERT_EQ(chmod(P("bin/" + name).c_str(), 0755), 0);
  }

  // The pid a stub wrote to log/NAME, waiting up to 20 s for it; 0 if none.
  pid_t LoggedPid(const std::string& name) {
    for (int i = 0; i < 2000; ++i) {
      const std::string text = ReadFile(P("log/" + name));
      if (!text.empty() && text.back() == '\n') {
        const pid_t pid = static_cast<pid_t>(std::stol(text));
        started_.push_back(pid);
        return pid;
      }
      usleep(10000);
    }
    return 0;
  }

  TempDir tmp_;
  std::vector<pid_t> started_;
};

// Whether `pid` has ended (a zombie waiting for init counts), waiting up to
// 5 s: the kernel takes a moment to finish off a killed process.
inline bool Ends(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() ||
        stat[paren + 2] == 'Z') {
      return true;
    }
    usleep(10000);
  }
  return false;
}

}  // namespace quaven::testing

#endif  // QUAVEN_TESTS_STUB_PROJECT_TEST_H_
