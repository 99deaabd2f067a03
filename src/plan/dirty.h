// Whether a unit's last compile still stands, and why not.
#ifndef QUAVEN_PLAN_DIRTY_H_
#define QUAVEN_PLAN_DIRTY_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/compile_state.h"

namespace quaven {

// Digest of everything a unit's output depends on: its key, the working
// directory, protoc's arguments, the toolchain's identity (protoc-gen-js
// only where PATH has one) and every schema
// read (`inputs`, as the plan lists them). Empty when no digest can be
// made (nothing then matches what was remembered).
std::string UnitFingerprint(
    std::string_view key, std::string_view cwd,
    const std::vector<std::string>& args, const ToolRecord& protoc,
    const ToolRecord& js_plugin, const ToolRecord& plugin,
    const std::vector<std::vector<std::string>>& inputs);

// An output's stamp as it is now, given what was remembered of it; nullopt
// when it is missing or no longer a readable file.
using StampNow = std::function<std::optional<FileStamp>(const std::string& rel,
                                                        const FileStamp& was)>;

// A unit's last compile, judged: current, or out of date and why.
struct UnitJudgement {
  // The record that still stands (its lines to show again included), with
  // its outputs' stamps as they are now; nullopt: compile it.
  std::optional<UnitRecord> current;
  std::string why;  // when out of date, one line for -explain

  bool operator==(const UnitJudgement&) const = default;
};

// Unit `key` is current when its remembered compile was made from
// `fingerprint` and each output it wrote still has its digest.
UnitJudgement JudgeUnit(const CompileState& old, const std::string& key,
                        std::string_view fingerprint,
                        const StampNow& stamp_now);

}  // namespace quaven

#endif  // QUAVEN_PLAN_DIRTY_H_
