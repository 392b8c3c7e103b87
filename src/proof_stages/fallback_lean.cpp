// The first fallback: the Lean arithmetic hint. It may rewrite the reason
// but never accepts (its Verilog-to-Lean translation is lossy).
#include "comb_run.hpp"
#include "comb_support.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

// Reads gold and gate from the iteration bundle and, when the gate text contains arithmetic, asks
// the Python prover about the pair. The answer ends up in the reason text, the log and, for a
// proof with source, a lean_proof.lean file. Proved and refuted both set the outcome to
// inconclusive, so this step leaves run_fallbacks free to go on to the later engines.
const char* const kLeanHint =
    "yosys inconclusive; Lean auto_theorem suggests arithmetic equivalence (HINT ONLY \u2014 not acceptance "
    "evidence; the regex Verilog->Lean translation is lossy). Continuing to EBMC for a real verdict.";

}  // namespace

void lean_hint(CombRun& run) {
    py::object auto_theorem = from_import("orvane.lean_tiebreak", "auto_theorem");
    py::str gate_text = pyx::read_text(path_text(join_path(run.iter_bundle, py::str("gate.v"))), "replace");
    py::object gold_sv = run.sig[py::str("gold_sv")];
    py::str gold_text = pyx::read_text(path_text(join_path(run.iter_bundle, gold_sv)), "replace");
    if (!gate_text_has_arithmetic(gate_text.cast<std::string>())) return;
    // A hint file left by an earlier run in this bundle must not travel with this one.
    remove_stale(join_path(run.sec_work(), py::str("lean_proof.lean")));
    run.log("  [engine] arithmetic detected, trying Lean tiebreaker");
    py::object lean_v = auto_theorem(gold_text, gate_text, 16);
    if (truthy(lean_v.attr("proved"))) {
        // Outcome and reason are set before the proof file is written: if the write below throws,
        // the catch-all around this step logs the error and the hint still stands.
        run.outcome = "inconclusive";
        run.outcome_reason = py::str(kLeanHint);
        py::object source = lean_v.attr("theorem_source");
        if (truthy(source)) {
            // The cast to std::string further down would also take a bytes object; this check
            // turns anything but a str into a TypeError first.
            if (!PyUnicode_Check(source.ptr())) {
                PyErr_Format(PyExc_TypeError, "data must be str, not %s", Py_TYPE(source.ptr())->tp_name);
                throw py::error_already_set();
            }
            py::object work = run.sec_work();
            mkdirs(work);
            write_text(path_text(join_path(work, py::str("lean_proof.lean"))), source.cast<std::string>());
        }
        run.log("  [engine] Lean tiebreaker: PROVED (hint only, not accepting)");
    } else if (truthy(lean_v.attr("refuted"))) {
        run.outcome = "inconclusive";
        run.outcome_reason = cat({py::str("Lean auto_theorem refuted: "), lean_v.attr("counterexample"),
                                  py::str(". Optimization may be unsound.")});
        run.log("  [engine] Lean tiebreaker: REFUTED");
    } else {
        // With neither flag set, outcome and reason stay as the earlier steps left them.
        run.log("  [engine] Lean tiebreaker: inconclusive, falling through");
    }
}

}  // namespace orvane::stages
