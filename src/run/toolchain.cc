#include "run/toolchain.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "plan/protoc_args.h"
#include "run/stamps.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

namespace {

// What a failure to run protoc, or to find it, is told to do about it.
constexpr std::string_view kProtocHint =
    "; quavengen needs a protoc that writes JavaScript: 3.20.x or older "
    "(--js_out built in), or 21.0 and later with protoc-gen-js on PATH "
    "(\"npx quavengen-toolchain\" installs one for the build plugins)";
// What protoc says when it has no JavaScript generator of its own and none
// on PATH, and what to do then.
constexpr std::string_view kNoJsGenerator = "protoc-gen-js:";
constexpr std::string_view kJsHint =
    "; this protoc has no JavaScript generator: install protoc-gen-js (3.21 "
    "or later) on PATH, or put protoc 3.20.x or older first on PATH "
    "(\"npx quavengen-toolchain\" installs one for the build plugins)";

}  // namespace

void Toolchain::Know(const CompileState& last, bool fresh) {
  Result<std::string> found = env_.LookPath("protoc");
  if (found.ok()) {
    protoc_.path = found.value();
    Result<std::string> real = env_.RealPath(found.value());
    protoc_.real = real.ok() ? real.value() : found.value();
    const FileStamp* known =
        last.protoc.real == protoc_.real ? &last.protoc.file : nullptr;
    if (std::optional<FileStamp> s = StampOf(env_, protoc_.real, known, true)) {
      protoc_.file = *s;
    }
  } else {
    protoc_error_ = found.err();
  }
  // protoc 21 and later runs protoc-gen-js from PATH for --js_out: it
  // writes outputs too, so it is known like protoc.
  if (Result<std::string> js = env_.LookPath("protoc-gen-js"); js.ok()) {
    js_.path = js.value();
    Result<std::string> real = env_.RealPath(js.value());
    js_.real = real.ok() ? real.value() : js.value();
    const FileStamp* known =
        last.js_plugin.real == js_.real ? &last.js_plugin.file : nullptr;
    if (std::optional<FileStamp> s = StampOf(env_, js_.real, known, true)) {
      js_.file = *s;
    }
  }
  facts_ = PluginFacts();
  // The rule gives npx's answer without starting it. The state is anyone's
  // to edit: what it remembers of the plugin only spares a digest of the
  // file the rule found, never chooses one.
  const std::string rule = PickPlugin();
  if (rule.empty()) return;
  const bool same = !fresh && last.plugin.path == rule;
  plugin_ = Identify(rule, same ? &last.plugin : nullptr);
  plugin_known_ = true;
}

// The circumstances under which `npx which protoc-gen-ts` answers the same:
// the working directory, PATH and npm's settings from the environment, and
// at every directory from here up and on PATH whether a package, its
// node_modules and the plugin's command are there.
std::string Toolchain::PluginFacts() {
  auto kind = [this](const std::string& p) {
    Result<FileInfo> info = env_.Stat(p);
    return info.ok()
               ? static_cast<char>('0' + static_cast<int>(info.value().kind))
               : 'e';
  };
  std::string facts = "cwd=" + cwd_ + "\n";
  const std::string path_var = env_.GetEnv("PATH").value_or("");
  facts += "PATH=" + path_var + "\n";
  std::vector<std::string> npm;
  for (const std::string& var : env_.Environment()) {
    std::string name = var.substr(0, var.find('='));
    for (char& c : name) c = static_cast<char>(tolower(c));
    if (name.starts_with("npm_config_")) npm.push_back(var);
  }
  std::sort(npm.begin(), npm.end());
  for (const std::string& var : npm) facts += var + "\n";
  for (std::string d = cwd_;; d = path::Dir(d)) {
    facts += d + " ";
    facts += kind(path::Join({d, "package.json"}));
    facts += kind(path::Join({d, "node_modules"}));
    facts += kind(path::Join({d, "node_modules/.bin/protoc-gen-ts"}));
    facts += "\n";
    if (d == "/" || d == ".") break;
  }
  for (size_t at = 0; at <= path_var.size();) {
    size_t colon = path_var.find(':', at);
    if (colon == std::string::npos) colon = path_var.size();
    const std::string dir = path_var.substr(at, colon - at);
    facts += "PATH " + dir + " ";
    facts += kind(path::Join({dir.empty() ? cwd_ : dir, "protoc-gen-ts"}));
    facts += "\n";
    at = colon + 1;
  }
  return facts;
}

std::vector<std::string> PluginPlaces(std::string_view cwd) {
  std::vector<std::string> places;
  for (std::string d(cwd);; d = path::Dir(d)) {
    places.push_back(path::Join({d, "node_modules/.bin/protoc-gen-ts"}));
    if (d == "/" || d == "." || d.empty()) break;
  }
  return places;
}

std::string PluginByRule(const std::vector<std::string>& places,
                         const std::vector<FileInfo::Kind>& kinds,
                         const std::string& on_path) {
  for (size_t i = 0; i < places.size() && i < kinds.size(); ++i) {
    if (kinds[i] == FileInfo::Kind::kFile) return places[i];
  }
  return on_path;
}

// What `npx which protoc-gen-ts` answers, found without running it.
std::string Toolchain::PickPlugin() {
  const std::vector<std::string> places = PluginPlaces(cwd_);
  std::vector<FileInfo::Kind> kinds;
  for (const std::string& p : places) {
    Result<FileInfo> info = env_.StatFollow(p);
    kinds.push_back(info.ok() ? info.value().kind : FileInfo::Kind::kMissing);
    // The nearest file decides; what lies further up need not be asked.
    if (kinds.back() == FileInfo::Kind::kFile) break;
  }
  std::string on_path;
  if (PluginByRule(places, kinds, "").empty()) {
    Result<std::string> found = env_.LookPath("protoc-gen-ts");
    if (found.ok()) on_path = found.value();
  }
  return PluginByRule(places, kinds, on_path);
}

// True when no directory from the working directory up has node_modules:
// then the lookup ran where no project is.
bool Toolchain::OutsideProject() {
  for (std::string d = cwd_;; d = path::Dir(d)) {
    Result<FileInfo> info = env_.StatFollow(path::Join({d, "node_modules"}));
    if (info.ok() && info.value().kind == FileInfo::Kind::kDir) return false;
    if (d == "/" || d == ".") break;
  }
  return true;
}

// The plugin at `found`: the file it leads to and its package.json. A path
// that leads nowhere is still an answer (protoc will say what it makes of
// it); it is known by its name alone.
ToolRecord Toolchain::Identify(const std::string& found,
                               const ToolRecord* known) {
  ToolRecord t;
  t.path = found;
  Result<std::string> real = env_.RealPath(found);
  if (!real.ok()) return t;
  t.real = real.value();
  std::optional<FileStamp> file = StampOf(
      env_, t.real,
      known != nullptr && known->real == t.real ? &known->file : nullptr, true);
  if (file) t.file = *file;
  for (std::string d = path::Dir(t.real);; d = path::Dir(d)) {
    const std::string pkg = path::Join({d, "package.json"});
    Result<FileInfo> info = env_.StatFollow(pkg);
    if (info.ok() && info.value().kind == FileInfo::Kind::kFile) {
      t.package = pkg;
      std::optional<FileStamp> s = StampOf(
          env_, pkg,
          known != nullptr && known->package == pkg ? &known->package_file
                                                    : nullptr,
          true);
      if (s) t.package_file = *s;
      break;
    }
    if (d == "/" || d == ".") break;
  }
  return t;
}

Error Toolchain::KnowPlugin() {
  if (plugin_known_) return Error();
  if (looked_up_) return lookup_error_;
  looked_up_ = true;
  Result<std::string> found = env_.RunCommand(kLookupProgram, kLookupArgs);
  if (found.ok() && !found.value().empty()) {
    plugin_ = Identify(found.value(), nullptr);
    plugin_known_ = true;
    return Error();
  }
  std::string why;
  if (!found.ok() && !env_.LookPath(kLookupProgram).ok()) {
    why = " (npx is not on PATH: install Node.js with npm)";
  }
  if (OutsideProject()) {
    why += " (looked up from " + QuoteIfNeeded(cwd_) +
           ": run quavengen where the app's node_modules holds "
           "ts-protoc-gen)";
  }
  lookup_error_ = Error(std::string(kLookupFailed) + why);
  return lookup_error_;
}

Error Toolchain::CheckProtoc() const {
  if (protoc_error_) {
    return Error(protoc_error_.text() + std::string(kProtocHint));
  }
  return Error();
}

Error Toolchain::WithHint(Error err, std::string_view stderr_tail) {
  const std::string& text = err.text();
  if (text.starts_with("fork/exec ") || text.starts_with("exec: ")) {
    return Error(text + std::string(kProtocHint));
  }
  if (stderr_tail.find(kNoJsGenerator) != std::string_view::npos) {
    return Error(text + std::string(kJsHint));
  }
  return err;
}

bool Toolchain::SameAs(const CompileState& old) const {
  return plugin_known() && !CheckProtoc() && protoc() == old.protoc &&
         js_plugin() == old.js_plugin && plugin() == old.plugin &&
         plugin_facts() == old.plugin_facts;
}

ToolFacts Toolchain::Facts() const {
  ToolFacts facts;
  facts.plugin_known = plugin_known();
  if (facts.plugin_known) {
    facts.plugin_facts = plugin_facts();
    facts.plugin = plugin();
  }
  facts.protoc = protoc();
  facts.js_plugin = js_plugin();
  return facts;
}

}  // namespace quaven
