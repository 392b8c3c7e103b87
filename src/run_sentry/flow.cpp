// FlowAdvice, the safety rules and validate_flow: run settings checked
// against the rules, answered with errors, corrections and warnings.
#include "args.hpp"
#include "host.hpp"
#include "record.hpp"
#include "sentry.hpp"

namespace orvane::run_sentry {

using namespace orvane::pyx;

namespace {

// Filled by register_flow and called by make_advice, so register_flow must run before any advice
// is made, including the advice on prompts.
Kept g_advice_type;  // FlowAdvice

// `value` `op` `bound` as the host compares them.
bool compare(py::handle value, long bound, int op) { return pyx::compare(value, py::int_(bound), op); }

// check_flow looks up `structural_gate_required` and `multi_engine_minimum` by these exact keys
// and puts their texts into its errors, so a renamed key must be changed there too.
py::dict make_invariants() {
    py::dict d;
    d["verify_before_ship"] =
        "Every optimization MUST be formally verified before shipping. Disabling verification produces "
        "unverified results that could break the customer's design.";
    d["measure_matches_verify"] =
        "The measured artifact MUST be the same artifact that was verified. Measuring a different file "
        "produces fake area/power numbers.";
    d["multi_engine_minimum"] =
        "At least 2 independent verification engines MUST agree before declaring PROVED. Single-engine "
        "verification has blind spots.";
    d["structural_gate_required"] =
        "The structural gate (reject gate_cells >= gold_cells) MUST be enabled. Without it, proposals that "
        "increase area pass verification and waste customer resources.";
    return d;
}

}  // namespace

// Validity follows from the errors alone; suggestions, warnings included, never make the advice
// invalid.
py::object make_advice(py::list errors, py::list suggestions, py::object config) {
    bool valid = py::len(errors) == 0;
    return g_advice_type.get()(py::bool_(valid), errors, suggestions, config);
}

// Runs through all the rules without an early return, so one answer lists every error at once. A
// rule that refuses adds an error and a suggestion for mending it; a rule that only warns adds a
// suggestion and leaves the result valid. Settings are read as attributes, so any object that has
// these names will do.
py::object check_flow(py::handle config) {
    py::list errors, suggestions;
    py::object invariants = late(kModule, "SAFETY_INVARIANTS");

    if (!truthy(config.attr("structural_gate_enabled"))) {
        errors.append(cat({py::str("REJECTED: structural_gate_enabled=False. "),
                           invariants[py::str("structural_gate_required")]}));
        suggestions.append(
            "Set structural_gate_enabled=True (default). The gate runs in <1s and catches 100% of "
            "cosmetic/zero-delta proposals.");
    }
    if (!truthy(config.attr("require_multi_engine"))) {
        errors.append(cat({py::str("REJECTED: require_multi_engine=False. "),
                           invariants[py::str("multi_engine_minimum")]}));
        suggestions.append(
            "Set require_multi_engine=True (default). Dual-engine verification catches tool-specific blind "
            "spots.");
    }
    if (!truthy(config.attr("elaborate_gold")))
        suggestions.append(
            "WARNING: elaborate_gold=False. Parameterized blocks may measure with wrong default parameters (the "
            "-76.4% fake result bug). Consider elaborate_gold=True.");

    py::object cost = config.attr("max_cost_usd");
    // The limit is strict: 50 passes silently and 50.01 warns. The settings remain valid either
    // way.
    if (compare(cost, 50, Py_GT))
        suggestions.append(cat({py::str("WARNING: max_cost_usd="), cost,
                                py::str(". A typical optimization run costs $1-5. Budget >$50 may indicate a "
                                        "configuration error.")}));
    py::object bound = config.attr("k_induction_bound");
    // Only a warning at this point: 9 gives one and 10 does not. The same bound is tested again
    // below, where it can be an error if cegar_escalation is on.
    if (compare(bound, 10, Py_LT))
        suggestions.append(cat({py::str("WARNING: k_induction_bound="), bound,
                                py::str(". Low bounds may miss bugs. Recommended: 32+ per founder directive.")}));
    py::object retries = config.attr("max_inner_retries");
    if (compare(retries, 10, Py_GT))
        suggestions.append(cat({py::str("WARNING: max_inner_retries="), retries,
                                py::str(". High retry counts waste tokens on impossible optimizations. "
                                        "Recommended: 3-5.")}));

    // 0 means adaptive; anything else must be at least 30 s. Written as "not
    // >= 30" so that a NaN, which would leave the run without a working
    // timeout, is refused too.
    py::object timeout = config.attr("verification_timeout_sec");
    // 0 stops at the first test and is accepted. 29.9 and -1 both differ from 0 and are not at
    // least 30, so they are refused; 30 itself passes.
    if (compare(timeout, 0, Py_NE) && !compare(timeout, 30, Py_GE)) {
        errors.append(cat({py::str("REJECTED: verification_timeout_sec="), timeout,
                           py::str(". Timeouts below 30s cause false INCONCLUSIVE on blocks that would otherwise "
                                   "PROVE. Minimum: 30s.")}));
        suggestions.append("Set verification_timeout_sec >= 30 or 0 (adaptive).");
    }

    py::object mode = config.attr("proposer_mode");
    py::tuple modes = py::make_tuple("full", "preserve_datapath", "diff");
    // The value must equal one of the three names exactly, so "Full" is refused.
    if (!contains(modes, mode)) {
        errors.append(cat({py::str("REJECTED: proposer_mode='"), mode,
                           py::str("' is not valid. Must be one of: full, preserve_datapath, diff.")}));
        suggestions.append("Use proposer_mode='full' for maximum flexibility.");
    }

    if (truthy(config.attr("cegar_escalation"))) {
        py::object k = config.attr("k_induction_bound");
        // With escalation on, a bound of 4 gives this error as well as the warning above, while 7
        // gives only the warning. With escalation off, a low bound is never an error.
        if (compare(k, 5, Py_LT)) {
            errors.append(cat({py::str("REJECTED: cegar_escalation=True with k_induction_bound="), k,
                               py::str(". CEGAR needs meaningful BMC depth to find useful counterexamples. "
                                       "Minimum: 5.")}));
            suggestions.append("Set k_induction_bound >= 5 when using CEGAR.");
        }
    }

    // The settings are handed back only when no rule refused them; otherwise config is None, so a
    // caller cannot take refused settings from the advice. `config` is a handle that owns nothing,
    // hence the borrow, which adds a reference for the result.
    bool valid = py::len(errors) == 0;
    return make_advice(errors, suggestions, valid ? py::reinterpret_borrow<py::object>(config) : py::none());
}

// Creates the FlowAdvice type before validate_flow is exposed, since each call ends by building
// one.
void register_flow(py::module_& m) {
    make_record_type(g_advice_type, m, "FlowAdvice",
                     {field("valid"), field("errors"), field("suggestions"), field("config", py::none())});
    // check_flow reads the texts back through this module attribute on each call, so the name here
    // and the one it asks for must stay the same.
    m.attr("SAFETY_INVARIANTS") = make_invariants();

    // Static, so that it outlives this function: the lambda uses it on every later call and can do
    // so without capturing it.
    static Signature sig("validate_flow", {arg("config")});
    m.def("validate_flow", [](py::args args, py::kwargs kwargs) {
        Bound b(sig, args, kwargs);
        return check_flow(b["config"]);
    }, "validate_flow(config) -> FlowAdvice\n\nRun settings checked against the safety rules.");
}

}  // namespace orvane::run_sentry
