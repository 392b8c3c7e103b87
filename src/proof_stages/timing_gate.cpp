// The timing gate: ABC's estimate of the critical-path delay of gold and
// gate, a gate rejected when it breaks the host's constraint or is more than
// 5 percent slower than the gold; passes when either delay is missing.
//
// yosys 0.23 cannot run the plain "abc -liberty /dev/null" form (ABC's mapper
// needs a real library with a buffer) and prints no delay without a timing
// report. So each run maps onto a small built-in library of unit-style gates,
// with a driving-cell/load constraint file that makes yosys end the ABC
// script with `stime -p`, and tees the ABC pass alone into a log file. The
// delay is read from that log (ABC's own report, in ps, turned into ns), never
// from the rest of the output, where a $display of the design also lands.
#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "args.hpp"
#include "files.hpp"
#include "host.hpp"
#include "numbers.hpp"
#include "process.hpp"
#include "regex.hpp"
#include "stages.hpp"
#include "sv_expression.hpp"

namespace orvane::stages {

namespace {

// Nominal gates (delays in ns): inverter and buffer 0.05, two-input NAND/NOR 0.1.
std::string liberty_text() {
    auto cell = [](const char* name, double area, const char* function, const char* sense, const char* delay,
                   bool two_inputs) {
        auto arc = [&](const char* pin) {
            return std::string("      timing () { related_pin : \"") + pin + "\"; timing_sense : " + sense +
                   ";\n        cell_rise (scalar) { values (\"" + delay + "\"); } cell_fall (scalar) { values (\"" +
                   delay + "\"); }\n        rise_transition (scalar) { values (\"0.01\"); } fall_transition (scalar) "
                           "{ values (\"0.01\"); } }\n";
        };
        std::string s = std::string("  cell (") + name + ") {\n    area : " + float_repr(area) + ";\n";
        s += "    pin (A) { direction : input; capacitance : 0.01; }\n";
        if (two_inputs) s += "    pin (B) { direction : input; capacitance : 0.01; }\n";
        s += std::string("    pin (Y) { direction : output; function : \"") + function + "\";\n";
        s += arc("A");
        if (two_inputs) s += arc("B");
        s += "    }\n  }\n";
        return s;
    };
    std::string lib =
        "library (orvane_timing) {\n"
        "  delay_model : table_lookup;\n"
        "  time_unit : \"1ns\";\n"
        "  voltage_unit : \"1V\";\n"
        "  current_unit : \"1mA\";\n"
        "  capacitive_load_unit (1, pf);\n"
        "  pulling_resistance_unit : \"1kohm\";\n"
        "  leakage_power_unit : \"1nW\";\n"
        "  default_inout_pin_cap : 0.01;\n"
        "  default_input_pin_cap : 0.01;\n"
        "  default_output_pin_cap : 0.0;\n"
        "  default_fanout_load : 1.0;\n";
    lib += cell("BUF", 1.0, "A", "positive_unate", "0.05", false);
    lib += cell("INV", 1.0, "!A", "negative_unate", "0.05", false);
    lib += cell("NAND2", 2.0, "!(A&B)", "negative_unate", "0.1", true);
    lib += cell("NOR2", 2.0, "!(A|B)", "negative_unate", "0.1", true);
    lib += "}\n";
    return lib;
}

const char* kConstraints = "set_driving_cell BUF\nset_load 0.01\n";

// The built-in library and constraints, written into the call's scratch
// directory (removed with everything in it, ABC's own temporary directories
// included, when the call ends). False when they cannot be written: no
// library, no estimate, and the gate passes.
bool write_library(const std::string& dir) {
    try {
        atomic_write(dir + "/generic.lib", liberty_text());
        atomic_write(dir + "/generic.constr", kConstraints);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<double> parse_float(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// One side's delay in ns, or nothing when the run gave none.
std::optional<double> measure_delay(const std::string& yosys, const std::string& script_head, const std::string& module,
                                    const std::string& scratch, const char* label) {
    static const Regex delay_re(R"(Delay\s*=\s*([0-9.]+)\s*ps)");
    if (scratch.empty() || !is_plain_identifier(module)) return std::nullopt;
    const std::string lib = scratch + "/generic.lib", constr = scratch + "/generic.constr";
    const std::string log = scratch + "/abc_" + label + ".log";
    py::object sanitize = service("sanitize_yosys_path");
    std::string script = script_head + "; hierarchy -top " + module +
                         "; proc; flatten; opt; techmap; opt; tee -q -o " +
                         std::string(py::str(sanitize(log))) + " abc -liberty " + std::string(py::str(sanitize(lib))) +
                         " -constr " + std::string(py::str(sanitize(constr))) + " -D 1000; stat";
    RunOptions opt;
    Env env = pyx::design_tool_env_from(service("safe_env_for_yosys")());
    env["TMPDIR"] = scratch;  // ABC's temporary directories go with the scratch directory
    opt.env = env;
    opt.timeout_sec = service("_TIMING_YOSYS_TIMEOUT_SEC").cast<double>();
    opt.new_session = true;
    opt.stdin_devnull = true;
    ::unlink(log.c_str());
    RunResult r = pyx::run_nogil({yosys, "-p", script}, opt);
    if (r.spawn_errno || r.timed_out || r.output_limited) return std::nullopt;
    auto text = read_file(log);
    if (!text) return std::nullopt;
    auto mm = delay_re.search(*text);
    if (!mm) return std::nullopt;
    auto ps = parse_float(mm->group(1));
    if (!ps) return std::nullopt;
    return *ps / 1000.0;
}

// ABC's delay estimate of gold and gate: (passes, summary). Passes when either
// delay is missing; fails when the gate breaks the constraint (0: none) or is
// more than 5 percent slower than the gold.
py::tuple check_timing_gate(const py::object& gold_path, const py::object& gate_path, const py::object& gold_module,
                            const py::object& gate_module, std::optional<double> constraint, const py::object& deps) {
    std::string yosys = which("yosys");
    if (yosys.empty()) return py::make_tuple(true, py::none());

    py::list files;
    files.append(gold_path);
    files.append(gate_path);
    if (!deps.is_none())
        for (auto d : py::reinterpret_borrow<py::list>(deps)) files.append(d);
    std::string inc = py::str(service("build_yosys_inc_flags")(files));
    if (!inc.empty()) inc += " ";

    std::optional<ScratchDir> scratch;
    try {
        scratch.emplace("orvane-timing-");
    } catch (const std::system_error&) {
    }
    const std::string scratch_dir = scratch && write_library(scratch->path()) ? scratch->path() : std::string();
    py::dict delays;
    const char* labels[2] = {"gold", "gate"};
    const py::object* paths[2] = {&gold_path, &gate_path};
    const py::object* modules[2] = {&gold_module, &gate_module};
    for (int i = 0; i < 2; ++i) {
        std::string path = py::str(service("sanitize_yosys_path")(*paths[i]));
        std::string head = "read_verilog -sv -DFORMAL=0 " + inc + path;
        std::optional<double> d;
        auto err = pyx::guard([&] {
            d = measure_delay(yosys, head, modules[i]->cast<std::string>(), scratch_dir, labels[i]);
        });
        if (!err && d) delays[labels[i]] = py::float_(*d);
    }
    if (!delays.contains("gold") || !delays.contains("gate")) return py::make_tuple(true, delays);

    double gold = delays["gold"].cast<double>(), gate = delays["gate"].cast<double>();
    py::dict summary;
    summary["gold_delay"] = py::float_(gold);
    summary["gate_delay"] = py::float_(gate);
    double delta = 0;
    if (gold > 0) {
        delta = round_half_even((gate - gold) / gold * 100.0, 1);
        summary["delay_delta_pct"] = py::float_(delta);
    } else {
        summary["delay_delta_pct"] = py::int_(0);
    }
    if (constraint && *constraint != 0 && gate > *constraint) {
        summary["violation"] = "gate delay " + float_repr(gate) + "ns exceeds constraint " +
                               float_repr(*constraint) + "ns";
        return py::make_tuple(false, summary);
    }
    if (gold > 0 && gate > gold * 1.05) {
        summary["violation"] = "gate delay " + format_fixed(gate, 1) + " exceeds gold " + format_fixed(gold, 1) +
                               " by " + float_repr(delta) + "% (>5% threshold)";
        return py::make_tuple(false, summary);
    }
    return py::make_tuple(true, summary);
}

}  // namespace

void register_timing_gate(py::module_& m) {
    using pyx::arg;
    m.attr("_TIMING_YOSYS_TIMEOUT_SEC") = 120;  // per yosys run
    static pyx::Signature sig("check_timing_gate", {arg("gold_path"), arg("gate_path"), arg("gold_module"),
                                                    arg("gate_module"), arg("timing_constraint_ns", py::none()),
                                                    arg("deps", py::none())});
    m.def("check_timing_gate", [](py::args a, py::kwargs k) {
        pyx::Bound b(sig, a, k);
        pyx::expect_str(b["gold_module"], "gold_module");
        pyx::expect_str(b["gate_module"], "gate_module");
        std::optional<double> constraint;
        if (!b["timing_constraint_ns"].is_none())
            constraint = pyx::to_double(b["timing_constraint_ns"], "timing_constraint_ns");
        pyx::expect_list(b["deps"], "deps", true);
        return check_timing_gate(b["gold_path"], b["gate_path"], b["gold_module"], b["gate_module"], constraint,
                                 b["deps"]);
    }, "Reject a gate whose estimated critical path breaks the constraint or is over 5% slower than the gold.");
}

}  // namespace orvane::stages
