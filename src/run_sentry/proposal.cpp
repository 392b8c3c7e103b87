// validate_proposal: the shape of one candidate gate, checked before any
// verification tool runs. All tests are plain substring tests on the text.
#include "args.hpp"
#include "sentry.hpp"

namespace orvane::run_sentry {

using namespace orvane::pyx;

namespace {

// Collects one error and one paired suggestion for each failed check, so the two lists keep the
// same length. Only a missing or falsy gate_sv returns at once, because the later tests need text
// to search. The others accumulate, so a single verdict can name several problems.
py::object check_proposal(py::dict proposal, py::object gold_ports, py::object target_module) {
    py::list errors, suggestions;

    py::str gate_key("gate_sv");
    if (!proposal.contains(gate_key) || !truthy(proposal[gate_key])) {
        errors.append("REJECTED: proposal has no gate_sv (empty or missing Verilog)");
        suggestions.append("The proposal must include complete gate Verilog source.");
        return make_advice(errors, suggestions);
    }
    py::object gate = proposal[gate_key];

    if (!contains(gate, py::str("module ")) && !contains(gate, py::str("module\n"))) {
        errors.append("REJECTED: gate_sv has no module declaration");
        suggestions.append("The gate Verilog must contain a 'module <name>' declaration.");
    }

    if (!target_module.is_none() && truthy(target_module)) {
        // The target is matched as a prefix, so one search accepts both forms named in the error:
        // for target alu, "module alu(" and "module alu_gate(" both contain "module alu".
        if (!contains(gate, cat({py::str("module "), target_module}))) {
            errors.append(cat({py::str("REJECTED: gate module name does not match target ("), target_module,
                               py::str("). Expected 'module "), target_module, py::str("' or 'module "),
                               target_module, py::str("_gate'.")}));
            suggestions.append("Rename the gate module to match the target.");
        }
    }

    if (!contains(gate, py::str("endmodule"))) {
        errors.append("REJECTED: gate_sv missing endmodule");
        suggestions.append("The gate Verilog must end with 'endmodule'.");
    }

    // At most one lost port is reported: the first, in the gold's order.
    if (!gold_ports.is_none() && py::len(gold_ports) > 0) {
        // By index, re-reading the size: a port's get may change the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(gold_ports.ptr()); ++i) {
            // The list only lends the item. Taking an own reference keeps the port alive if the
            // calls below drop it from the list.
            py::object port = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(gold_ports.ptr(), i));
            py::object get = port.attr("get");
            py::object name = get("name", "");
            // A port with no name, or an empty one, is skipped, as there is nothing to search for.
            if (!truthy(name)) continue;
            if (contains(gate, name)) continue;
            errors.append(cat({py::str("REJECTED: port '"), name, py::str("' missing from gate Verilog")}));
            suggestions.append(cat({py::str("The gate module must preserve port '"), name, py::str("' ("),
                                    get("direction", "?"), py::str(", width="), get("width", "?"),
                                    py::str(").")}));
            break;
        }
    }

    // A claim of growth (or of no change) is not an optimisation.
    py::str delta_key("claimed_area_delta_pct");
    if (proposal.contains(delta_key)) {
        py::object delta = proposal[delta_key];
        // Claims of another type, such as a string or None, are left unjudged. PyLong_Check also
        // accepts bool, a subclass of int, so True counts as 1 and is refused below.
        if (PyLong_Check(delta.ptr()) || PyFloat_Check(delta.ptr())) {
            // Zero is refused along with growth: -10.0 passes, 0 and 3.5 do not.
            if (pyx::compare(delta, py::int_(0), Py_GE)) {
                errors.append(cat({py::str("REJECTED: claimed_area_delta_pct="), delta,
                                   py::str("% (non-negative). Optimizations must claim area REDUCTION (negative "
                                           "delta).")}));
                suggestions.append("Set claimed_area_delta_pct to a negative number (e.g., -10.0).");
            }
        }
    }

    return make_advice(errors, suggestions);
}

}  // namespace

void register_proposal(py::module_& m) {
    // Static, so that the lambda below, which captures nothing, can still use it after this
    // function has returned.
    static Signature sig("validate_proposal",
                         {arg("proposal"), arg("gold_ports", py::none()), arg("target_module", py::none())});
    m.def("validate_proposal", [](py::args args, py::kwargs kwargs) {
        Bound b(sig, args, kwargs);
        // These checks must come before the call: reinterpret_borrow tests no type itself, and
        // check_proposal reads gold_ports with unchecked PyList macros. The true flag admits None
        // for the two optional arguments.
        expect_dict(b["proposal"], "proposal");
        expect_list(b["gold_ports"], "gold_ports", true);
        expect_str(b["target_module"], "target_module", true);
        return check_proposal(py::reinterpret_borrow<py::dict>(b["proposal"]), b["gold_ports"], b["target_module"]);
    }, "validate_proposal(proposal, gold_ports=None, target_module=None) -> FlowAdvice\n\n"
       "The shape of one proposal checked before any verification tool runs.");
}

}  // namespace orvane::run_sentry
