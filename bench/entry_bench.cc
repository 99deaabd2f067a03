// The generator's own work per schema entry, timed inside one process:
// parse and link the schema (ProtoParser), then describe, render and write
// index.js and index.d.ts, for every entry of an index, without starting
// any child.
//
// usage: entry_bench INDEX OUT_ROOT [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emit/index_decl_writer.h"
#include "emit/index_writer.h"
#include "emit/lib_index.h"
#include "input/quaven_index.h"
#include "input/schema_parser.h"
#include "plan/output_names.h"
#include "run/env.h"
#include "utils/file.h"
#include "utils/path.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Takes a copy, so the sort leaves the caller's order alone. The upper middle value is returned
// when the count is even: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and index 2 gives 3. There must be at
// least one value.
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
  std::unique_ptr<quaven::Env> env = quaven::NewPosixEnv();
  quaven::Result<std::unique_ptr<quaven::QuavenIndex>> index =
      quaven::NewQuavenIndex(*env, argv[1]);
  if (!index.ok()) {
    fprintf(stderr, "%s\n", index.err().text().c_str());
    return 1;
  }
  const quaven::QuavenIndex& g = *index.value();
  const std::string lib_root = quaven::names::LibRoot(argv[2]);
  const size_t n = g.Protos.size();
  // n divides both sums after each round, so an empty index has to stop here.
  if (n == 0) {
    fprintf(stderr, "entry_bench: the index has no schema entries\n");
    return 1;
  }
  // One parser serves every round, which keeps its construction out of the timings.
  quaven::ProtoParser parser(*env);
  std::vector<double> parse_per_entry, render_per_entry;
  for (int r = 0; r < rounds; ++r) {
    double parse = 0, render = 0;
    for (const quaven::ProtoInfo& p : g.Protos) {
      Clock::time_point t0 = Clock::now();
      quaven::Result<quaven::ParsedSchema> schema = parser.Parse(p.Path);
      Clock::time_point t1 = Clock::now();
      if (!schema.ok()) {
        fprintf(stderr, "%s\n", schema.err().text().c_str());
        return 1;
      }
      const std::string lib = p.LibName();
      const std::string dir = quaven::names::LibDir(lib_root, lib);
      quaven::Result<quaven::LibIndex> li = quaven::LibIndexOf(
          schema.value().file(), lib, p.Permissions, dir, lib_root);
      // An error from any step skips the later ones: li.value() is read only when err is unset,
      // and the first error is the one reported below.
      quaven::Error err = li.err();
      if (!err) {
        err = quaven::SaveToFile(quaven::RenderLibIndex(li.value()),
                                 quaven::names::IndexJs(dir));
      }
      if (!err) {
        err = quaven::SaveToFile(quaven::RenderLibIndexDecl(li.value()),
                                 quaven::names::IndexDts(dir));
      }
      // Taken before err is looked at, so the span from t1 covers the naming, the description and
      // both file writes, but no error output.
      Clock::time_point t2 = Clock::now();
      if (err) {
        fprintf(stderr, "%s\n", err.text().c_str());
        return 1;
      }
      parse += Seconds(t0, t1);
      render += Seconds(t1, t2);
    }
    // Each round adds one mean over the n entries, and the medians below are taken across rounds,
    // not across entries.
    parse_per_entry.push_back(parse / static_cast<double>(n));
    render_per_entry.push_back(render / static_cast<double>(n));
  }
  // The total adds two separate medians, so it need not match any round. Parse times 1, 2, 9 with
  // render times 9, 1, 2 give 2 + 2 = 4, while the rounds themselves took 10, 3 and 11. The factor
  // 1e6 turns seconds into microseconds.
  printf(
      "  in process, %zu entries, median of %d rounds: parse+link %.1f us, "
      "render+write index.js and index.d.ts %.1f us, total %.1f us per entry\n",
      n, rounds, Median(parse_per_entry) * 1e6, Median(render_per_entry) * 1e6,
      (Median(parse_per_entry) + Median(render_per_entry)) * 1e6);
  return 0;
}
