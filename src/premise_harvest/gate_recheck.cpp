// Gate re-check: the assumptions proved on the gold are proved again on a
// gate, with no reset guard and one attempt each, and split into those the
// gate keeps and those it breaks.
#include "args.hpp"
#include "host.hpp"
#include "premise.hpp"

namespace orvane::premise {

using namespace orvane::pyx;

namespace {

// Runs the proofs one after another in input order, so both returned lists keep that order and an
// empty tuple gives two empty lists. An exception from one proof ends the call and drops the
// results gathered so far.
py::object verify_assumptions_on_gate(py::args args, py::kwargs kwargs) {
    static Signature sig("verify_assumptions_on_gate",
                         {arg("proved_assumptions"), arg("gate_path"), arg("gate_module"),
                          kwonly("k_bound", py::int_(32)), kwonly("timeout_sec", py::int_(60))});
    Bound b(sig, args, kwargs);
    // The loop below reinterprets this argument as a tuple without converting or checking it, so
    // its type must be settled here first.
    expect_tuple(b["proved_assumptions"], "proved_assumptions");
    expect_str(b["gate_module"], "gate_module");
    py::int_ k_bound = to_int(b["k_bound"], "k_bound");
    py::int_ timeout_sec = to_int(b["timeout_sec"], "timeout_sec");
    py::object gate_path = py::module_::import("pathlib").attr("Path")(b["gate_path"]);

    py::list gate_valid, gate_breaks;
    for (auto rec : py::reinterpret_borrow<py::tuple>(b["proved_assumptions"])) {
        py::object id = rec.attr("assertion_id");
        py::object sva = rec.attr("sva_text");
        // The gate takes the place of the gold in the driver's proof routine; the client is None,
        // so no model is at hand to reword an assertion.
        py::object outcome = late(kModule, "_verify_one_assertion")(
            py::arg("gold_path") = gate_path, py::arg("target_module") = b["gate_module"],
            py::arg("assertion_id") = id, py::arg("sva_text") = sva, py::arg("k_bound") = k_bound,
            py::arg("timeout_sec") = timeout_sec, py::arg("max_inner_retries") = 0, py::arg("client") = py::none(),
            py::arg("user_prompt_base") = "", py::arg("reset_port") = "");
        // Only PROVED counts as kept: outcomes PROVED, REFUTED and INCONCLUSIVE give one entry in
        // the first list and two in the second.
        if (py::object(outcome.attr("status")).equal(py::str("PROVED"))) {
            gate_valid.append(rec);
            continue;
        }
        // A kept entry is the caller's own record, while a broken one is a new record with the
        // counterexample and elapsed time of the gate run.
        gate_breaks.append(mined_assumption_type()(id, sva, "GATE_BREAKS", py::none(),
                                                   outcome.attr("counterexample_summary"), py::tuple(),
                                                   outcome.attr("elapsed_sec")));
    }
    return py::make_tuple(gate_valid, gate_breaks);
}

}  // namespace

void register_gate_recheck(py::module_& m) { m.def("verify_assumptions_on_gate", &verify_assumptions_on_gate); }

}  // namespace orvane::premise
