// The schema parser alone, timed inside one process: the parse of one
// entry by a new parser (nothing kept from an earlier parse), and the
// parses of every entry in turn by one parser, as a run does them.
//
// usage: parse_bench [-r ROUNDS] [-once] [-I DIR]... SCHEMA...
// -once: every entry parsed once by one parser and nothing else (the
// floor of a run's parse of those entries).
// Imports resolve as in a run: under the schema's directory, then each -I
// directory (absolute), then from the working directory, then among the
// built-in well-known types.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/schema_parser.h"
#include "run/env.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Parses `schema` with `parser` and returns the microseconds it took, or a
// negative value after printing the error.
double TimedParse(const quaven::ProtoParser& parser,
                  const std::string& schema) {
  Clock::time_point t0 = Clock::now();
  quaven::Result<quaven::ParsedSchema> r = parser.Parse(schema);
  Clock::time_point t1 = Clock::now();
  if (!r.ok()) {
    fprintf(stderr, "%s\n", r.err().text().c_str());
    return -1;
  }
  return Micros(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  bool once = false;
  std::vector<std::string> includes, schemas;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-once") == 0) {
      once = true;
    } else if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      rounds = std::max(1, atoi(argv[++i]));
    } else if (strcmp(argv[i], "-I") == 0 && i + 1 < argc) {
      includes.push_back(argv[++i]);
    } else {
      schemas.push_back(argv[i]);
    }
  }
  if (schemas.empty()) {
    fprintf(stderr,
            "usage: parse_bench [-r ROUNDS] [-once] [-I DIR]... SCHEMA...\n");
    return 2;
  }
  std::unique_ptr<quaven::Env> env = quaven::NewPosixEnv();
  if (once) {
    quaven::ProtoParser parser(*env, includes);
    for (const std::string& schema : schemas) {
      if (TimedParse(parser, schema) < 0) return 1;
    }
    return 0;
  }
  // Warm the page cache and the allocator once.
  if (TimedParse(quaven::ProtoParser(*env, includes), schemas[0]) < 0) return 1;

  std::vector<double> fresh;
  for (int r = 0; r < rounds; ++r) {
    double us = TimedParse(quaven::ProtoParser(*env, includes), schemas[0]);
    if (us < 0) return 1;
    fresh.push_back(us);
  }
  printf("  one entry, new parser: median %.0f us, min %.0f us (%d rounds)\n",
         Median(fresh), *std::min_element(fresh.begin(), fresh.end()), rounds);

  std::vector<double> first, rest;
  for (int r = 0; r < rounds; ++r) {
    quaven::ProtoParser parser(*env, includes);
    double sum = 0;
    for (size_t i = 0; i < schemas.size(); ++i) {
      double us = TimedParse(parser, schemas[i]);
      if (us < 0) return 1;
      if (i == 0) {
        first.push_back(us);
      } else {
        sum += us;
      }
    }
    if (schemas.size() > 1) {
      rest.push_back(sum / static_cast<double>(schemas.size() - 1));
    }
  }
  printf(
      "  %zu entries, one parser: first %.0f us, each later one %.0f us "
      "(medians of %d rounds)\n",
      schemas.size(), Median(first), rest.empty() ? 0.0 : Median(rest), rounds);
  return 0;
}
