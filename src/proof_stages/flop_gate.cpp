// The register declaration scan and the flop-change gate: a gate must declare
// the same registers, with the same widths, as the gold.
#include <algorithm>

#include "args.hpp"
#include "host.hpp"
#include "regex.hpp"
#include "stages.hpp"
#include "text.hpp"

namespace orvane::stages {

namespace {

// Builds a name-to-width map of the registers in each design text with two regular expressions and
// compares the maps. Ranged declarations are collected first, then single-bit ones fill in names
// not yet present, and generated names are dropped in both passes. The gate passes when the maps
// are equal or a file cannot be read; otherwise the differences are sorted into added, removed and
// resized for the reason. scan_registers also serves the register-width gate, which asks for
// magnitudes instead of signed spans.
const Regex& ranged_re() {
    static const Regex re(R"(\breg\s+\[(\d+):(\d+)\]\s+(\w+))");
    return re;
}
// The name must follow "reg" directly, so "reg [3:0] a;" stops at the bracket and is left to the
// ranged pattern.
const Regex& unranged_re() {
    static const Regex re(R"(\breg\s+(\w+)\s*[;,])");
    return re;
}

// Synthesis-generated names ("_12_", "_5", "42") are not registers of the design.
bool is_temp_name(const std::string& name) {
    static const Regex temp(R"(_\d+_?)"), digits(R"(\d+)");
    // Both patterns must cover the whole name: "_12_" is dropped, while "cnt_12_" stays a
    // register.
    return temp.fullmatch(name).has_value() || digits.fullmatch(name).has_value();
}

// int() of a run of (possibly non-ASCII) decimal digits, unbounded.
py::object decimal(const std::string& digits) { return py::int_(py::str(digits)); }

}  // namespace

py::dict scan_registers(const std::string& text, bool range_magnitude) {
    py::dict regs;
    for (const auto& mm : ranged_re().finditer(text)) {
        std::string name = mm.group(3);
        if (is_temp_name(name)) continue;
        py::object hi = decimal(mm.group(1)), lo = decimal(mm.group(2));
        py::object span = hi - lo;
        if (range_magnitude) span = py::reinterpret_steal<py::object>(PyNumber_Absolute(span.ptr()));
        // This tests for a null pointer, meaning that PyNumber_Absolute failed, not for zero:
        // [0:0] has span 0 and goes on to width 1.
        if (!span) throw py::error_already_set();
        // [7:0] gives 7 - 0 + 1 = 8. Without range_magnitude, [0:3] gives -2, so the flop gate
        // sees a change from [3:0] to [0:3] as resized. A name declared twice with a range keeps
        // the later width.
        regs[py::str(name)] = span + py::int_(1);
    }
    for (const auto& mm : unranged_re().finditer(text)) {
        py::str name(mm.group(1));
        if (regs.contains(name) || is_temp_name(mm.group(1))) continue;
        regs[name] = py::int_(1);
    }
    return regs;
}

void register_flop_gate(py::module_& m) {
    static pyx::Signature sig("check_flop_change_gate", {pyx::arg("gold_path"), pyx::arg("gate_path")});
    m.def("check_flop_change_gate", [](py::args a, py::kwargs k) -> py::object {
        auto v = sig.bind(a, k);
        // The passing result; a register difference flips both flags and puts the reason text in
        // place of None.
        py::tuple pass = py::make_tuple(true, false, py::none());
        py::dict maps[2];
        for (int i = 0; i < 2; ++i) {
            py::object text;
            try {
                text = v[i].attr("read_text")();
            } catch (py::error_already_set& e) {
                if (e.matches(PyExc_OSError)) return pass;  // unreadable: the gate does not judge
                // Errors other than OSError, such as a failed decoding of the text, reach the
                // caller.
                throw;
            }
            maps[i] = scan_registers(text.cast<std::string>());
        }
        const py::dict& gold = maps[0];
        const py::dict& gate = maps[1];
        // Dict equality ignores insertion order, so moving declarations around does not count as a
        // change.
        if (gold.equal(gate)) return pass;

        std::vector<std::string> added, removed, resized;
        for (auto item : gate)
            if (!gold.contains(item.first)) added.push_back(py::str(item.first));
        for (auto item : gold) {
            if (!gate.contains(item.first)) removed.push_back(py::str(item.first));
            else if (!py::reinterpret_borrow<py::object>(item.second).equal(gate[item.first]))
                resized.push_back(py::str(item.first));
        }
        std::vector<std::string> parts;
        // Takes the names by value, so sorting and cutting to three leaves the caller's vector
        // alone. An empty group adds nothing, which keeps stray separators out of the joined
        // reason.
        auto part = [&](const char* label, std::vector<std::string> names) {
            if (names.empty()) return;
            std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
            if (names.size() > 3) names.resize(3);
            parts.push_back(label + join(names, ", "));
        };
        part("added: ", added);
        part("removed: ", removed);
        part("resized: ", resized);
        std::string reason = "flop_change_rejected: " + join(parts, "; ") +
                             ". Flop-changing optimizations require sequential equivalence proof (not yet available). "
                             "Only combinational rewrites are accepted.";
        return py::make_tuple(false, true, reason);
    }, "Reject a gate that declares a different set of registers, or widths, than the gold.");
}

}  // namespace orvane::stages
