// Not built yet.
#include "formal_check.hpp"

namespace orvane::formal {

void acl2_rung(FormalRun&) {}

}  // namespace orvane::formal
