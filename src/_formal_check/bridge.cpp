// Not built yet.
#include "formal_check.hpp"

namespace orvane::formal {

void bridge_rung(FormalRun&) {}

}  // namespace orvane::formal
