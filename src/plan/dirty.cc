/*
 * Decides whether a unit must be compiled again. UnitFingerprint turns what a compile depends on
 * into one digest, and JudgeUnit compares that with the remembered digest before asking the
 * caller's callback about each output. The first mismatch ends the judgement with its reason.
 */
#include "plan/dirty.h"

#include "utils/digest.h"
#include "utils/quote.h"

namespace quaven {

std::string UnitFingerprint(
    std::string_view key, std::string_view cwd,
    const std::vector<std::string>& args, const ToolRecord& protoc,
    const ToolRecord& js_plugin, const ToolRecord& plugin,
    const std::vector<std::vector<std::string>>& inputs) {
  std::string text =
      "quavengen compile 1\n" + std::string(key) + "\ncwd=" + std::string(cwd);
  text += "\nargs=";
  // The NUL closes each argument, so "ab", "c" and "a", "bc" give different digests.
  for (const std::string& arg : args) {
    text += arg;
    text += '\0';
  }
  text +=
      "\nprotoc=" + protoc.path + "\n" + protoc.real + "\n" + protoc.file.md5;
  // Without a path nothing is added, so finding the program later changes the digest too.
  if (!js_plugin.path.empty()) {
    text += "\nprotoc-gen-js=" + js_plugin.path + "\n" + js_plugin.real + "\n" +
            js_plugin.file.md5;
  }
  text += "\nplugin=" + plugin.path + "\n" + plugin.real + "\n" +
          plugin.file.md5 + "\n" + plugin.package + "\n" +
          plugin.package_file.md5 + "\n";
  for (const std::vector<std::string>& in : inputs) {
    for (const std::string& field : in) {
      text += field;
      text += '\0';
    }
    text += '\n';
  }
  Result<std::string> digest = MD5Hex(text);
  return digest.ok() ? digest.value() : "";
}

UnitJudgement JudgeUnit(const CompileState& old, const std::string& key,
                        std::string_view fingerprint,
                        const StampNow& stamp_now) {
  auto it = old.units.find(key);
  if (it == old.units.end())
    return {std::nullopt, "no compile of it is remembered"};
  const UnitRecord& was = it->second;
  // Must precede the comparison: a failed digest is also empty, and two empty ones would pass as
  // equal.
  if (was.fingerprint.empty()) {
    return {std::nullopt, "what its last compile was made from is unknown"};
  }
  if (was.fingerprint != fingerprint) {
    return {std::nullopt, "its command line, toolchain or schemas changed"};
  }
  UnitRecord now{was.fingerprint, {}, was.warnings, was.together};
  for (const auto& [rel, stamp] : was.outputs) {
    std::optional<FileStamp> s = stamp_now(rel, stamp);
    if (!s) return {std::nullopt, "output " + QuoteIfNeeded(rel) + " is gone"};
    // Only digests are compared; a file touched but unchanged stays current.
    if (s->md5 != stamp.md5) {
      return {std::nullopt,
              "output " + QuoteIfNeeded(rel) + " changed since it was written"};
    }
    // Keeps the fresh stamp, so the record handed back matches the file as it is now.
    now.outputs[rel] = *s;
  }
  return {std::move(now), ""};
}

}  // namespace quaven
