// What a step shows of its compile's warnings when its units are kept from
// an earlier run: a kept unit's record holds what its step's compile printed
// on stderr, so that a run that keeps it prints what a run that compiles it
// would, at the same turn. Pure.
#ifndef QUAVEN_PLAN_STEP_OUTPUT_H_
#define QUAVEN_PLAN_STEP_OUTPUT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/compile_state.h"

namespace quaven {

// One unit of a step, as the builder judged it.
struct StepUnitFacts {
  bool current = false;  // its last compile still stands
  bool warns = false;    // the parse foresees a warning of its compile
  const UnitRecord* record = nullptr;  // its last compile's, when current
};

// Which of a step's units (indexes into `units`) compile. Those out of
// date; but a compile of only some of a step's units prints what those
// alone print (protoc leaves out the warnings of a file it read as an
// import first), and a kept record's lines hold for the step they were
// printed in: so when any unit warns or printed, either every unit is kept
// from one compile of this very step (`together`, StepTogether of its
// keys, asked only then) and their lines are shown again, or every unit
// compiles.
std::vector<size_t> UnitsToCompile(
    const std::vector<StepUnitFacts>& units,
    const std::function<std::string()>& together);

// Names the units compiled together (their keys, in step order); empty
// when no digest can be made, which matches no record.
std::string StepTogether(const std::vector<std::string>& keys);

// What a step whose units are all kept prints on stderr: their records'
// lines, in step order.
std::string KeptStderr(const std::vector<StepUnitFacts>& units);

// What the relay writes of a step's stderr `taken`: a last line without a
// line feed gets one.
std::string ShownStderr(std::string taken);

}  // namespace quaven

#endif  // QUAVEN_PLAN_STEP_OUTPUT_H_
