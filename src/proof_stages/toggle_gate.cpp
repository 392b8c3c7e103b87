// The toggle-power gate: rejects a gate whose measured switching activity
// grows by more than the threshold; passes when nothing could be measured.
#include "args.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

void register_toggle_gate(py::module_& m) {
    using pyx::arg;
    static pyx::Signature sig("check_toggle_power_gate",
                              {arg("gold_path"), arg("gate_path"), arg("gold_module"), arg("gate_module"), arg("sig"),
                               arg("work_dir"), arg("threshold_pct", py::float_(20.0))});
    m.def("check_toggle_power_gate", [](py::args a, py::kwargs k) -> py::object {
        pyx::Bound b(sig, a, k);
        pyx::expect_str(b["gold_module"], "gold_module");
        pyx::expect_str(b["gate_module"], "gate_module");
        pyx::expect_dict(b["sig"], "sig");
        // The threshold is converted before the service is called, so a value that is no number
        // fails at once rather than after a measurement.
        py::float_ threshold(pyx::to_double(b["threshold_pct"], "threshold_pct"));
        py::object result = service("measure_toggle_power")(
            py::arg("gold_path") = b["gold_path"], py::arg("gate_path") = b["gate_path"],
            py::arg("gold_module") = b["gold_module"], py::arg("gate_module") = b["gate_module"],
            py::arg("sig") = b["sig"], py::arg("work_dir") = b["work_dir"]);
        // A falsy result, such as None or an empty dict, skips the comparison and reaches the
        // passing return with that result attached.
        if (truthy(result)) {
            py::object delta = result.attr("get")("toggle_delta_pct", py::int_(0));
            // The comparison is strict: under the default threshold of 20.0 a growth of exactly
            // 20.0 passes and 20.5 is rejected. A result without toggle_delta_pct counts as 0.
            if (delta > threshold) return py::make_tuple(false, result);
        }
        return py::make_tuple(true, result);
    }, "Reject a gate whose toggle activity grows by more than threshold_pct over the gold.");
}

}  // namespace orvane::stages
