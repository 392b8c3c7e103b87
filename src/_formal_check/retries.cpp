// Not built yet.
#include "formal_check.hpp"

namespace orvane::formal {

void counterexample_retries(FormalRun&) {}
void back_to_recorded_gate(FormalRun&) {}

}  // namespace orvane::formal
