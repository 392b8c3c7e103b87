// measure_toggle_power: gold against gate switching activity through the
// host's toggle-power simulation; a warning and None when it cannot.
#include "args.hpp"
#include "host.hpp"
#include "measurement.hpp"

namespace orvane::measurement {

using namespace orvane::pyx;

namespace {

// Toggle totals grow with the length of the run, so changing this makes new counts incomparable
// with earlier ones.
constexpr int kSimCycles = 200;

// Lets its errors escape; the registered wrapper turns them into a warning and None.
py::object toggle(const py::object& gold_path, const py::object& gate_path, const py::object& gold_module,
                  const py::object& gate_module, const py::object& sig, const py::object& work_dir) {
    py::object host_fn = host_attr("orvane.sec.closed_loop.toggle_power", "measure_toggle_power");
    py::list ports;
    for (auto p : py::iter(sig.attr("get")("ports", py::list()))) {
        py::dict entry;
        // Name and direction are required, so a port dict without one raises KeyError; a missing
        // width counts as 1.
        entry["name"] = p[py::str("name")];
        entry["direction"] = p[py::str("direction")];
        entry["width"] = p.attr("get")("width", 1);
        ports.append(entry);
    }
    py::dict s = py::reinterpret_borrow<py::dict>(sig);
    // The defaults belong together: rst_n is paired with an active-low reset. They apply to absent
    // keys alone, so a clock_port of None is passed on as None.
    py::object clock_port = s.contains("clock_port") ? py::object(s["clock_port"]) : py::str("clk");
    py::object reset_port = s.contains("reset_port") ? py::object(s["reset_port"]) : py::str("rst_n");
    bool active_low = s.contains("reset_active_low") ? truthy(s["reset_active_low"]) : true;
    // This is Python's "/" operator, so work_dir must be a Path or similar; a plain str raises
    // TypeError. The result is a new reference, hence the steal below.
    PyObject* wd = PyNumber_TrueDivide(work_dir.ptr(), py::str("toggle_power").ptr());
    if (!wd) throw py::error_already_set();
    py::object host_work_dir = py::reinterpret_steal<py::object>(wd);

    // The host function takes file lists, so each single path is wrapped in one.
    py::list gold_files, gate_files;
    gold_files.append(gold_path);
    gate_files.append(gate_path);
    py::object r = host_fn(py::arg("gold_files") = gold_files, py::arg("gate_files") = gate_files,
                           py::arg("gold_module") = gold_module, py::arg("gate_module") = gate_module,
                           py::arg("ports") = ports, py::arg("clock_port") = clock_port,
                           py::arg("reset_port") = reset_port, py::arg("reset_active_low") = py::bool_(active_low),
                           py::arg("sim_cycles") = kSimCycles, py::arg("work_dir") = host_work_dir);
    py::dict out;
    // Renames the host's totals to the keys that the certificate's toggle entries read.
    out["gold_toggles"] = r.attr("gold_total");
    out["gate_toggles"] = r.attr("gate_total");
    out["toggle_delta_pct"] = r.attr("toggle_delta_pct");
    return out;
}

}  // namespace

void register_toggle(py::module_& m) {
    static const Signature sig("measure_toggle_power",
                               {kwonly("gold_path"), kwonly("gate_path"), kwonly("gold_module"),
                                kwonly("gate_module"), kwonly("sig"), kwonly("work_dir")});
    m.def("measure_toggle_power", [](py::args a, py::kwargs k) -> py::object {
        Bound b(sig, a, k);
        // These checks stand outside the try, so a wrong argument type raises to the caller, while
        // a failed simulation gives None.
        expect_str(b["gold_module"], "gold_module");
        expect_str(b["gate_module"], "gate_module");
        expect_dict(b["sig"], "sig");
        try {
            return toggle(b["gold_path"], b["gate_path"], b["gold_module"], b["gate_module"], b["sig"],
                          b["work_dir"]);
        } catch (py::error_already_set& e) {
            // Errors that is_exception does not accept are passed on instead of being logged as a
            // failed measurement.
            if (!is_exception(e)) throw;
            log_warning(own("logger"), "measure_toggle_power failed: %s", e.value());
        } catch (const std::exception& e) {
            log_warning(own("logger"), "measure_toggle_power failed: %s", std::string(e.what()));
        }
        return py::none();
    }, "Toggle activity of gold and gate ({gold_toggles, gate_toggles, toggle_delta_pct}), or None.");
}

}  // namespace orvane::measurement
