#include "utils/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::TempDir;

TEST(DigestTest, Md5AcrossBlockBoundaries) {
  const TempDir tmp;
  const std::string& dir = tmp.path();
  ASSERT_TRUE(tmp.Write("empty", ""));
  ASSERT_TRUE(tmp.Write("abc", "abc"));
  ASSERT_TRUE(tmp.Write("million", std::string(1000000, 'a')));
  // Digests of known inputs, so the hex form is checked independently.
  struct Case {
    std::string file;
    size_t block;
    std::string want;
  };
  const Case cases[] = {
      {"empty", kHashBlockSize, "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
      {"abc", 2, "900150983cd24fb0d6963f7d28e17f72"},
      {"million", 4096, "7707d6ae4e027c70eea2a935c2296f21"},
      {"million", kHashBlockSize, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = MD5File(dir + "/" + c.file, c.block);
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_EQ(got.value(), c.want) << c.file << " in blocks of " << c.block;
  }
}

TEST(DigestTest, OpenAndReadErrors) {
  const TempDir tmp;
  const std::string& dir = tmp.path();
  mkdir((dir + "/sub").c_str(), 0755);
  Result<std::string> missing = MD5File(dir + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().text(),
            "open " + dir + "/missing: no such file or directory");
  Result<std::string> directory = MD5File(dir + "/sub");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.err().text(), "read " + dir + "/sub: is a directory");
}

}  // namespace
}  // namespace quaven
