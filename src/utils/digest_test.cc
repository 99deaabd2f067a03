#include "utils/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>

#include "test_util.h"

namespace quaven {
namespace {

using quaven::testing::TempDir;
using quaven::testing::WriteFile;

constexpr char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
constexpr char kMd5MillionA[] = "7707d6ae4e027c70eea2a935c2296f21";

TEST(DigestTest, Md5AcrossBlockBoundaries) {
  const TempDir tmp;
  const std::string& dir = tmp.path();
  ASSERT_TRUE(WriteFile(dir + "/empty", ""));
  ASSERT_TRUE(WriteFile(dir + "/abc", "abc"));
  ASSERT_TRUE(WriteFile(dir + "/million", std::string(1000000, 'a')));
  struct Case {
    std::string file;
    size_t block;
    std::string want;
  };
  const Case cases[] = {
      {"empty", kHashBlockSize, kMd5Empty},
      {"abc", 1, kMd5Abc},
      {"abc", 2, kMd5Abc},
      {"million", 4096, kMd5MillionA},
      {"million", kHashBlockSize, kMd5MillionA},
  };
  for (const Case& c : cases) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_md5(), nullptr), 1);
    Result<std::string> got = hashFile(ctx, dir + "/" + c.file, c.block);
    EVP_MD_CTX_free(ctx);
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_EQ(got.value(), c.want) << c.file << " in blocks of " << c.block;
  }
  Result<std::string> md5 = MD5File(dir + "/million");
  ASSERT_TRUE(md5.ok());
  EXPECT_EQ(md5.value(), kMd5MillionA);
}

// Only regular files are hashed: anything else would block (a FIFO) or
// never end (/dev/zero).
TEST(DigestTest, OnlyRegularFiles) {
  const TempDir tmp;
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string missing = tmp.path() + "/missing";
  const std::string with_nul = tmp.path() + std::string("/a\0b", 4);
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {fifo, "open " + fifo + ": not a regular file"},
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {tmp.path(), "read " + tmp.path() + ": is a directory"},
      {missing, "open " + missing + ": no such file or directory"},
      {with_nul, "open " + with_nul + ": invalid argument"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = MD5File(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.err().text(), c.want);
  }
}

}  // namespace
}  // namespace quaven
