// The program-hashing path of the app registry module, outside the
// generator so that it can be timed against `openssl dgst -md5`.
//
//   md5_bench FILE          prints MD5File(FILE), as the generator computes it
//   md5_bench -sweep FILE   hashes FILE with MD5File at block sizes from
//                           4 KiB to 4 MiB and prints the throughput of each
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "utils/digest.h"

namespace {

constexpr int kRounds = 5;

int Sweep(const char* file) {
  struct stat st;
  if (stat(file, &st) != 0) {
    perror(file);
    return 1;
  }
  const double mib = static_cast<double>(st.st_size) / (1 << 20);
  std::vector<size_t> blocks;
  for (size_t b = 4 << 10; b <= (4u << 20); b *= 2) blocks.push_back(b);
  std::vector<std::vector<double>> secs(blocks.size());
  std::string first;
  // Sizes take turns within each round so that a change in machine load
  // falls on all of them alike.
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      quaven::Result<std::string> sum = quaven::MD5File(file, blocks[i]);
      auto t1 = std::chrono::steady_clock::now();
      if (!sum.ok()) {
        fprintf(stderr, "%s\n", sum.err().text().c_str());
        return 1;
      }
      // Every block size must give the same digest.
      if (first.empty()) first = sum.value();
      if (sum.value() != first) {
        fprintf(stderr, "digest differs at block %zu\n", blocks[i]);
        return 1;
      }
      secs[i].push_back(std::chrono::duration<double>(t1 - t0).count());
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::sort(secs[i].begin(), secs[i].end());
    printf("  block %5zu KiB  %7.1f MiB/s (median of %d)\n", blocks[i] >> 10,
           mib / secs[i][kRounds / 2], kRounds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "-sweep") == 0) return Sweep(argv[2]);
  if (argc != 2) {
    fprintf(stderr, "usage: md5_bench [-sweep] FILE\n");
    return 2;
  }
  quaven::Result<std::string> sum = quaven::MD5File(argv[1]);
  if (!sum.ok()) {
    fprintf(stderr, "%s\n", sum.err().text().c_str());
    return 1;
  }
  printf("%s  %s\n", sum.value().c_str(), argv[1]);
  return 0;
}
