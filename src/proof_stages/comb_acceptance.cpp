/*
 * Turns engine results into the answers the combinational run acts on: a status text, the rule
 * that may accept a Yosys proof, whether fallbacks may run, and whether an error was a timeout.
 */
#include "comb_acceptance.hpp"

#include "admission.hpp"
#include "host.hpp"
#include "text.hpp"

namespace orvane::stages {

const char* confirmation_status(Confirmation c) {
    switch (c) {
        case Confirmation::NotRun: return "not_run";
        case Confirmation::Proved: return "PROVED";
        case Confirmation::Refuted: return "REFUTED";
        case Confirmation::Inconclusive: return "INCONCLUSIVE";
        case Confirmation::TimedOut:
        // Both give the same text, so code that must tell them apart needs the enum.
        case Confirmation::Failed: return "timeout_or_error";
    }
    return "timeout_or_error";
}

const ProofRule* yosys_proof_rule(Confirmation c, const std::string& method) {
    if (c == Confirmation::Proved) return &kYosysAndEbmc;
    if (c != Confirmation::TimedOut) return nullptr;
    return method == "yosys_dual_engine" ? &kYosysDualEngine : &kYosysAlone;
}

bool fallbacks_allowed(const std::string& yosys_detail) {
    return !starts_with(yosys_detail, admission::kRefusedPrefix) && !starts_with(yosys_detail, admission::kFailedPrefix);
}

bool is_time_limit(const py::handle& exc) {
    if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_TimeoutError)) return true;
    // Asked separately because subprocess.TimeoutExpired does not derive from TimeoutError.
    py::object expired = pyx::import("subprocess").attr("TimeoutExpired");
    return PyErr_GivenExceptionMatches(exc.ptr(), expired.ptr());
}

}  // namespace orvane::stages
