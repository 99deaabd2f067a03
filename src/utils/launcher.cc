/*
 * Turns the launcher's two environment values into a Launcher, or into an error quoting the bad
 * text. The pid is parsed first, so when both values are bad only the pid is reported.
 */
#include "utils/launcher.h"

#include <signal.h>

#include <string>
#include <string_view>

#include "utils/quote.h"

namespace quaven {
namespace {

// The launcher forwards these; it passes on only their dispositions.
constexpr struct {
  std::string_view name;
  int sig;
} kNamed[] = {
    {"SIGHUP", SIGHUP},
    {"SIGINT", SIGINT},
    {"SIGQUIT", SIGQUIT},
    {"SIGTERM", SIGTERM},
};

}  // namespace

Result<Launcher> ParseLauncher(const char* pid, const char* ignore) {
  Launcher launcher;
  if (pid != nullptr) {
    const std::string_view text(pid);
    long value = 0;
    // Nine digits at most keep the value below 1,000,000,000, so it fits a 32-bit int. Refusing a
    // leading '0' also refuses "0", which in the result means no launcher.
    bool ok = !text.empty() && text.size() <= 9 && text[0] != '0';
    for (char c : text) {
      if (c < '0' || c > '9') ok = false;
      if (ok) value = value * 10 + (c - '0');
    }
    if (!ok) {
      return Error(std::string(kLauncherPidVar) + ": not a process id: " +
                   Quote(text));
    }
    launcher.pid = static_cast<pid_t>(value);
  }
  if (ignore != nullptr) {
    std::string_view rest(ignore);
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
      int sig = 0;
      for (const auto& n : kNamed) {
        if (n.name == name) sig = n.sig;
      }
      // No named signal has number 0, so 0 still marks a name that matched nothing, including an
      // empty one between two commas.
      if (sig == 0) {
        return Error(std::string(kLauncherIgnoreVar) +
                     ": not a signal the launcher passes on: " + Quote(name));
      }
      launcher.ignored.push_back(sig);
    }
  }
  return launcher;
}

}  // namespace quaven
