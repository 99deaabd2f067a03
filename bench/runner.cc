// Runs two commands alternately for several rounds and prints, for each, the
// median and minimum wall time of one run and the median peak RSS (from
// wait4), then the ratio of the second to the first. Each run's stdout goes to
// /dev/null (or -o FILE), its stdin is /dev/null, stderr is kept. A run that
// does not exit 0 aborts the benchmark: a failing run is not a figure.
//
// usage: runner [-r ROUNDS] [-o FILE] [-t TSV] LABEL_A CMD_A... :: LABEL_B
// CMD_B... With -t, "label<TAB>median seconds<TAB>median peak RSS KiB" lines
// are appended to TSV for scripts that combine figures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::vector<char*> argv;
  std::vector<double> secs;
  std::vector<long> rss_kib;
};

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool RunOnce(Command& c, const char* out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid;
  double start = Now();
  int rc = posix_spawnp(&pid, c.argv[0], &fa, nullptr, c.argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    fprintf(stderr, "runner: %s: %s\n", c.argv[0], strerror(rc));
    return false;
  }
  int status;
  rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  double end = Now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "runner: %s failed (status %d)\n", c.label.c_str(), status);
    return false;
  }
  c.secs.push_back(end - start);
  c.rss_kib.push_back(ru.ru_maxrss);
  return true;
}

std::string Human(double s) {
  char buf[64];
  if (s < 1e-3) {
    snprintf(buf, sizeof buf, "%.1f us", s * 1e6);
  } else if (s < 1) {
    snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
  } else {
    snprintf(buf, sizeof buf, "%.3f s", s);
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  const char* out = "/dev/null";
  const char* tsv = nullptr;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    if (i + 1 >= argc) break;
    if (strcmp(argv[i], "-r") == 0) {
      rounds = atoi(argv[i + 1]);
    } else if (strcmp(argv[i], "-o") == 0) {
      out = argv[i + 1];
    } else if (strcmp(argv[i], "-t") == 0) {
      tsv = argv[i + 1];
    } else {
      break;
    }
  }
  Command cmds[2];
  for (int k = 0; k < 2; ++k) {
    if (i >= argc) {
      fprintf(
          stderr,
          "usage: runner [-r ROUNDS] [-o FILE] [-t TSV] LABEL_A CMD_A... :: "
          "LABEL_B CMD_B...\n");
      return 2;
    }
    cmds[k].label = argv[i++];
    while (i < argc && strcmp(argv[i], "::") != 0)
      cmds[k].argv.push_back(argv[i++]);
    cmds[k].argv.push_back(nullptr);
    ++i;  // "::"
    if (cmds[k].argv.size() < 2) {
      fprintf(stderr, "runner: empty command for %s\n", cmds[k].label.c_str());
      return 2;
    }
  }
  // One unmeasured run each warms the page cache and the dynamic loader.
  for (Command& c : cmds) {
    if (!RunOnce(c, out)) return 1;
    c.secs.clear();
    c.rss_kib.clear();
  }
  for (int r = 0; r < rounds; ++r) {
    // Alternate which goes first so that neither always runs after the other.
    for (int k = 0; k < 2; ++k) {
      if (!RunOnce(cmds[(k + r) % 2], out)) return 1;
    }
  }
  for (Command& c : cmds) {
    printf("  %-28s median %-10s min %-10s peak RSS %.1f MiB\n",
           c.label.c_str(), Human(Median(c.secs)).c_str(),
           Human(*std::min_element(c.secs.begin(), c.secs.end())).c_str(),
           static_cast<double>(Median(c.rss_kib)) / 1024.0);
  }
  if (tsv != nullptr) {
    FILE* f = fopen(tsv, "a");
    if (f == nullptr) {
      perror(tsv);
      return 1;
    }
    for (Command& c : cmds) {
      fprintf(f, "%s\t%.9f\t%ld\n", c.label.c_str(), Median(c.secs),
              Median(c.rss_kib));
    }
    fclose(f);
  }
  printf("  ratio %s / %s = %.3f (medians over %d rounds)\n",
         cmds[1].label.c_str(), cmds[0].label.c_str(),
         Median(cmds[1].secs) / Median(cmds[0].secs), rounds);
  return 0;
}
