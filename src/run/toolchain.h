// What the compiles run with, known without running anything where that is
// sound: protoc as PATH finds it, known by its path and bytes; the plugin as
// the lookup rule finds it (what `npx which protoc-gen-ts` answers), and
// only when the rule finds none as npx answers, asked once per run;
// protoc-gen-js (which protoc 21 and later runs) as PATH finds it, known
// like protoc.
#ifndef QUAVEN_RUN_TOOLCHAIN_H_
#define QUAVEN_RUN_TOOLCHAIN_H_

#include <string>
#include <string_view>
#include <vector>

#include "plan/compile_state.h"
#include "run/env.h"
#include "utils/error.h"
#include "utils/file.h"

namespace quaven {

// The places the lookup rule asks first, nearest first:
// node_modules/.bin/protoc-gen-ts in `cwd` and in every directory above it.
std::vector<std::string> PluginPlaces(std::string_view cwd);

// The lookup rule over the file system's answers: the first of `places`
// that is a file (links followed; `kinds` by place), else `on_path`, the
// plugin as a PATH search finds it (empty: none). Empty when there is
// neither.
std::string PluginByRule(const std::vector<std::string>& places,
                         const std::vector<FileInfo::Kind>& kinds,
                         const std::string& on_path);

// The plugin lookup's program and arguments, and the fixed message of its
// failure.
inline constexpr std::string_view kLookupProgram = "npx";
inline const std::vector<std::string> kLookupArgs = {"which", "protoc-gen-ts"};
inline constexpr std::string_view kLookupFailed =
    "Can't find protoc-gen-ts, you can run \"npm install -D ts-protoc-gen\"";

class Toolchain {
 public:
  // `cwd` is the working directory the lookup would run in.
  Toolchain(Env& env, std::string cwd) : env_(env), cwd_(std::move(cwd)) {}

  // Finds protoc, and the plugin by the lookup rule; the digests of what
  // `last` (the remembered state) knows unchanged are taken from it unless
  // `fresh`.
  void Know(const CompileState& last, bool fresh);

  // Asks npx for the plugin when the rule found none: once per run, the
  // first time a compile needs it. Its failure is the fixed message, with
  // what is missing after it when that is npx itself.
  Error KnowPlugin();
  bool plugin_known() const { return plugin_known_; }

  // The error of a compile that needs protoc when there is none.
  Error CheckProtoc() const;

  // A compiler failure with what to do about it, when protoc could not be
  // run or said (in `stderr_tail`) that it has no JavaScript generator.
  static Error WithHint(Error err, std::string_view stderr_tail);

  const ToolRecord& protoc() const { return protoc_; }
  // protoc-gen-js as PATH finds it; empty when there is none.
  const ToolRecord& js_plugin() const { return js_; }
  // Meaningful once plugin_known().
  const ToolRecord& plugin() const { return plugin_; }
  // What to remember: the circumstances of the answer in plugin().
  const std::string& plugin_facts() const { return facts_; }

  // Whether protoc and the plugin are known and are the ones `old`
  // remembers.
  bool SameAs(const CompileState& old) const;
  // The toolchain as this run knew it, for the state it leaves.
  ToolFacts Facts() const;

 private:
  std::string PluginFacts();
  std::string PickPlugin();
  bool OutsideProject();
  ToolRecord Identify(const std::string& found, const ToolRecord* known);

  Env& env_;
  const std::string cwd_;
  ToolRecord protoc_;
  ToolRecord js_;
  Error protoc_error_;
  std::string facts_;
  ToolRecord plugin_;
  bool plugin_known_ = false;
  bool looked_up_ = false;
  Error lookup_error_;
};

}  // namespace quaven

#endif  // QUAVEN_RUN_TOOLCHAIN_H_
