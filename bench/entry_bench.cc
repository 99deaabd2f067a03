// The generator's own work per schema entry, timed inside one process:
// parse and link the schema (ProtoParser), then render and write index.js
// (GenLibIndex), for every entry of an index, without starting any child.
//
// usage: entry_bench INDEX OUT_ROOT [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "generator.h"
#include "schema_parser.h"
#include "utils/path.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: entry_bench INDEX OUT_ROOT [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 4 ? atoi(argv[3]) : 5;
  quaven::Result<std::unique_ptr<quaven::Generator>> gen =
      quaven::NewGenerator(argv[1], true);
  if (!gen.ok()) {
    fprintf(stderr, "%s\n", gen.err().text().c_str());
    return 1;
  }
  const quaven::Generator& g = *gen.value();
  const std::string lib_root = quaven::path::Join({argv[2], "lib"});
  const size_t n = g.index().Protos.size();
  if (n == 0) {
    fprintf(stderr, "entry_bench: the index has no schema entries\n");
    return 1;
  }
  quaven::ProtoParser parser;
  std::vector<double> parse_per_entry, render_per_entry;
  for (int r = 0; r < rounds; ++r) {
    double parse = 0, render = 0;
    for (const quaven::ProtoInfo& p : g.index().Protos) {
      Clock::time_point t0 = Clock::now();
      quaven::Result<quaven::ParsedSchema> schema = parser.Parse(p.Path);
      Clock::time_point t1 = Clock::now();
      if (!schema.ok()) {
        fprintf(stderr, "%s\n", schema.err().text().c_str());
        return 1;
      }
      const std::string lib = p.LibName();
      quaven::Error err = g.GenLibIndex(
          schema.value().file(), lib,
          quaven::path::Join({lib_root, lib}), p.Permissions, lib_root);
      Clock::time_point t2 = Clock::now();
      if (err) {
        fprintf(stderr, "%s\n", err.text().c_str());
        return 1;
      }
      parse += Seconds(t0, t1);
      render += Seconds(t1, t2);
    }
    parse_per_entry.push_back(parse / static_cast<double>(n));
    render_per_entry.push_back(render / static_cast<double>(n));
  }
  printf("  in process, %zu entries, median of %d rounds: parse+link %.1f us, "
         "render+write index.js %.1f us, total %.1f us per entry\n",
         n, rounds, Median(parse_per_entry) * 1e6, Median(render_per_entry) * 1e6,
         (Median(parse_per_entry) + Median(render_per_entry)) * 1e6);
  return 0;
}
