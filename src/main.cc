// quavengen: reads a quaven.index and writes the JavaScript client tree, or
// lists the index's input files.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "flags.h"
#include "env.h"
#include "generator.h"
#include "utils/error.h"
#include "utils/file.h"

namespace {

// Best effort: there is nowhere left to report a failure to write stderr.
void WriteStderr(const std::string& text) {
  (void)quaven::WriteAll(STDERR_FILENO, text, "/dev/stderr");
}

quaven::Error Run(const quaven::Options& opts) {
  std::unique_ptr<quaven::Env> env = quaven::NewPosixEnv();
  quaven::Result<quaven::Generator> gen =
      quaven::NewGenerator(opts.index, opts.rel, opts.includes, *env);
  if (!gen.ok()) return gen.err();
  if (opts.dep) return gen.value().ShowFileDeps(STDOUT_FILENO);
  quaven::GenerateOptions options;
  options.out = opts.out;
  options.depfile = opts.depfile;
  options.jobs = opts.jobs;
  options.force = opts.force;
  return gen.value().GenerateJS(options);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed reader of standard output must show up as a write error
  // (EPIPE) that is reported like any other, not as a silent death.
  signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
  quaven::CommandLine cl = quaven::ParseCommandLine(args);
  if (!cl.run) {
    WriteStderr(cl.message);
    return 2;
  }

  // Nothing below should throw; a library exception that slips through still
  // ends the run the documented way rather than by abort.
  bool failed = true;
  std::string failure;
  try {
    quaven::Error err = Run(cl.options);
    failed = static_cast<bool>(err);
    if (failed) failure = err.text();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (failed) {
    WriteStderr("panic: " + failure + "\n");
    return 2;
  }
  return 0;
}
