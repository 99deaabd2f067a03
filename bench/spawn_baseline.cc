// The floor for a generation run: the same children as the generator
// started in a recorded run, one at a time (-j 1), each found on PATH and
// waited for, stdin from /dev/null, the first one's stdout (the plugin
// lookup) drained through a pipe; then the same files written, plainly
// (open, write, close; directories made as needed). No parsing, no
// rendering, no comparing, no renames.
//
// usage: spawn_baseline CALLS TREE OUT
//   CALLS  one child per line, its arguments separated by NUL bytes (what
//          the stubs log with STUB_LOG set)
//   TREE   the tree the recorded run wrote; its files are read into memory
//          before anything is started, and written below OUT
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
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

// Every regular file below `dir`, as (path relative to `root`, bytes).
void ReadTree(const std::string& root, const std::string& rel,
              std::vector<std::pair<std::string, std::string>>* files) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + sub).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ReadTree(root, sub, files);
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(root + "/" + sub, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files->emplace_back(sub, bytes.str());
    }
  }
  closedir(d);
}

bool WriteFile(const std::string& out, const std::string& rel,
               const std::string& bytes) {
  // Each missing directory on the way, once.
  for (size_t at = rel.find('/'); at != std::string::npos;
       at = rel.find('/', at + 1)) {
    mkdir((out + "/" + rel.substr(0, at)).c_str(), 0755);
  }
  const int fd = open((out + "/" + rel).c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok =
      write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: spawn_baseline CALLS TREE OUT\n");
    return 2;
  }
  std::vector<std::vector<std::string>> calls;
  {
    std::ifstream in(argv[1], std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      size_t start = 0;
      for (size_t nul; (nul = line.find('\0', start)) != std::string::npos;
           start = nul + 1) {
        args.push_back(line.substr(start, nul - start));
      }
      if (start < line.size()) args.push_back(line.substr(start));
      if (!args.empty()) calls.push_back(std::move(args));
    }
  }
  std::vector<std::pair<std::string, std::string>> files;
  ReadTree(argv[2], "", &files);
  const std::string out = argv[3];
  mkdir(out.c_str(), 0755);
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string& name = calls[i][0];
    std::string prog =
        name.find('/') == std::string::npos ? LookPath(name) : name;
    const bool lookup = name.ends_with("npx");
    std::string captured;
    if (prog.empty() || !Run(prog, calls[i], lookup, &captured)) {
      fprintf(stderr, "spawn_baseline: %s failed\n", calls[i][0].c_str());
      return 1;
    }
  }
  for (const auto& [rel, bytes] : files) {
    if (!WriteFile(out, rel, bytes)) {
      fprintf(stderr, "spawn_baseline: can't write %s\n", rel.c_str());
      return 1;
    }
  }
  return 0;
}
