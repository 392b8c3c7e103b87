// The combinational run's learning-store write-back, as outcomes.hpp says for
// each outcome: an accepted proposal with both cell counts becomes a success
// of the block, an inconclusive or errored one a refutation. Best effort: an
// Exception of the host, or any error of our own (which the host would see as
// one), prints one line to the standard error stream and changes nothing in
// the run's result; anything else (KeyboardInterrupt, SystemExit) propagates.
#include "comb_run.hpp"
#include "host.hpp"
#include "outcome_record.hpp"
#include "outcomes.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

const char* const kStore = "orvane.sec.closed_loop.lesson_store";

void record(const CombRun& run) {
    py::object rec_ref = from_import(kStore, "record_refutation");
    py::object rec_succ = from_import(kStore, "record_success");

    PyObject* gold_sv = PyDict_GetItemWithError(run.sig.ptr(), py::str("gold_sv").ptr());
    if (!gold_sv && PyErr_Occurred()) throw py::error_already_set();
    if (!gold_sv || !truthy(gold_sv)) return;
    py::str combo_gold(join_path(run.inputs_dir, gold_sv));
    if (py::len(combo_gold) == 0) return;

    const py::object &gold = run.gold_cells_pre, &gate = run.gate_cells_pre;
    const outcomes::Outcome* o = outcomes::find(run.outcome);
    const outcomes::Record record = o ? o->comb_record : outcomes::Record::Nothing;
    if (record == outcomes::Record::Success) {
        if (!outcomes::cells_measured(gold, gate)) return;
        py::object tclass = run.proposal.attr("transformation_class").attr("value");
        py::object delta = outcomes::delta_pct(gold, gate);
        rec_succ(py::arg("block_path") = combo_gold, py::arg("transformation_class") = tclass,
                 py::arg("measured_delta_pct") = delta, py::arg("gold_cells") = gold, py::arg("gate_cells") = gate,
                 py::arg("engine") = "comb_prover", py::arg("elapsed_seconds") = py::float_(run.elapsed));
    } else if (record == outcomes::Record::Refutation) {
        py::object tclass = run.proposal.attr("transformation_class").attr("value");
        py::object claimed = run.proposal.attr("claimed_area_delta_pct");
        py::object reason = run.outcome_reason[py::slice(0, 500, 1)];
        rec_ref(py::arg("block_path") = combo_gold, py::arg("transformation_class") = tclass,
                py::arg("claimed_delta_pct") = claimed, py::arg("refutation_reason") = reason,
                py::arg("elapsed_seconds") = py::float_(run.elapsed));
    }
}

void report(const py::object& exc) {
    py::str line = py::str("[orvane] lesson_store write-back failed: {}: {}\n")
                       .format(py::type::handle_of(exc).attr("__name__"), py::str(exc));
    pyx::import("sys").attr("stderr").attr("write")(line);
}

}  // namespace

void write_back(const CombRun& run) {
    if (auto exc = pyx::catch_exception([&] { record(run); })) report(*exc);
}

}  // namespace orvane::stages
