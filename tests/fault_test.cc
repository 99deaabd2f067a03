// Faults from outside, through the built program: full and read-only file
// systems, children that die by signal, files that vanish or are not files,
// extreme paths, a very large index and every byte value in names. Each run
// must end with status 0 or with status 2 and exactly one "panic: " line,
// never by a signal and never by hanging (every run has a deadline).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run_binary.h"

namespace quaven {
namespace {

using quaven::testing::BaseEnv;
using quaven::testing::ExpectModuleParses;
using quaven::testing::ReadFile;
using quaven::testing::TempDir;

namespace fs = std::filesystem;

using Outcome = quaven::testing::RunResult;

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

  std::string P(const std::string& rel) const {
    return tmp_.path() + "/" + rel;
  }

  // bin/NAME as a shell script with `body`; shell builtins only.
  void Stub(const std::string& name, const std::string& body) {
    ASSERT_TRUE(tmp_.Write("bin/" + name, "#!/bin/sh\n" + body + "\n"));
    ASSERT_EQ(chmod(P("bin/" + name).c_str(), 0755), 0);
  }

  Outcome Run(const std::vector<std::string>& args, double timeout = 60) {
    quaven::testing::RunSpec spec;
    spec.argv = {"quavengen"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = P("proj");
    spec.env = BaseEnv(P("proj"));
    spec.env[0] = "PATH=" + P("bin");
    spec.timeout = timeout;
    Outcome o = quaven::testing::RunBinary(QUAVENGEN_BIN, spec);
    EXPECT_EQ(o.error, "");
    return o;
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

// A full file system under an older good tree: the run fails on the first
// module it cannot write, and every module of the older tree stays whole,
// with no temporary file left beside it.
TEST_F(FaultTest, FullFileSystemForTheOutputTree) {
  Tmpfs mnt(P("mnt"), "256k");
  if (!mnt.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << mnt.why()
                 << "); needs root or CAP_SYS_ADMIN";
  }
  Outcome o = Run({"-out", P("mnt")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const std::string index = ReadFile(P("mnt/lib/chat/index.js"));
  const std::string registry = ReadFile(P("mnt/lib/zdialapp.js"));

  ASSERT_TRUE(
      tmp_.Write("proj/api/chat.proto",
                 std::string(kSchema) +
                     "service Echo { rpc Back(Ping) returns (Ping); }\n"));
  Fill(P("mnt"));
  o = Run({"-out", P("mnt")});
  ExpectPanic(
      o, "write " + P("mnt/lib/chat/index.js") + ": no space left on device");
  EXPECT_EQ(o.out, "Generating chat chat\n");
  EXPECT_EQ(ReadFile(P("mnt/lib/chat/index.js")), index);
  EXPECT_EQ(ReadFile(P("mnt/lib/zdialapp.js")), registry);

  // With no schema entries the registry itself is what cannot be written.
  std::string impls;
  for (int i = 0; i < 100; ++i) {
    impls += (i ? ", \"app" : "\"app") + std::to_string(i) + "\": \"bin/calc\"";
  }
  ASSERT_TRUE(
      tmp_.Write("proj/quaven.index", "{\"implementors\": {" + impls + "}}"));
  o = Run({"-out", P("mnt")});
  ExpectPanic(
      o, "write " + P("mnt/lib/zdialapp.js") + ": no space left on device");
  EXPECT_EQ(ReadFile(P("mnt/lib/zdialapp.js")), registry);
  ExpectModuleParses(ReadFile(P("mnt/lib/zdialapp.js")));
  EXPECT_EQ(
      tmp_.List("mnt/lib"),
      (std::vector<std::string>{".quavengen-state", "chat", "package.json",
                                "zdialapp.d.ts", "zdialapp.js"}));
  EXPECT_EQ(tmp_.List("mnt/lib/chat"),
            (std::vector<std::string>{"index.d.ts", "index.js"}));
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

  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"implementors": {"calc": "bin/calc"}})"));
  o = Run({"-out", P("mnt")});
  ExpectPanic(o,
              "open " + P("mnt/lib/zdialapp.js") + ": read-only file system");
  EXPECT_EQ(ReadFile(P("mnt/lib/zdialapp.js")), kOlderRegistry);
}

// Runs bin/protoc directly to learn whether this system reports a core dump
// for it (that depends on core_pattern and limits, not on us).
bool StubDumpsCore(const std::string& prog, const std::string& cwd) {
  quaven::testing::RunSpec spec;
  spec.argv = {"protoc"};
  spec.cwd = cwd;
  spec.env = BaseEnv(cwd);
  spec.timeout = 20;
  const Outcome o = quaven::testing::RunBinary(prog, spec);
  return o.signal != 0 && o.core_dumped;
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
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         "{\"protos\": [{\"path\": \"" + up + rel_tmp +
                             "/proj/api/chat.proto\"}]," +
                             "\"implementors\": {\"calc\": \"" + up + "x/../" +
                             rel_tmp + "/proj/bin/calc\"}}"));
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

// 10 MB of index, almost all of it permission texts, loads and lists:
// thousands of read blocks, which is what the size is for. The same bytes
// cut short fail with "unexpected EOF".
TEST_F(FaultTest, TenMegabyteIndex) {
  const std::string perm = "\"" + std::string(1000, 'p') + "\",";
  std::string index = "{\"protos\": [";
  const int entries = 100;
  for (int i = 0; i < entries; ++i) {
    index += "{\"path\": \"api/s" + std::to_string(i) +
             ".proto\", \"permissions\": [" + Repeat(perm, 100) + "\"last\"]},";
  }
  index += "null], \"implementors\": {\"calc\": \"bin/calc\"}}";
  ASSERT_GE(index.size(), entries * 100'000u);
  ASSERT_TRUE(tmp_.Write("proj/big.index", index));
  std::string want = "[";
  for (int i = 0; i < entries; ++i)
    want += "\"" + P("proj/api/s" + std::to_string(i) + ".proto") + "\",";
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
    impls +=
        (b ? "," : "") + std::string("\"") + c + "/" + c + "\": \"bin/calc\"";
  }
  // Names that collide once '/' and other characters are replaced.
  impls +=
      ", \"a/b\": \"bin/calc\", \"a_b\": \"bin/calc\", \"class\": \"bin/calc\"";
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         "{\"protos\": [{\"path\": \"api/chat.proto\", "
                         "\"permissions\": [" +
                             perms +
                             "]}], "
                             "\"implementors\": {" +
                             impls + "}}"));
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

// Raw bytes in an app name: controls are not allowed unescaped in a JSON
// string and bytes that are not UTF-8 would make the modules invalid text,
// so both fail the load; DEL is an ordinary character. The reported column
// is that of the offending byte, or of the byte after a cut-short lead.
TEST_F(FaultTest, RawBytesInAnAppName) {
  struct Case {
    int byte;
    std::string want;  // the panic text; empty: success
  };
  const std::string col21 = " in string literal (line 1, column 21)";
  const std::string col22 = " in string literal (line 1, column 22)";
  const Case cases[] = {
      {0x00, "invalid character '\\x00'" + col21},
      {0x01, "invalid character '\\x01'" + col21},
      {0x09, "invalid character '\\t'" + col21},
      {0x0a, "invalid character '\\n'" + col21},
      {0x0d, "invalid character '\\r'" + col21},
      {0x1f, "invalid character '\\x1f'" + col21},
      {0x7f, ""},
      {0x80, "invalid UTF-8" + col21},
      {0xbf, "invalid UTF-8" + col21},
      {0xc0, "invalid UTF-8" + col21},
      {0xc1, "invalid UTF-8" + col21},
      {0xc2, "invalid UTF-8" + col22},
      {0xdf, "invalid UTF-8" + col22},
      {0xe0, "invalid UTF-8" + col22},
      {0xed, "invalid UTF-8" + col22},
      {0xef, "invalid UTF-8" + col22},
      {0xf0, "invalid UTF-8" + col22},
      {0xf4, "invalid UTF-8" + col22},
      {0xf5, "invalid UTF-8" + col21},
      {0xff, "invalid UTF-8" + col21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    ASSERT_TRUE(
        tmp_.Write("proj/quaven.index", std::string("{\"implementors\": {\"a") +
                                            static_cast<char>(c.byte) +
                                            "\": \"bin/calc\"}}"));
    Outcome o = Run({"-dep"}, 20);
    if (c.want.empty()) {
      EXPECT_EQ(o.exit_code, 0) << o.err;
      EXPECT_EQ(o.out, "[\"" + P("proj/bin/calc") + "\"]\n");
    } else {
      ExpectPanic(o, c.want);
      EXPECT_EQ(o.out, "");
    }
  }
}

// Schemas, imports and programs are read only when they are regular files:
// a FIFO would block the run and a device might never end. Each case ends
// promptly with one line naming the path.
TEST_F(FaultTest, InputsThatAreNoRegularFile) {
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(tmp_.Write("proj/api/importer.proto",
                         "syntax = \"proto3\";\nimport \"side.proto\";\n"));
  struct Case {
    std::string index;
    std::string want;
  };
  auto schema = [](const std::string& path) {
    return "{\"protos\": [{\"path\": \"" + path + "\"}]}";
  };
  auto program = [](const std::string& path) {
    return "{\"implementors\": {\"calc\": \"" + path + "\"}}";
  };
  const std::string importer = P("proj/api/importer.proto");
  const Case cases[] = {
      {schema(P("fifo")), "open " + P("fifo") + ": not a regular file"},
      {schema("/dev/zero"), "open /dev/zero: not a regular file"},
      {schema("/dev/null"), "open /dev/null: not a regular file"},
      {schema("api"), "read " + P("proj/api") + ": is a directory"},
      {program(P("fifo")), "open " + P("fifo") + ": not a regular file"},
      {program("/dev/zero"), "open /dev/zero: not a regular file"},
      {program("api"), "read " + P("proj/api") + ": is a directory"},
      // procfs says regular file; this one would read for terabytes.
      {schema("/proc/self/pagemap"),
       "open /proc/self/pagemap: not a regular file"},
      {program("/proc/self/pagemap"),
       "open /proc/self/pagemap: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_TRUE(tmp_.Write("proj/quaven.index", c.index));
    ExpectPanic(Run({}, 20), c.want);
  }
  // An import found in the working directory, then in the schema's own.
  for (const std::string& side :
       {P("proj/side.proto"), P("proj/api/side.proto")}) {
    for (const std::string& target : {P("fifo"), std::string("/dev/zero")}) {
      SCOPED_TRACE(side + " -> " + target);
      fs::remove(side);
      fs::create_symlink(target, side);
      ASSERT_TRUE(
          tmp_.Write("proj/quaven.index", schema("api/importer.proto")));
      ExpectPanic(Run({}, 20), importer + ":2:1: open " +
                                   (side == P("proj/side.proto")
                                        ? std::string("side.proto")
                                        : P("proj/api/side.proto")) +
                                   ": not a regular file");
      fs::remove(side);
    }
  }
}

// Inputs of a terabyte (sparse): a schema, entry or import, is refused by
// its size in one line naming it, before it is read; a state that large
// reads as none, and the run takes the whole pass.
TEST_F(FaultTest, InputsLargerThanTheirLimit) {
  constexpr off_t kTiB = off_t{1} << 40;
  const std::string larger = ": larger than 2047 MiB";
  ASSERT_TRUE(tmp_.Write("proj/api/importer.proto",
                         "syntax = \"proto3\";\nimport \"side.proto\";\n"));
  ASSERT_TRUE(tmp_.Write("proj/side.proto", ""));
  ASSERT_EQ(truncate(P("proj/side.proto").c_str(), kTiB), 0);
  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "api/importer.proto"}]})"));
  ExpectPanic(Run({}, 20),
              P("proj/api/importer.proto") + ":2:1: side.proto" + larger);

  ASSERT_TRUE(tmp_.Write("proj/quaven.index",
                         R"({"protos": [{"path": "api/chat.proto"}]})"));
  ASSERT_EQ(truncate(P("proj/api/chat.proto").c_str(), kTiB), 0);
  ExpectPanic(Run({}, 20), P("proj/api/chat.proto") + larger);

  ASSERT_TRUE(tmp_.Write("proj/api/chat.proto", kSchema));
  ASSERT_EQ(Run({}, 20).exit_code, 0);
  ASSERT_EQ(truncate(P("proj/lib/.quavengen-state").c_str(), kTiB), 0);
  const Outcome o = Run({}, 20);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "Generating chat chat\n");
  EXPECT_LT(fs::file_size(P("proj/lib/.quavengen-state")), 1u << 20);
}

// Inputs that nest deeper than the schema library can recurse: a long
// chain of imports, a deeply nested aggregate option value and deeply
// nested messages. Each fails with one line; the same shapes at the
// largest depth allowed still parse.
TEST_F(FaultTest, DeeplyNestedSchemas) {
  auto chain = [&](int n) {
    fs::remove_all(P("proj/chain"));
    for (int i = 0; i < n; ++i) {
      const std::string dep =
          i + 1 < n ? "import \"c" + std::to_string(i + 1) + ".proto\";\n" : "";
      ASSERT_TRUE(tmp_.Write("proj/chain/c" + std::to_string(i) + ".proto",
                             "syntax = \"proto3\";\npackage p" +
                                 std::to_string(i) + ";\n" + dep +
                                 "message M {}\n"));
    }
  };
  auto aggregate = [](int n) {
    return "syntax = \"proto2\";\n"
           "import \"google/protobuf/descriptor.proto\";\n"
           "message R { optional R r = 1; }\n"
           "extend google.protobuf.FileOptions { optional R ro = 50000; }\n"
           "option (ro) = " +
           Repeat("{ r ", n - 1) + "{}" + Repeat(" }", n - 1) + ";\n";
  };
  auto messages = [](int n) {
    std::string text = "syntax = \"proto3\";\n";
    for (int i = 0; i < n; ++i) text += "message N" + std::to_string(i) + " { ";
    return text + Repeat("}", n) + "\n";
  };
  auto run = [&](const std::string& schema_path) {
    ASSERT_TRUE(tmp_.Write("proj/quaven.index", "{\"protos\": [{\"path\": \"" +
                                                    schema_path + "\"}]}"));
  };

  chain(7000);
  run("chain/c0.proto");
  ExpectPanic(Run({}),
              "open c257.proto: imports nested more than 256 levels deep");
  chain(257);
  Outcome o = Run({});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  fs::remove_all(P("proj/chain"));

  ASSERT_TRUE(tmp_.Write("proj/deep.proto", aggregate(10000)));
  run("deep.proto");
  ExpectPanic(Run({}), P("proj/deep.proto") +
                           ":5:415: nested more than 100 levels deep");
  ASSERT_TRUE(tmp_.Write("proj/deep.proto", aggregate(100)));
  o = Run({});
  EXPECT_EQ(o.exit_code, 0) << o.err;

  ASSERT_TRUE(tmp_.Write("proj/deep.proto", messages(5000)));
  ExpectPanic(Run({}), P("proj/deep.proto") +
                           ":2:1404: nested more than 100 levels deep");
  // The library's own limit for nested messages is lower still.
  ASSERT_TRUE(tmp_.Write("proj/deep.proto", messages(100)));
  ExpectPanic(Run({}),
              P("proj/deep.proto") +
                  ": Reached maximum recursion limit for nested messages.");
}

struct FileId {
  ino_t ino = 0;
  timespec mtime{};
  mode_t mode = 0;
  bool operator==(const FileId& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && mode == o.mode;
  }
};

FileId IdOf(const std::string& path) {
  struct stat st;
  FileId id;
  if (lstat(path.c_str(), &st) == 0) {
    id.ino = st.st_ino;
    id.mtime = st.st_mtim;
    id.mode = st.st_mode;
  }
  return id;
}

// A second run with the same inputs writes nothing: same inode and mtime, so
// watchers see no change. A changed module is replaced, keeping its mode.
TEST_F(FaultTest, UnchangedOutputIsNotRewritten) {
  Outcome o = Run({});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  ASSERT_EQ(chmod(P("proj/lib/zdialapp.js").c_str(), 0640), 0);
  const FileId index = IdOf(P("proj/lib/chat/index.js"));
  const FileId registry = IdOf(P("proj/lib/zdialapp.js"));
  usleep(20000);  // mtime granularity
  o = Run({});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(IdOf(P("proj/lib/chat/index.js")) == index);
  EXPECT_TRUE(IdOf(P("proj/lib/zdialapp.js")) == registry);

  ASSERT_TRUE(tmp_.Write("proj/bin/calc", "other program bytes\n"));
  o = Run({});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(IdOf(P("proj/lib/chat/index.js")) == index);
  const FileId changed = IdOf(P("proj/lib/zdialapp.js"));
  EXPECT_NE(changed.ino, registry.ino);
  EXPECT_EQ(changed.mode, S_IFREG | 0640);
  EXPECT_EQ(
      tmp_.List("proj/lib"),
      (std::vector<std::string>{".quavengen-state", "chat", "package.json",
                                "zdialapp.d.ts", "zdialapp.js"}));
}

// Two runs with different inputs into one tree at the same time, and a
// reader polling meanwhile: every read and the final file are one whole
// version, and no temporary file stays behind.
TEST_F(FaultTest, ConcurrentRunsIntoOneTree) {
  ASSERT_TRUE(tmp_.Write("proj/bin/other", std::string(200000, 'o')));
  std::string a = "{\"implementors\": {", b = "{\"implementors\": {";
  for (int i = 0; i < 300; ++i) {
    a += (i ? ", \"a" : "\"a") + std::to_string(i) + "\": \"bin/calc\"";
    b += (i ? ", \"b" : "\"b") + std::to_string(i) + "\": \"bin/other\"";
  }
  ASSERT_TRUE(tmp_.Write("proj/a.index", a + "}}"));
  ASSERT_TRUE(tmp_.Write("proj/b.index", b + "}}"));
  ASSERT_EQ(Run({"-index", "a.index", "-out", "ref_a"}).exit_code, 0);
  ASSERT_EQ(Run({"-index", "b.index", "-out", "ref_b"}).exit_code, 0);
  const std::string want_a = ReadFile(P("proj/ref_a/lib/zdialapp.js"));
  const std::string want_b = ReadFile(P("proj/ref_b/lib/zdialapp.js"));
  ASSERT_NE(want_a, want_b);

  const std::string target = P("proj/shared/lib/zdialapp.js");
  std::atomic<bool> done{false};
  int torn = 0, reads = 0;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(target, std::ios::binary);
      if (!in) continue;  // before the first run's rename
      const std::string got{std::istreambuf_iterator<char>(in),
                            std::istreambuf_iterator<char>()};
      ++reads;
      if (got != want_a && got != want_b) ++torn;
    }
  });
  for (int round = 0; round < 20; ++round) {
    Outcome ra, rb;
    std::thread t([&] { ra = Run({"-index", "a.index", "-out", "shared"}); });
    rb = Run({"-index", "b.index", "-out", "shared"});
    t.join();
    EXPECT_EQ(ra.exit_code, 0) << ra.err;
    EXPECT_EQ(rb.exit_code, 0) << rb.err;
    const std::string got = ReadFile(target);
    EXPECT_TRUE(got == want_a || got == want_b) << "round " << round;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(tmp_.List("proj/shared/lib"),
            (std::vector<std::string>{".quavengen-state", "package.json",
                                      "zdialapp.d.ts", "zdialapp.js"}));
}

}  // namespace
}  // namespace quaven
