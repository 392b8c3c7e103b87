// Not built yet.
#include "formal_check.hpp"

namespace orvane::formal {

void cegar_rung(FormalRun&) {}

}  // namespace orvane::formal
