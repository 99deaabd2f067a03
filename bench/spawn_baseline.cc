// The floor for a generation run over N entries, one compile each: start
// `npx which protoc-gen-ts` once with stdout captured through a pipe and
// drained, then per entry `protoc` with five arguments, each found on PATH
// and waited for, with stdin from /dev/null, as the generator starts its
// children one at a time (-j 1). Nothing else: no parsing, no rendering, no
// files written.
//
// usage: spawn_baseline N
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// First PATH entry that is not a directory and has an execute bit.
std::string LookPath(const std::string& name) {
  const char* env = getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        (st.st_mode & 0111) != 0) {
      return full;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// Spawns `prog` with `args`; with `capture` its stdout is read to the end.
bool Run(const std::string& prog, const std::vector<std::string>& args,
         bool capture, std::string* out) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2] = {-1, -1};
  if (capture && pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (capture) close(fds[1]);
  if (rc != 0) {
    if (capture) close(fds[0]);
    return false;
  }
  if (capture) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(fds[0]);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: spawn_baseline N\n");
    return 2;
  }
  int n = atoi(argv[1]);
  std::string plugin;
  std::string npx = LookPath("npx");
  if (npx.empty() ||
      !Run(npx, {"npx", "which", "protoc-gen-ts"}, true, &plugin)) {
    fprintf(stderr, "spawn_baseline: npx failed\n");
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    std::string lib = "/tmp/lib/x" + std::to_string(i);
    std::string protoc = LookPath("protoc");
    if (protoc.empty() || !Run(protoc,
                               {"protoc", "--plugin=protoc-gen-ts=" + plugin,
                                "--ts_out=service=grpc-web:" + lib,
                                "--js_out=import_style=commonjs,binary:" + lib,
                                "-I=/tmp", "/tmp/x.proto"},
                               false, nullptr)) {
      fprintf(stderr, "spawn_baseline: protoc failed\n");
      return 1;
    }
  }
  return 0;
}
