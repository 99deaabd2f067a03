// The option parser on an argument vector cut from the input at NUL bytes.
// A rejected command line gives one of the four error lines (or none, for
// help) and then the usage text; an accepted one, written back in canonical
// form, parses to the same options.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "input/flags.h"

namespace {

bool StartsWith(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> argv = quaven::fuzz::SplitNul(data, size);
  const quaven::CommandLine cl = quaven::ParseCommandLine(argv);
  const std::string usage = quaven::Usage(argv[0]);
  if (!cl.run) {
    const std::string& m = cl.message;
    FUZZ_CHECK(m.size() >= usage.size() &&
                   m.compare(m.size() - usage.size(), usage.size(), usage) == 0,
               m);
    const std::string line = m.substr(0, m.size() - usage.size());
    // Names and arguments are echoed as given, so the line may hold more
    // line breaks of the user's own.
    FUZZ_CHECK(line.empty() || line.back() == '\n', m);
    FUZZ_CHECK(line.empty() || StartsWith(line, "bad flag syntax: ") ||
                   StartsWith(line, "flag provided but not defined: -") ||
                   StartsWith(line, "invalid boolean value \"") ||
                   StartsWith(line, "invalid value \"") ||
                   StartsWith(line, "flag needs an argument: -"),
               m);
    return 0;
  }
  FUZZ_CHECK(cl.message.empty(), cl.message);
  const quaven::Options& o = cl.options;
  std::vector<std::string> canon = {argv[0],
                                    o.dep ? "--dep" : "-dep=false",
                                    "-index=" + o.index,
                                    "--out=" + o.out,
                                    o.rel ? "-rel=T" : "-rel=0",
                                    "-depfile=" + o.depfile,
                                    o.force ? "-force" : "-force=false",
                                    "-j=" + std::to_string(o.jobs)};
  for (const std::string& dir : o.includes) canon.push_back("-I=" + dir);
  canon.push_back("--");
  canon.insert(canon.end(), o.args.begin(), o.args.end());
  const quaven::CommandLine again = quaven::ParseCommandLine(canon);
  FUZZ_CHECK(again.run, again.message);
  const quaven::Options& p = again.options;
  FUZZ_CHECK(p.dep == o.dep && p.index == o.index && p.out == o.out &&
                 p.rel == o.rel && p.args == o.args &&
                 p.includes == o.includes && p.depfile == o.depfile &&
                 p.force == o.force && p.jobs == o.jobs,
             o.index + "|" + o.out);
  return 0;
}
