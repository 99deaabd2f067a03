#include "utils/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace quaven {
namespace {

namespace fs = std::filesystem;
using quaven::testing::ReadFile;
using quaven::testing::TempDir;
using quaven::testing::WriteFile;

// Each test runs under umask 022, put back afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    old_mask_ = umask(022);
  }
  void TearDown() override { umask(old_mask_); }

  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  static mode_t Mode(const std::string& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  TempDir tmp_;
  mode_t old_mask_ = 0;
};

TEST_F(FileTest, SaveCreatesMissingDirsAndFileWithModesUnderUmask) {
  const struct {
    mode_t mask;
    mode_t dir_mode;
    mode_t file_mode;
  } cases[] = {{0, 0755, 0666}, {022, 0755, 0644}, {077, 0700, 0600}};
  for (const auto& c : cases) {
    std::string top = "m" + std::to_string(c.mask);
    umask(c.mask);
    Error err = SaveToFile("hello\n", P(top + "/a/b/out.js"));
    umask(022);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(ReadFile(P(top + "/a/b/out.js")), "hello\n");
    EXPECT_EQ(Mode(P(top)), c.dir_mode) << "umask " << c.mask;
    EXPECT_EQ(Mode(P(top + "/a/b")), c.dir_mode) << "umask " << c.mask;
    EXPECT_EQ(Mode(P(top + "/a/b/out.js")), c.file_mode) << "umask " << c.mask;
  }
}

TEST_F(FileTest, SaveReplacesLongerFileAndKeepsItsMode) {
  std::string f = P("x.js");
  ASSERT_TRUE(WriteFile(f, "a much longer previous content"));
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);

  ASSERT_FALSE(SaveToFile("short", f));
  EXPECT_EQ(ReadFile(f), "short");
  EXPECT_EQ(Mode(f), 0600u);

  ASSERT_FALSE(SaveToFile("", f));
  EXPECT_TRUE(fs::exists(f));
  EXPECT_EQ(ReadFile(f), "");
}

TEST_F(FileTest, SaveWritesContentWithNulBytesWhole) {
  std::string big(3 << 20, 'x');
  big[17] = '\0';
  big.back() = '\n';
  ASSERT_FALSE(SaveToFile(big, P("big")));
  EXPECT_EQ(ReadFile(P("big")), big);
}

TEST_F(FileTest, SaveErrors) {
  ASSERT_TRUE(WriteFile(P("plain"), "keep"));
  ASSERT_EQ(mkdir(P("sub").c_str(), 0755), 0);
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      // The deepest existing path is named, however far below it the
      // file was meant to go.
      {P("plain/out.js"), "mkdir " + P("plain") + ": not a directory"},
      {P("plain/x/y/out.js"), "mkdir " + P("plain") + ": not a directory"},
      {P("sub"), "open " + P("sub") + ": is a directory"},
      {P("sub/"), "open " + P("sub/") + ": is a directory"},
  };
  for (const auto& c : cases) {
    Error err = SaveToFile("data", c.path);
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.text(), c.want);
  }
  EXPECT_EQ(ReadFile(P("plain")), "keep");
  EXPECT_FALSE(fs::exists(P("plain/x")));
}

// A write that fails part way (here: past the file size limit) leaves the
// older file as it was and no temporary file beside it.
TEST_F(FileTest, FailedWriteLeavesTheOlderFile) {
  const std::string f = P("out/x.js");
  ASSERT_FALSE(SaveToFile("older", f));
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 1000;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Error err = SaveToFile(std::string(5000, 'n'), f);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "write " + f + ": file too large");
  EXPECT_EQ(ReadFile(f), "older");
  EXPECT_EQ(tmp_.List("out"), std::vector<std::string>{"x.js"});
}

// What is at the destination: a link is replaced by the file, never written
// through; a file that already holds the content is not touched; a device
// or FIFO is refused and stays.
TEST_F(FileTest, WhatIsAtTheDestination) {
  ASSERT_TRUE(WriteFile(P("target"), "outside"));
  ASSERT_EQ(symlink(P("target").c_str(), P("link.js").c_str()), 0);
  ASSERT_FALSE(SaveToFile("module", P("link.js")));
  EXPECT_EQ(ReadFile(P("target")), "outside");
  EXPECT_EQ(ReadFile(P("link.js")), "module");
  EXPECT_FALSE(fs::is_symlink(P("link.js")));
  EXPECT_EQ(Mode(P("link.js")), 0644u);

  struct stat before, after;
  ASSERT_EQ(stat(P("link.js").c_str(), &before), 0);
  usleep(20000);
  ASSERT_FALSE(SaveToFile("module", P("link.js")));
  ASSERT_EQ(stat(P("link.js").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Same size, other bytes: replaced.
  ASSERT_FALSE(SaveToFile("modulE", P("link.js")));
  EXPECT_EQ(ReadFile(P("link.js")), "modulE");

  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  for (const std::string& dest : {P("fifo"), std::string("/dev/full")}) {
    Error err = SaveToFile("data", dest);
    ASSERT_TRUE(err) << dest;
    EXPECT_EQ(err.text(), "open " + dest + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(P("fifo")));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_EQ(tmp_.List(),
            (std::vector<std::string>{"fifo", "link.js", "target"}));
}

// MoveFile treats what is at the destination as SaveToFile does.
TEST_F(FileTest, MoveFileReplacesLinksAndLeavesSameBytesAlone) {
  ASSERT_TRUE(WriteFile(P("target"), "outside"));
  fs::create_directories(P("out"));
  ASSERT_EQ(symlink(P("target").c_str(), P("out/link.js").c_str()), 0);
  ASSERT_TRUE(WriteFile(P("stage/link.js"), "module"));
  ASSERT_FALSE(MoveFile(P("stage/link.js"), P("out/link.js")));
  EXPECT_EQ(ReadFile(P("target")), "outside");
  EXPECT_FALSE(fs::is_symlink(P("out/link.js")));
  EXPECT_EQ(ReadFile(P("out/link.js")), "module");

  // The same bytes again: the old file stays (inode and all), the new goes.
  struct stat before, after;
  ASSERT_EQ(stat(P("out/link.js").c_str(), &before), 0);
  ASSERT_TRUE(WriteFile(P("stage/link.js"), "module"));
  ASSERT_FALSE(MoveFile(P("stage/link.js"), P("out/link.js")));
  ASSERT_EQ(stat(P("out/link.js").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(P("stage/link.js")));

  // Into a directory that isn't there yet; onto a directory or a FIFO: no.
  ASSERT_TRUE(WriteFile(P("stage/a"), "a"));
  ASSERT_FALSE(MoveFile(P("stage/a"), P("out/new/dir/a")));
  EXPECT_EQ(ReadFile(P("out/new/dir/a")), "a");
  ASSERT_TRUE(WriteFile(P("stage/b"), "b"));
  ASSERT_EQ(mkfifo(P("out/fifo").c_str(), 0644), 0);
  EXPECT_EQ(MoveFile(P("stage/b"), P("out/new")).text(),
            "rename " + P("out/new") + ": is a directory");
  EXPECT_EQ(MoveFile(P("stage/b"), P("out/fifo")).text(),
            "open " + P("out/fifo") + ": not a regular file");
  EXPECT_EQ(ReadFile(P("stage/b")), "b");
}

TEST_F(FileTest, ListFilesAndRemoveTree) {
  for (const char* f : {"t/b", "t/a/z", "t/a/y/x", "t/.hidden"}) {
    ASSERT_TRUE(WriteFile(P(f), f));
  }
  fs::create_directories(P("t/empty"));
  ASSERT_EQ(symlink(P("t/b").c_str(), P("t/link").c_str()), 0);
  Result<std::vector<std::string>> files = ListFiles(P("t"));
  ASSERT_TRUE(files.ok()) << files.err().text();
  EXPECT_EQ(files.value(),
            (std::vector<std::string>{".hidden", "a/y/x", "a/z", "b"}));
  EXPECT_FALSE(ListFiles(P("missing")).ok());

  ASSERT_TRUE(WriteFile(P("kept"), "kept"));
  ASSERT_EQ(symlink(P("kept").c_str(), P("t/a/to-kept").c_str()), 0);
  ASSERT_FALSE(RemoveTree(P("t")));
  EXPECT_FALSE(fs::exists(P("t")));
  EXPECT_EQ(ReadFile(P("kept")), "kept");  // a link is removed, not followed
  EXPECT_FALSE(RemoveTree(P("t")));        // gone already: no error
}

// Below a root, each operation meets a link on the way (root/lnk, to a
// directory outside) and fails naming it, with nothing outside changed;
// the same operation through real directories works.
TEST_F(FileTest, NothingBelowARootGoesThroughALink) {
  const std::string root = P("root");
  const std::string why =
      " is a link: quavengen writes and removes nothing through one";
  const struct {
    const char* what;
    std::function<Error(const std::string& sub)> op;  // sub: "lnk" or "real"
    std::string done;  // what root/real/... holds after it ("" gone)
  } cases[] = {
      {"save",
       [&](const std::string& sub) {
         return SaveBelow("new", root, sub + "/d/f");
       },
       "new"},
      {"move",
       [&](const std::string& sub) {
         EXPECT_TRUE(WriteFile(P("stage/f"), "new"));
         return MoveBelow(P("stage/f"), root, sub + "/d/f");
       },
       "new"},
      {"make directories",
       [&](const std::string& sub) {
         return MakeDirsBelow(root, sub + "/d/e");
       },
       "/"},
      {"remove",
       [&](const std::string& sub) { return RemoveBelow(root, sub + "/d/f"); },
       ""},
      {"remove a tree",
       [&](const std::string& sub) {
         return RemoveTreeBelow(root, sub + "/d");
       },
       ""},
      {"remove an empty directory",
       [&](const std::string& sub) {
         EXPECT_TRUE(RemoveBelow(root, sub + "/d/f").ok() || sub == "lnk");
         Result<bool> gone = RemoveEmptyDirBelow(root, sub + "/d");
         if (!gone.ok()) return gone.err();
         return gone.value() ? Error() : Error("kept");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(P("outside"));
    fs::remove_all(root);
    ASSERT_TRUE(WriteFile(P("outside/d/f"), "old"));
    ASSERT_TRUE(WriteFile(P("root/real/d/f"), "old"));
    ASSERT_EQ(symlink(P("outside").c_str(), P("root/lnk").c_str()), 0);
    EXPECT_EQ(c.op("lnk").text(), P("root/lnk") + why);
    EXPECT_EQ(ReadFile(P("outside/d/f")), "old");
    EXPECT_FALSE(fs::exists(P("outside/d/e")));
    EXPECT_EQ(c.op("real").text(), "");
    const std::string f = P("root/real/d/f");
    if (c.done.empty()) {
      EXPECT_FALSE(fs::exists(f));
    } else if (c.done == "/") {
      EXPECT_TRUE(fs::is_directory(P("root/real/d/e")));
    } else {
      EXPECT_EQ(ReadFile(f), c.done);
    }
  }
  // A link as the last element is the one thing removed, not followed;
  // a missing file is no error.
  ASSERT_EQ(symlink(P("outside/d/f").c_str(), P("root/real/last").c_str()), 0);
  EXPECT_EQ(RemoveBelow(root, "real/last").text(), "");
  EXPECT_EQ(ReadFile(P("outside/d/f")), "old");
  EXPECT_EQ(RemoveBelow(root, "real/missing/f").text(), "");
}

// A full non-blocking descriptor (a pipe shared with a parent that made it
// so) is waited out, not taken for a failure.
TEST_F(FileTest, WriteAllWaitsOutAFullNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const std::string data(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno == EAGAIN) {
        usleep(1000);
      } else if (errno != EINTR) {
        break;
      }
    }
  });
  Error err = WriteAll(fds[1], data, "pipe");
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(got.size(), data.size());
}

TEST_F(FileTest, EnsureBaseDir) {
  ASSERT_TRUE(WriteFile(P("plain"), ""));
  ASSERT_EQ(mkdir(P("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(P("real").c_str(), P("link").c_str()), 0);
  ASSERT_EQ(symlink(P("plain").c_str(), P("filelink").c_str()), 0);
  ASSERT_EQ(symlink(P("nowhere").c_str(), P("dangling").c_str()), 0);

  const struct {
    std::string path;
    std::string want_err;  // empty: success
    std::string made;      // a directory that must exist afterwards
  } cases[] = {
      {"/quaven.index", "", "/"},
      {P("link/a/b.js"), "", P("real/a")},  // links are followed
      {P("new//deep/./er/f"), "", P("new/deep/er")},
      {P("n/.."), "", P("n")},  // only the part before the last '/'
      {P("filelink/f"), "mkdir " + P("filelink") + ": not a directory", ""},
      {P("dangling/f"), "mkdir " + P("dangling") + ": file exists", ""},
  };
  for (const auto& c : cases) {
    Error err = EnsureBaseDir(c.path);
    if (c.want_err.empty()) {
      EXPECT_FALSE(err) << c.path << ": " << err.text();
    } else {
      ASSERT_TRUE(err) << c.path;
      EXPECT_EQ(err.text(), c.want_err);
    }
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(c.made)) << c.made;
    }
  }
}

TEST_F(FileTest, EnsureBaseDirOfRelativeAndBareNames) {
  char* old = getcwd(nullptr, 0);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  Error bare = EnsureBaseDir("name.js");
  Error rel = EnsureBaseDir("a/b/name.js");
  Error saved = SaveToFile("x", "c/f.js");
  ASSERT_EQ(chdir(old), 0);
  free(old);

  EXPECT_FALSE(bare);
  EXPECT_FALSE(rel);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(fs::exists(P("name.js")));
  EXPECT_TRUE(fs::is_directory(P("a/b")));
  EXPECT_FALSE(fs::exists(P("a/b/name.js")));
  EXPECT_EQ(ReadFile(P("c/f.js")), "x");
}

// Files of kernel interfaces pass for regular ones in stat; their file
// systems tell them apart from those that hold data.
TEST(KernelInterfaceFsTest, ByFileSystemType) {
  const struct {
    int64_t type;
    bool kernel;
  } cases[] = {
      {PROC_SUPER_MAGIC, true},   {SYSFS_MAGIC, true},
      {DEBUGFS_MAGIC, true},      {TRACEFS_MAGIC, true},
      {SECURITYFS_MAGIC, true},   {CGROUP2_SUPER_MAGIC, true},
      {EXT4_SUPER_MAGIC, false},  {TMPFS_MAGIC, false},
      {BTRFS_SUPER_MAGIC, false}, {OVERLAYFS_SUPER_MAGIC, false},
      {NFS_SUPER_MAGIC, false},   {XFS_SUPER_MAGIC, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KernelInterfaceFs(c.type), c.kernel) << std::hex << c.type;
  }
}

// A limit in MiB: a file of exactly the limit is within it, one byte more
// is not; 0 is none.
TEST(LargerThanMiBTest, Boundaries) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const struct {
    uint64_t size;
    uint64_t max_mib;
    bool larger;
  } cases[] = {
      {0, 1, false},
      {kMiB, 1, false},
      {kMiB + 1, 1, true},
      {2047 * kMiB, 2047, false},
      {2047 * kMiB + 1, 2047, true},
      {uint64_t{1} << 40, 2047, true},
      {UINT64_MAX, 2047, true},
      {UINT64_MAX, 0, false},
      {uint64_t{1} << 40, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LargerThanMiB(c.size, c.max_mib), c.larger)
        << c.size << " against " << c.max_mib << " MiB";
  }
}

// A file over the limit is refused by its size, before a byte is read: a
// sparse terabyte costs nothing.
TEST_F(FileTest, ReadWholeFileRefusesAFileOverItsLimit) {
  constexpr off_t kMiB = off_t{1} << 20;
  const struct {
    off_t size;
    uint64_t max_mib;
    bool refused;
  } cases[] = {
      {kMiB, 1, false},
      {kMiB + 1, 1, true},
      {off_t{1} << 40, 2047, true},
      {3 * kMiB, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    ASSERT_TRUE(WriteFile(P("f"), "x"));
    ASSERT_EQ(truncate(P("f").c_str(), c.size), 0);
    Result<std::string> got = ReadWholeFile(P("f"), nullptr, c.max_mib);
    if (c.refused) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().text(),
                P("f") + ": larger than " + std::to_string(c.max_mib) + " MiB");
    } else {
      ASSERT_TRUE(got.ok()) << got.err().text();
      EXPECT_EQ(got.value().size(), static_cast<size_t>(c.size));
    }
  }
}

}  // namespace
}  // namespace quaven
