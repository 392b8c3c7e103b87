// The register-width gate: a gate may not change the width of a register the
// gold also declares, swap gold registers for registers of its own, or add
// registers that raise the total register bits. It starts no tool and passes
// a proposal whose files cannot be read (the formal engines still judge it).
//
// A range counts its bits whichever way it is written: [0:3] is 4 bits wide,
// like [3:0], so that an ascending declaration cannot hide added bits.
#include "args.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

const char* const kArrow = " \u2192 ";

// path.read_text(); nullopt when the read raises an OSError.
std::optional<std::string> read_design(const py::object& path) {
    try {
        return path.attr("read_text")().cast<std::string>();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OSError)) return std::nullopt;
        throw;
    }
}

// The first n names of a set in ascending code-point order, joined by ", ".
std::string first_sorted(const py::list& names, size_t n) {
    py::list sorted = pyx::import("builtins").attr("sorted")(names);
    py::list head = sorted[py::slice(0, static_cast<py::ssize_t>(n), 1)];
    return py::str(", ").attr("join")(head).cast<std::string>();
}

py::object total_bits(const py::dict& regs) {
    py::object sum = py::int_(0);
    for (auto item : regs) sum = sum + py::reinterpret_borrow<py::object>(item.second);
    return sum;
}

py::tuple check(const py::object& gold_path, const py::object& gate_path) {
    py::tuple pass = py::make_tuple(true, py::none());
    auto gold_text = read_design(gold_path);
    if (!gold_text) return pass;
    py::dict gold = scan_registers(*gold_text, true);
    auto gate_text = read_design(gate_path);
    if (!gate_text) return pass;
    py::dict gate = scan_registers(*gate_text, true);

    std::vector<std::string> entries;
    for (auto item : gold) {
        if (!gate.contains(item.first)) continue;
        py::object gw = py::reinterpret_borrow<py::object>(item.second);
        py::object tw = gate[item.first];
        if (gw.equal(tw)) continue;
        entries.push_back(py::str(item.first).cast<std::string>() + ": " + py::str(gw).cast<std::string>() + "-bit" +
                          kArrow + py::str(tw).cast<std::string>() + "-bit");
    }
    if (!entries.empty()) {
        std::string reason = "register_width_mismatch: ";
        for (size_t i = 0; i < entries.size(); ++i) reason += (i ? "; " : "") + entries[i];
        reason += ". Counter/state register restructuring is unsound \u2014 verification cannot prove equivalence "
                  "across different register representations.";
        return py::make_tuple(false, reason);
    }

    py::list removed, added;
    for (auto item : gold)
        if (!gate.contains(item.first)) removed.append(item.first);
    for (auto item : gate)
        if (!gold.contains(item.first)) added.append(item.first);
    if (py::len(removed) && py::len(added)) {
        std::string reason = "register_swap_detected: gold register(s) " + first_sorted(removed, 3) +
                             " removed, gate register(s) " + first_sorted(added, 3) +
                             " added. Register restructuring \u2014 verification cannot prove equivalence across "
                             "different register representations.";
        return py::make_tuple(false, reason);
    }
    if (py::len(added)) {
        py::object gold_total = total_bits(gold), gate_total = total_bits(gate);
        if (gate_total > gold_total) {
            std::string reason = "register_count_increase: gate adds " + std::to_string(py::len(added)) +
                                 " new register(s) (" + first_sorted(added, 5) +
                                 ") and total register bits increased (" + py::str(gold_total).cast<std::string>() +
                                 kArrow + py::str(gate_total).cast<std::string>() +
                                 "). Likely counter chain restructuring.";
            return py::make_tuple(false, reason);
        }
    }
    return pass;
}

}  // namespace

void register_register_gate(py::module_& m) {
    static pyx::Signature sig("check_register_width_mismatch", {pyx::arg("gold_path"), pyx::arg("gate_path")});
    m.def("check_register_width_mismatch", [](py::args a, py::kwargs k) {
        auto v = sig.bind(a, k);
        return check(v[0], v[1]);
    }, "Reject a gate that changes a gold register's width, swaps registers, or adds register bits; "
       "returns (passes, reason).");
}

}  // namespace orvane::stages
