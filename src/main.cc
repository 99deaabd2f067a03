// quavengen: reads a quaven.index and writes the JavaScript client tree, or
// lists the index's input files.
#include <openssl/crypto.h>
#ifndef __wasi__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "generator.h"
#include "input/flags.h"
#include "run/env.h"
#include "utils/error.h"
#include "utils/file.h"
#include "utils/launcher.h"
#include "utils/signals.h"
#include "utils/spawn.h"

namespace {

// Best effort: there is nowhere left to report a failure to write stderr.
void WriteStderr(const std::string& text) {
  (void)quaven::WriteAll(STDERR_FILENO, text, "/dev/stderr");
}

// Our own executable's identity: another build, even at the same path,
// writes other bytes, so nothing it left is taken as settled for us. A
// WebAssembly module has no /proc: its runner names the module's file as
// argv[0].
std::string BuildIdentity([[maybe_unused]] const std::string& argv0) {
  struct stat st;
#ifdef __wasi__
  if (argv0.empty() || stat(argv0.c_str(), &st) != 0) return "";
#else
  if (stat("/proc/self/exe", &st) != 0) return "";
#endif
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// Started by the npm launcher: what its caller ignored stays ignored, and
// its death ends us as SIGTERM does (the kernel sends it), also when it
// died before we got here. The variables go: they are not our children's.
quaven::Error FollowLauncher() {
  quaven::Result<quaven::Launcher> launcher =
      quaven::ParseLauncher(std::getenv(quaven::kLauncherPidVar),
                            std::getenv(quaven::kLauncherIgnoreVar));
  unsetenv(quaven::kLauncherPidVar);
  unsetenv(quaven::kLauncherIgnoreVar);
  if (!launcher.ok()) return launcher.err();
#ifdef __wasi__
  // The module runs inside the launcher's own process: nothing to follow.
  return quaven::Error();
#else
  for (int sig : launcher.value().ignored) signal(sig, SIG_IGN);
  if (launcher.value().pid == 0) return quaven::Error();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    return quaven::Error("prctl: " + quaven::ErrnoText(errno));
  }
  if (quaven::LauncherGone(launcher.value(), getppid())) {
    quaven::EndBySignal(SIGTERM);
  }
  return quaven::Error();
#endif
}

#ifdef __wasi__
quaven::Error EnterHostDirectory(const char* pwd) {
  if (pwd == nullptr || pwd[0] != '/') {
    return quaven::Error(
        "PWD must name the working directory (an absolute host path)");
  }
  if (chdir(pwd) != 0) return quaven::SysError("chdir", pwd, errno);
  return quaven::Error();
}
#endif

quaven::Error Run(const quaven::Options& opts, const std::string& argv0) {
  std::unique_ptr<quaven::Env> env = quaven::NewPosixEnv();
  quaven::Result<quaven::Generator> gen =
      quaven::NewGenerator(opts.index, opts.rel, opts.includes, *env);
  if (!gen.ok()) return gen.err();
  if (opts.dep) return gen.value().ShowFileDeps(STDOUT_FILENO);
  quaven::GenerateOptions options;
  options.out = opts.out;
  options.depfile = opts.depfile;
  options.inputs = opts.inputs;
  options.jobs = opts.jobs;
  options.force = opts.force;
  options.explain = opts.explain;
  options.builtin = opts.compiler == "builtin";
  options.batch = !env->GetEnv("QUAVENGEN_NO_BATCH");
  options.build = BuildIdentity(argv0);
  return gen.value().GenerateJS(options);
}

// The exit status `code`, unless an interrupt stopped the run: then the
// process ends by that signal, so whoever sent it learns that it worked.
int Exit(int code) {
  if (int sig = quaven::PendingInterrupt()) quaven::EndBySignal(sig);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed 0, 1 or 2 would be handed out for
  // the next file or pipe and then taken for a standard stream.
  if (quaven::Error err = quaven::OpenStandardDescriptors()) {
    WriteStderr("panic: " + err.text() + "\n");
    return 2;
  }
  // Before the handlers, which leave an ignored signal ignored.
  if (quaven::Error err = FollowLauncher()) {
    WriteStderr("panic: " + err.text() + "\n");
    return 2;
  }
  if (quaven::Error err = quaven::InstallInterruptHandlers()) {
    WriteStderr("panic: " + err.text() + "\n");
    return 2;
  }
  // MD5 comes from OpenSSL's built-in provider. The system's OpenSSL
  // configuration is not read: it may name provider modules, which the
  // statically linked binary would load with a C library of another version.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    WriteStderr("panic: the digest library could not be initialised\n");
    return 2;
  }
  // A closed reader of standard output must show up as a write error
  // (EPIPE) that is reported like any other, not as a silent death.
  signal(SIGPIPE, SIG_IGN);

#ifdef __wasi__
  // WASI has no working directory: the runner hands over the host's, so
  // that relative paths mean what they mean there.
  if (quaven::Error err = EnterHostDirectory(std::getenv("PWD"))) {
    WriteStderr("panic: " + err.text() + "\n");
    return 2;
  }
#endif

  const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
  quaven::CommandLine cl = quaven::ParseCommandLine(args);
  if (!cl.run) {
    WriteStderr(cl.message);
    return Exit(2);
  }
  if (cl.options.version) {
    const std::string line = "quavengen " QUAVEN_VERSION "\n";
    if (quaven::Error err =
            quaven::WriteAll(STDOUT_FILENO, line, "/dev/stdout")) {
      WriteStderr("panic: " + err.text() + "\n");
      return Exit(2);
    }
    return Exit(0);
  }
  if (quaven::Error err =
          quaven::NeedsNativeBuild(cl.options, quaven::kCanStartPrograms)) {
    WriteStderr("panic: " + err.text() + "\n");
    return Exit(2);
  }

  // Nothing below should throw; a library exception that slips through still
  // ends the run the documented way rather than by abort.
  bool failed = true;
  std::string failure;
  const std::string argv0 = args.empty() ? "" : args[0];
#ifdef __cpp_exceptions
  try {
#endif
    quaven::Error err = Run(cl.options, argv0);
    failed = static_cast<bool>(err);
    if (failed) failure = err.text();
#ifdef __cpp_exceptions
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
#endif
  // An interrupted run's error is the interrupt itself; the signal says it.
  if (failed && quaven::PendingInterrupt() == 0) {
    WriteStderr("panic: " + failure + "\n");
  }
  return Exit(failed ? 2 : 0);
}
