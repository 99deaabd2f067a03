#include "utils/digest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "test_util.h"
#include "utils/quote.h"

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
  // The block sizes force different splits: "abc" by 2 is read as "ab" then "c", and the million
  // bytes by 4096 make 244 full blocks and a last one of 576.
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

TEST(DigestTest, Md5OfText) {
  // The explicit length 3 keeps the NUL and the "b" after it, which a plain C string would lose.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& [text, want] : cases) {
    Result<std::string> got = MD5Hex(text);
    ASSERT_TRUE(got.ok()) << got.err().text();
    // Eight bytes are enough to tell the cases apart without printing a million letters on
    // failure.
    EXPECT_EQ(got.value(), want) << Quote(text.substr(0, 8));
  }
}

// The check value, RFC 3720's vectors, and lengths around a word, each
// against a bit-by-bit CRC.
TEST(DigestTest, Crc32c) {
  std::string ramp;
  for (int i = 0; i < 32; ++i) ramp += static_cast<char>(i);
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0},
      {"123456789", 0xE3069283u},
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xff'), 0x62A8AB43u},
      {ramp, 0x46DD794Eu},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Crc32c(text), want) << Quote(text.substr(0, 9));
  }
  auto slow = [](std::string_view s) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : s) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
    }
    return ~c;
  };
  std::string text;
  for (size_t n = 0; n < 40; ++n) {
    EXPECT_EQ(Crc32c(text), slow(text)) << n;
    text += static_cast<char>(n * 37 + 11);
  }
}

// RFC 4231's vectors (a short key, a text key, a key longer than a block)
// and the empty key.
TEST(DigestTest, HmacSha256) {
  const struct {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = HmacSha256Hex(c.key, c.data);
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_EQ(got.value(), c.want) << c.data;
  }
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
      {with_nul, "open " + Quote(with_nul) + ": invalid argument"},
      // Kernel interfaces that say they are regular files: this one would
      // read for terabytes.
      {"/proc/self/pagemap", "open /proc/self/pagemap: not a regular file"},
      {"/proc/self/status", "open /proc/self/status: not a regular file"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = MD5File(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.err().text(), c.want);
  }
}

// The hash asks before every block whether an interrupt came, and stops at
// the first one: a program of a terabyte must not hold up a signal.
TEST(DigestTest, AnInterruptStopsTheHashBetweenBlocks) {
  const TempDir tmp;
  ASSERT_TRUE(tmp.Write("ten", std::string(10 * 4096, 'a')));
  struct Case {
    int stop_at;  // the ask that answers SIGTERM; 0 never
    int asks;     // how many asks there were
    std::string want;
  };
  const Case cases[] = {
      {1, 1, "interrupted by signal: terminated"},
      {4, 4, "interrupted by signal: terminated"},
      // Ten blocks and the read that finds the end.
      {0, 11, "2f91f336eb728d8ff4a9bcc66b128553"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_at);
    int asks = 0;
    Result<std::string> got = MD5File(tmp.path() + "/ten", 4096, [&] {
      return ++asks == c.stop_at ? SIGTERM : 0;
    });
    EXPECT_EQ(got.ok() ? got.value() : got.err().text(), c.want);
    EXPECT_EQ(asks, c.asks);
  }
}

}  // namespace
}  // namespace quaven
