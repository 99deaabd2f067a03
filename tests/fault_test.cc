// Faults from outside, through the built program: full and read-only file
// systems, children that die by signal, files that vanish or are not files,
// extreme paths, a very large index and every byte value in names. Each run
// must end with status 0 or with status 2 and exactly one "panic: " line,
// never by a signal and never by hanging (every run has a deadline).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_binary.h"

namespace quaven {
namespace {

using quaven::testing::BaseEnv;
using quaven::testing::ExpectModuleParses;
using quaven::testing::ReadFile;
using quaven::testing::TempDir;

namespace fs = std::filesystem;

struct Outcome {
  bool timed_out = false;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `prog` with `argv` in `cwd` and kills its whole process group once
// `timeout` seconds have passed; a hang shows up as timed_out, not as a test
// run that never ends.
Outcome RunBounded(const std::string& prog, const std::vector<std::string>& argv,
                   const std::string& cwd, const std::vector<std::string>& env,
                   double timeout = 60) {
  Outcome o;
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    if (out != nullptr) fclose(out);
    if (err != nullptr) fclose(err);
    return o;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fileno(out), 1);
  posix_spawn_file_actions_adddup2(&fa, fileno(err), 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << prog << ": " << strerror(rc);
  } else {
    const double deadline = Now() + timeout;
    int status = 0;
    for (;;) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (Now() > deadline) {
        o.timed_out = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(2000);
    }
    if (!o.timed_out && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    if (!o.timed_out && WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = testing::internal::ReadAll(fileno(out));
    o.err = testing::internal::ReadAll(fileno(err));
  }
  fclose(out);
  fclose(err);
  return o;
}

// Exit status 2 and exactly one line on standard error: "panic: " + want.
void ExpectPanic(const Outcome& o, const std::string& want) {
  EXPECT_FALSE(o.timed_out) << "hung";
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "panic: " + want + "\n");
}

// Exit status 2 with one "panic: " line, or success; never a crash or hang.
void ExpectCleanEnd(const Outcome& o) {
  EXPECT_FALSE(o.timed_out) << "hung";
  EXPECT_EQ(o.signal, 0) << o.err;
  if (o.exit_code == 0) return;
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err.rfind("panic: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

const char kSchema[] =
    "syntax = \"proto3\";\npackage chat;\n"
    "message Ping { string text = 1; }\n"
    "service Talk { rpc Say(Ping) returns (Ping); }\n";
const char kOlderRegistry[] = "// registry of an older run\n";

// A project in proj/ (the working directory) with one schema and one
// implementor; stub programs in bin/, the only directory on PATH.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(tmp_.Write("proj/api/chat.proto", kSchema));
    ASSERT_TRUE(tmp_.Write("proj/bin/calc", "program bytes\n"));
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           R"({"protos": [{"path": "api/chat.proto"}],
                               "implementors": {"calc": "bin/calc"}})"));
    Stub("npx", "echo /stub/protoc-gen-ts");
    Stub("protoc", "exit 0");
  }

  std::string P(const std::string& rel) const { return tmp_.path() + "/" + rel; }

  // bin/NAME as a shell script with `body`; shell builtins only.
  void Stub(const std::string& name, const std::string& body) {
    ASSERT_TRUE(tmp_.Write("bin/" + name, "#!/bin/sh\n" + body + "\n"));
    ASSERT_EQ(chmod(P("bin/" + name).c_str(), 0755), 0);
  }

  Outcome Run(const std::vector<std::string>& args, double timeout = 60) {
    std::vector<std::string> argv = {"quavengen"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = BaseEnv(P("proj"));
    env[0] = "PATH=" + P("bin");
    return RunBounded(QUAVENGEN_BIN, argv, P("proj"), env, timeout);
  }

  TempDir tmp_;
};

// A tmpfs mounted for one test and always unmounted after it.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& size) : dir_(dir) {
    fs::create_directories(dir);
    const std::string opts = "size=" + size + ",mode=0755";
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = strerror(errno);
    }
  }
  ~Tmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool RemountReadOnly() {
    return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                 nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system holding `dir` until a write fails.
void Fill(const std::string& dir) {
  std::ofstream f(dir + "/filler", std::ios::binary);
  const std::string block(4096, 'x');
  while (f.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    f.flush();
    if (!f) break;
  }
}

TEST_F(FaultTest, FullFileSystemForTheOutputTree) {
  Tmpfs mnt(P("mnt"), "256k");
  if (!mnt.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << mnt.why()
                 << "); needs root or CAP_SYS_ADMIN";
  }
  ASSERT_TRUE(tmp_.Write("mnt/lib/zdialapp.js", kOlderRegistry));
  Fill(P("mnt"));
  Outcome o = Run({"-out", P("mnt")});
  ExpectPanic(o, "write " + P("mnt/lib/chat/index.js") +
                     ": no space left on device");
  EXPECT_EQ(o.out, "Generating chat chat\n");
  EXPECT_EQ(ReadFile(P("mnt/lib/zdialapp.js")), kOlderRegistry);

  // With no schema entries the registry itself is what cannot be written;
  // enough apps that it needs more room than the older file frees.
  std::string impls;
  for (int i = 0; i < 100; ++i) {
    impls += (i ? ", \"app" : "\"app") + std::to_string(i) + "\": \"bin/calc\"";
  }
  ASSERT_TRUE(tmp_.Write("proj/quaven.index", "{\"implementors\": {" + impls + "}}"));
  o = Run({"-out", P("mnt")});
  ExpectPanic(o, "write " + P("mnt/lib/zdialapp.js") +
                     ": no space left on device");
}

TEST_F(FaultTest, ReadOnlyFileSystemForTheOutputTree) {
  Tmpfs mnt(P("mnt"), "1m");
  if (!mnt.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << mnt.why()
                 << "); needs root or CAP_SYS_ADMIN";
  }
  ASSERT_TRUE(tmp_.Write("mnt/lib/zdialapp.js", kOlderRegistry));
  ASSERT_TRUE(mnt.RemountReadOnly()) << strerror(errno);

  Outcome o = Run({"-out", P("mnt")});
  ExpectPanic(o, "mkdir " + P("mnt/lib/chat") + ": read-only file system");
  EXPECT_EQ(o.out, "Generating chat chat\n");

  ASSERT_TRUE(tmp_.Write("proj/quaven.index", R"({"implementors": {"calc": "bin/calc"}})"));
  o = Run({"-out", P("mnt")});
  ExpectPanic(o, "open " + P("mnt/lib/zdialapp.js") + ": read-only file system");
  EXPECT_EQ(ReadFile(P("mnt/lib/zdialapp.js")), kOlderRegistry);
}

// Runs bin/protoc directly to learn whether this system reports a core dump
// for it (that depends on core_pattern and limits, not on us).
bool StubDumpsCore(const std::string& prog, const std::string& cwd) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("protoc"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST_F(FaultTest, CompilerEndedBySignal) {
  ASSERT_TRUE(tmp_.Write("proj/lib/zdialapp.js", kOlderRegistry));

  Stub("protoc", "kill -KILL $$");
  Outcome o = Run({});
  ExpectPanic(o, "signal: killed");
  EXPECT_EQ(o.out, "Generating chat chat\n");
  EXPECT_EQ(ReadFile(P("proj/lib/zdialapp.js")), kOlderRegistry);

  Stub("protoc", "ulimit -c unlimited 2>/dev/null\nkill -SEGV $$");
  const bool core = StubDumpsCore(P("bin/protoc"), P("proj"));
  o = Run({});
  ExpectPanic(o, std::string("signal: segmentation fault") +
                     (core ? " (core dumped)" : ""));
  EXPECT_EQ(ReadFile(P("proj/lib/zdialapp.js")), kOlderRegistry);
}

TEST_F(FaultTest, ProgramThatDisappearsBetweenRuns) {
  Outcome o = Run({});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const std::string registry = ReadFile(P("proj/lib/zdialapp.js"));
  ASSERT_NE(registry.find("calc"), std::string::npos);

  ASSERT_TRUE(fs::remove(P("proj/bin/calc")));
  o = Run({});
  ExpectPanic(o, "open " + P("proj/bin/calc") + ": no such file or directory");
  EXPECT_EQ(ReadFile(P("proj/lib/zdialapp.js")), registry);
}

// Whatever the index path names, the load ends promptly: a directory and
// /dev/zero fail like bad content, and a FIFO with no writer must not block
// the open (it reads as empty).
TEST_F(FaultTest, IndexThatIsNoRegularFile) {
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  struct Case {
    std::string index;
    std::string want;  // the panic text; empty: any one panic line
  };
  const Case cases[] = {
      {P("proj/api"), "read " + P("proj/api") + ": is a directory"},
      {P("fifo"), "EOF"},
      {"/dev/zero", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    for (const char* mode : {"-dep", "-dep=false"}) {
      Outcome o = Run({mode, "-index", c.index}, 20);
      if (c.want.empty()) {
        ExpectCleanEnd(o);
        EXPECT_EQ(o.exit_code, 2);
      } else {
        ExpectPanic(o, c.want);
      }
      EXPECT_EQ(o.out, "");
    }
  }
}

std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// ".." runs far deeper than the directory tree stop at the root, textually,
// in the index path, the schema and program paths and the output root.
TEST_F(FaultTest, VeryDeepDotDotPaths) {
  const std::string up = Repeat("../", 20000);
  const std::string rel_tmp = tmp_.path().substr(1);  // without the leading '/'
  ASSERT_TRUE(tmp_.Write(
      "proj/quaven.index",
      "{\"protos\": [{\"path\": \"" + up + rel_tmp + "/proj/api/chat.proto\"}]," +
          "\"implementors\": {\"calc\": \"" + up + "x/../" + rel_tmp +
          "/proj/bin/calc\"}}"));
  Outcome o = Run({"-dep", "-index", up + rel_tmp + "/proj/quaven.index"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "[\"" + P("proj/api/chat.proto") + "\",\"" +
                       P("proj/bin/calc") + "\"]\n");

  o = Run({"-out", up + rel_tmp + "/proj/gen"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(fs::exists(P("proj/gen/lib/chat/index.js")));
  EXPECT_TRUE(fs::exists(P("proj/gen/lib/zdialapp.js")));

  // A clean path longer than the system accepts fails in the open.
  const std::string deep = Repeat("d/", 3000) + "calc";
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         "{\"implementors\": {\"calc\": \"" + deep + "\"}}"));
  o = Run({});
  ExpectPanic(o, "open " + P("proj/" + deep) + ": file name too long");
}

// Debug builds under the sanitizers read JSON some 15 times slower, so
// there the large index is a tenth of the size: still thousands of read
// blocks, which is what the size is for.
#ifdef __SANITIZE_ADDRESS__
constexpr int kBigIndexEntries = 100;
#else
constexpr int kBigIndexEntries = 1000;
#endif

// 100 MB of index, almost all of it permission texts, loads and lists; the
// same bytes cut short fail with "unexpected EOF".
TEST_F(FaultTest, HundredMegabyteIndex) {
  const std::string perm = "\"" + std::string(1000, 'p') + "\",";
  std::string index = "{\"protos\": [";
  const int entries = kBigIndexEntries;
  for (int i = 0; i < entries; ++i) {
    index += "{\"path\": \"api/s" + std::to_string(i) + ".proto\", \"permissions\": [" +
             Repeat(perm, 100) + "\"last\"]},";
  }
  index += "null], \"implementors\": {\"calc\": \"bin/calc\"}}";
  ASSERT_GE(index.size(), entries * 100'000u);
  ASSERT_TRUE(tmp_.Write("proj/big.index", index));
  std::string want = "[";
  for (int i = 0; i < entries; ++i) want += "\"" + P("proj/api/s" + std::to_string(i) + ".proto") + "\",";
  want += "\"" + P("proj") + "\",\"" + P("proj/bin/calc") + "\"]\n";

  Outcome o = Run({"-dep", "-index", "big.index"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, want);

  index.pop_back();
  ASSERT_TRUE(tmp_.Write("proj/big.index", index));
  o = Run({"-dep", "-index", "big.index"});
  ExpectPanic(o, "unexpected EOF");
  EXPECT_EQ(o.out, "");
  fs::remove(P("proj/big.index"));
}

std::string JsonEscapedByte(int b) {
  char buf[8];
  snprintf(buf, sizeof buf, "\\u%04x", b);
  return buf;
}

// Every code point U+0000..U+00FF, as a JSON escape, in app names and in
// permissions: the run succeeds and both modules still parse.
TEST_F(FaultTest, EveryByteValueInNamesAndPermissions) {
  std::string perms, impls;
  for (int b = 0; b < 256; ++b) {
    const std::string c = JsonEscapedByte(b);
    perms += (b ? "," : "") + std::string("\"") + c + "x" + c + "\"";
    impls += (b ? "," : "") + std::string("\"") + c + "/" + c + "\": \"bin/calc\"";
  }
  // Names that collide once '/' and other characters are replaced.
  impls += ", \"a/b\": \"bin/calc\", \"a_b\": \"bin/calc\", \"class\": \"bin/calc\"";
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         "{\"protos\": [{\"path\": \"api/chat.proto\", "
                         "\"permissions\": [" + perms + "]}], "
                         "\"implementors\": {" + impls + "}}"));
  Outcome o = Run({});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string registry = ReadFile(P("proj/lib/zdialapp.js"));
  // 259 implementors, one progInfos entry each.
  size_t entries = 0;
  for (size_t at = registry.find("progInfos["); at != std::string::npos;
       at = registry.find("progInfos[", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 259u);
  ExpectModuleParses(ReadFile(P("proj/lib/chat/index.js")));
  ExpectModuleParses(registry);
}

// Raw bytes in an app name: controls (not allowed unescaped in JSON), DEL
// (allowed), and one of each kind of byte that is not UTF-8 on its own
// (continuation, overlong and surrogate leads, cut-short leads, never
// valid): each ends the run cleanly.
TEST_F(FaultTest, RawBytesInAnAppName) {
  const int bytes[] = {0x00, 0x01, 0x09, 0x0a, 0x0d, 0x1f, 0x7f, 0x80, 0xbf,
                       0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4,
                       0xf5, 0xff};
  for (int b : bytes) {
    SCOPED_TRACE(b);
    ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                           std::string("{\"implementors\": {\"a") +
                               static_cast<char>(b) + "\": \"bin/calc\"}}"));
    Outcome o = Run({"-dep"}, 20);
    ExpectCleanEnd(o);
    if (o.exit_code == 0) {
      EXPECT_EQ(o.out, "[\"" + P("proj/bin/calc") + "\"]\n");
    } else {
      EXPECT_EQ(o.out, "");
    }
  }
}

}  // namespace
}  // namespace quaven
