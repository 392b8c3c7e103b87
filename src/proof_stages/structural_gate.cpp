// The structural gate: gold and gate cell counts from the synthesis
// measurement (the gold's cached per process), a strict area rule or the PPA
// objective's verdict, and the machine-readable reason of a rejection.
#include "args.hpp"
#include "host.hpp"
#include "numbers.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

using pyx::arg;
using pyx::kwonly;
using pyx::Signature;

// Decides whether a gate is structurally better than its gold by comparing synthesized cell
// counts, and words the rejection when it is not. The Python entry points check and convert their
// arguments, then hand them to the C++ functions in the unnamed namespace. The gold count comes
// from the module's cache when the same path, module, liberty and mode were measured before; the
// gate is measured on every call. The decision and the reason text are separate calls linked by
// the two counts, where None stands for a count that could not be measured.
py::object optional_float(py::handle v, const char* name) {
    if (v.is_none()) return py::none();
    return py::float_(pyx::to_double(v, name));
}

// (gate - gold) / gold * 100 with the host's arithmetic.
double delta_pct(const py::object& gold, const py::object& gate) {
    // Callers must rule out a gold of zero first. With ints this is Python's true division, so
    // gold 200 and gate 190 give -10 / 200 * 100 = -5.0; negative means a smaller gate.
    py::object d = (gate - gold) / gold * py::int_(100);
    return d.cast<double>();
}

std::string count_text(const py::object& v) { return v.is_none() ? "None" : std::string(py::str(v)); }

// Gold and gate cell counts (the gold's cached per process), then the area
// rule: strictly fewer cells, or the PPA objective's verdict. Fails closed
// when either count is missing: (passed, gold cells, gate cells).
py::tuple check_structural_gate(const py::object& gold_path, const py::object& gate_path, const py::object& gold_module,
                                const py::object& gate_module, const py::object& liberty,
                                const py::object& sequential_arg, const py::object& objective,
                                const py::object& toggle, const py::object& timing) {
    bool sequential = truthy(sequential_arg);
    // Paths are turned into text so that a Path and an equal str share one entry, and every falsy
    // liberty value shares one too. The key holds the path and not the file's contents, so the
    // gold must stay unchanged under its path while the process runs.
    py::tuple key = py::make_tuple(py::str(gold_path), gold_module, truthy(liberty) ? py::str(liberty) : py::str(""),
                                   py::bool_(sequential));
    py::dict cache = service("_gold_synth_cache");
    py::object gold_cells;
    if (cache.contains(key)) {
        gold_cells = cache[key];
    } else {
        gold_cells = service("measure_synthesis")(gold_path, gold_module, py::arg("liberty_file") = liberty,
                                                  py::arg("sequential") = sequential_arg);
        // A failed measurement is not stored, so the next call tries again instead of failing for
        // the rest of the process.
        if (!gold_cells.is_none()) cache[key] = gold_cells;
    }
    // Measured even when the gold count is None, because the warning and the returned tuple report
    // both counts.
    py::object gate_cells = service("measure_synthesis")(gate_path, gate_module, py::arg("liberty_file") = liberty,
                                                         py::arg("sequential") = sequential_arg);
    // This has to come before the arithmetic and the comparison below, which cannot work on None.
    if (gold_cells.is_none() || gate_cells.is_none()) {
        pyx::log_warning(service("_log"),
                         "check_structural_gate: cell measurement unavailable, failing closed "
                         "(gold=%s gate=%s, gold_path=%s, gate_path=%s)",
                         gold_cells, gate_cells, gold_path, gate_path);
        return py::make_tuple(false, gold_cells, gate_cells);
    }
    py::object area = py::none();
    // Gold 3 and gate 2 give -33.33. A gold of zero cells has no percentage, so the objective then
    // receives None for the area.
    if (gold_cells.not_equal(py::int_(0))) area = py::float_(round_half_even(delta_pct(gold_cells, gate_cells), 2));
    if (!objective.is_none()) {
        // The objective replaces the area rule altogether, so a gate with more cells can pass if
        // it wins overall. Its answer is returned as it came, without conversion to bool.
        py::object win = objective.attr("is_win")(py::arg("area_delta_pct") = area, py::arg("toggle_delta_pct") = toggle,
                                                  py::arg("timing_delta_pct") = timing);
        return py::make_tuple(win, gold_cells, gate_cells);
    }
    // Equal counts fail: 40 cells against 40 is no reduction.
    return py::make_tuple(py::bool_(gate_cells < gold_cells), gold_cells, gate_cells);
}

// The machine-readable reason text of a structural rejection.
py::str structural_reject_reason(const py::object& gold, const py::object& gate) {
    // Matches the fail-closed branch of the gate: one missing count is enough, and the text shows
    // both, for example gold=120 and gate=None.
    if (gold.is_none() || gate.is_none()) {
        return py::str("measurement_unavailable: cell count could not be measured (gold=" + count_text(gold) +
                       ", gate=" + count_text(gate) +
                       " \u2014 yosys absent, parse failure, or synthesis timeout). Without a measured cell count "
                       "we cannot confirm an area reduction, so the proposal is rejected fail-closed (not accepted "
                       "as an improvement). Check the synthesis toolchain / design size.");
    }
    // Stays 0.0 for a gold of zero cells, which avoids the division. Otherwise it is rounded to
    // one decimal, where the gate uses two: gold 120 and gate 123 read as delta=2.5%.
    double delta = 0.0;
    if (gold.not_equal(py::int_(0))) delta = round_half_even(delta_pct(gold, gate), 1);
    return py::str("structural_gate_rejected: gate (" + count_text(gate) + " cells) >= gold (" + count_text(gold) +
                   " cells), delta=" + float_repr(delta) +
                   "%. Yosys synthesis undid the proposed change \u2014 the optimization is cosmetic (yosys ABC "
                   "already applies it). Try a fundamentally different strategy: encoding swap, FSM re-encoding, "
                   "register sharing, or logic restructuring that yosys cannot discover on its own.");
}

}  // namespace

void register_structural_gate(py::module_& m) {
    // The signature is static, so the lambda can use it without a capture and it outlives this
    // registration call. The options after gate_module can be given by keyword only.
    static pyx::Signature gate_sig("check_structural_gate",
                              {arg("gold_path"), arg("gate_path"), arg("gold_module"), arg("gate_module"),
                               kwonly("liberty_file", py::none()), kwonly("sequential", py::bool_(false)),
                               kwonly("ppa_objective", py::none()), kwonly("toggle_delta_pct", py::none()),
                               kwonly("timing_delta_pct", py::none())});
    m.def("check_structural_gate", [](py::args a, py::kwargs k) {
        pyx::Bound b(gate_sig, a, k);
        pyx::expect_str(b["gold_module"], "gold_module");
        pyx::expect_str(b["gate_module"], "gate_module");
        // Both deltas are converted before anything is synthesized, so a bad value fails early.
        // None stays None, which tells the objective that the figure is missing.
        py::object toggle = optional_float(b["toggle_delta_pct"], "toggle_delta_pct");
        py::object timing = optional_float(b["timing_delta_pct"], "timing_delta_pct");
        return check_structural_gate(b["gold_path"], b["gate_path"], b["gold_module"], b["gate_module"],
                                     b["liberty_file"], b["sequential"], b["ppa_objective"], toggle, timing);
    }, "Pass a proposal only when its gate measures fewer cells than the gold (or wins under the PPA objective).");

    static pyx::Signature reason_sig("structural_reject_reason", {arg("gold_cells"), arg("gate_cells")});
    m.def("structural_reject_reason", [](py::args a, py::kwargs k) {
        auto v = reason_sig.bind(a, k);
        // None has to survive the conversion, since it selects the measurement_unavailable text.
        // The py::object wrappers give both branches of the conditional one type.
        py::object gold = v[0].is_none() ? py::object(py::none()) : py::object(pyx::to_int(v[0], "gold_cells"));
        py::object gate = v[1].is_none() ? py::object(py::none()) : py::object(pyx::to_int(v[1], "gate_cells"));
        return structural_reject_reason(gold, gate);
    }, "The machine-readable reason text of a structural rejection.");
}

}  // namespace orvane::stages
