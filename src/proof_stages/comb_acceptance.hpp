// The combinational run's acceptance rules: which engine's proof can accept
// a proposal, under which conditions, and what outcome follows. The run, its
// fallback provers and its write-back read them from here; the outcomes'
// certificate labels and learning-store records are in outcomes.hpp.
//
//  Yosys equivalence      EBMC confirmation          obligation asked                 outcome when discharged
//  ---------------------  -------------------------  -------------------------------  -----------------------
//  proved                 proved                     yosys_ebmc_combo_equivalence     accepted
//  proved                 refuted                    (none: a refutation is final)    errored
//  proved                 ran out of time            yosys_single_engine_equivalence  accepted_single_engine
//  proved (dual engine)   ran out of time            yosys_dual_engine_equivalence    accepted_single_engine
//  proved                 inconclusive, failed, or   (none: a gate a trusted engine   inconclusive
//                         its copy of the gate        cannot check is not accepted)
//                         refused
//  refuted                -                          (none)                           inconclusive
//  inconclusive: gate refused or unreadable          (none, no fallback)              inconclusive
//  inconclusive otherwise: the fallbacks, in order, unless their copy of the gate is refused
//     EBMC k-induction    proved                     kinduction_equivalence           accepted_single_engine
//     EBMC k-induction    refuted                    (none: final, nothing after it)  inconclusive
//     ABC                 equivalent                 abc_dsec_equivalence             accepted
//     ABC                 not equivalent             (none: final)                    inconclusive
//
// An obligation the gate refuses leaves the outcome "inconclusive". The Lean
// hint before the k-induction step never accepts and never refutes finally:
// its translation is lossy.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvane::stages {

namespace py = pybind11;

// One proof that can accept: what the obligation gate is asked, and the
// outcome when it discharges the obligation.
struct ProofRule {
    const char* property_name;
    const char* engine_name;
    const char* outcome;
};

inline constexpr ProofRule kYosysAndEbmc{"yosys_ebmc_combo_equivalence", "yosys_ebmc_combo", "accepted"};
inline constexpr ProofRule kYosysDualEngine{"yosys_dual_engine_equivalence", "yosys_dual_engine",
                                            "accepted_single_engine"};
inline constexpr ProofRule kYosysAlone{"yosys_single_engine_equivalence", "comb_prover_induct",
                                       "accepted_single_engine"};
inline constexpr ProofRule kKInduction{"kinduction_equivalence", "ebmc_kinduction", "accepted_single_engine"};
inline constexpr ProofRule kAbc{"abc_dsec_equivalence", "abc_dsec", "accepted"};

// How the EBMC confirmation of a Yosys proof ended.
enum class Confirmation {
    NotRun,
    Proved,
    Refuted,
    Inconclusive,  // it ran and gave no verdict
    TimedOut,      // it ran out of time: a reason outside the gate
    Failed,        // it could not check the gate (an error, a refused copy of the gate)
};
// The status text of the property verdict map and the second event.
const char* confirmation_status(Confirmation c);

// The proof that a Yosys proof rests on, given how the confirmation ended
// and the prover's method; nullptr when none can accept (a refutation, or a
// confirmation that failed for a reason inside the gate).
const ProofRule* yosys_proof_rule(Confirmation c, const std::string& method);

// Whether an inconclusive Yosys result leaves room for the fallback provers:
// not when the gate was refused before any proof or yosys could not read it.
bool fallbacks_allowed(const std::string& yosys_detail);

// Whether a caught error of a check is its running out of time (the host's
// TimeoutError family, or subprocess.TimeoutExpired).
bool is_time_limit(const py::handle& exc);

}  // namespace orvane::stages
