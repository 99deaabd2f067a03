// Helpers shared by the tests: scratch directories, whole-file reads and
// writes, the JavaScript syntax check and the usage text.
// Header-only because only *_test.cc files are compiled into the tests.
#ifndef QUAVEN_TESTS_TEST_UTIL_H_
#define QUAVEN_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "run/runner.h"

namespace quaven::testing {

// The usage text for the invocation name "./quavengen".
inline constexpr char kUsageText[] =
    "Usage of ./quavengen:\n"
    "  -I DIR\n"
    "    \tlook for imports in DIR too, after the schema's directory and "
    "before the working directory (repeatable, in order)\n"
    "  -compiler NAME\n"
    "    \twhat writes the schemas' modules: protoc (with the plugin) or "
    "builtin (in process, no toolchain) (default \"protoc\")\n"
    "  -dep\n"
    "    \trun as show file dependencies mode\n"
    "  -depfile FILE\n"
    "    \tafter a successful run, write a Make rule to FILE naming the "
    "run's input files\n"
    "  -explain\n"
    "    \ttell on standard error why each schema compiles\n"
    "  -force\n"
    "    \tcompile every schema again, ignoring what earlier runs "
    "remembered\n"
    "  -index string\n"
    "    \tthe quaven.index file (default \"quaven.index\")\n"
    "  -inputs FILE\n"
    "    \tafter the run, write every input file it read to FILE as a JSON "
    "array\n"
    "  -j N\n"
    "    \trun up to N compilers at once (default: the number of CPUs this "
    "process may use)\n"
    "  -out string\n"
    "    \tthe output directory\n"
    "  -rel\n"
    "    \tgenerate relative path for file-loader (default true)\n"
    "  -version\n"
    "    \tprint the version and exit\n";

// The whole content of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `content` to `path`, creating the directories on the way.
inline bool WriteFile(const std::filesystem::path& path,
                      const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary);
  f << content;
  return static_cast<bool>(f);
}

// A proto3 schema of `package` importing the space-separated `imports`,
// then `body`.
inline std::string ProtoText(const std::string& package,
                             const std::string& imports,
                             const std::string& body = "") {
  std::string text = "syntax = \"proto3\";\npackage " + package + ";\n";
  std::istringstream names(imports);
  for (std::string name; names >> name;) text += "import \"" + name + "\";\n";
  return text + body;
}

// Copies the stand-in programs `names` of tests/stubs into `bin_dir`,
// executable; false when one could not be.
inline bool InstallStubs(const std::string& bin_dir,
                         const std::vector<std::string>& names) {
  std::error_code ec;
  std::filesystem::create_directories(bin_dir, ec);
  for (const std::string& name : names) {
    const std::filesystem::path to = std::filesystem::path(bin_dir) / name;
    if (!std::filesystem::copy_file(
            std::string(QUAVEN_SOURCE_DIR) + "/tests/stubs/" + name, to,
            std::filesystem::copy_options::overwrite_existing, ec)) {
      return false;
    }
    std::filesystem::permissions(to, std::filesystem::perms(0755), ec);
    if (ec) return false;
  }
  return true;
}

// A fresh directory under $TMPDIR (or /tmp), removed with its content. Not
// being able to make it is a test failure.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    // Paths built on it are compared with cleaned ones.
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/quaven-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "mkdtemp " << pattern << " failed";
    }
  }
  ~TempDir() { Remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }

  // Writes `content` to path()/rel, creating the directories on the way.
  bool Write(const std::string& rel, const std::string& content) const {
    return WriteFile(std::filesystem::path(path_) / rel, content);
  }

  // Names of the entries of path()/rel, sorted.
  std::vector<std::string> List(const std::string& rel = "") const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(
             std::filesystem::path(path_) / rel, ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Removes the directory now rather than at destruction; false when some
  // of it stays.
  bool Remove() {
    if (path_.empty()) return true;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
};

// Checks that `text` parses as a JavaScript module.
inline void ExpectModuleParses(const std::string& text) {
  if (!LookPath("node").ok()) {
    GTEST_SKIP() << "node is not installed; module syntax not checked";
  }
  const TempDir dir;
  if (dir.path().empty()) return;  // already a failure
  const std::string file = dir.path() + "/module.mjs";
  std::ofstream(file, std::ios::binary) << text;
  Result<std::string> out = RunCommand("node", {"--check", file});
  EXPECT_TRUE(out.ok()) << out.err().text() << "\n" << text;
}

}  // namespace quaven::testing

#endif  // QUAVEN_TESTS_TEST_UTIL_H_
