// ABC resynthesis of any block: yosys lowers the gold to gates and hands it
// to ABC with a fixed script, the netlist becomes the gate module, and it is
// offered only when yosys counts fewer cells in it than in the gold and a SAT
// miter proves the two equal.
//
// Every reading of the gold (resynthesis, cell count, SAT) takes the same
// include directories and sources, so each run sees the same design. The
// netlist is the target module flattened, alone: the SAT run reads it beside
// the gold and its sources, which must not define a module twice. Counts
// come from the final statistics and the proof from yosys's own proof line
// with exit status 0, never from text the design can print. The gate file is
// removed whenever no proved gate is returned.
#include <pybind11/pybind11.h>

#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "args.hpp"
#include "clock.hpp"
#include "files.hpp"
#include "host.hpp"
#include "numbers.hpp"
#include "parity_factor.hpp"
#include "process.hpp"
#include "text.hpp"
#include "yosys_log.hpp"

namespace orvane::parity_factor {

using namespace orvane::pyx;

namespace {

constexpr const char* kAbcScript = "+strash; ifraig; scorr; dc2; drw; drf; dc2; drw; drf";
constexpr const char* kSanitizer = "orvane.security.path_sanitizer";

py::str fs_decode(const std::string& fs) {
    PyObject* s = PyUnicode_DecodeFSDefaultAndSize(fs.data(), static_cast<Py_ssize_t>(fs.size()));
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// The text that stands for a path in a script, as the host's sanitiser gives it.
std::string script_path(const py::object& sanitize, const std::string& fs_path) {
    return fspath(sanitize(fs_decode(fs_path)));
}

// Path(p).suffix of the last component.
std::string last_suffix(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

RunResult run_yosys(const std::string& yosys, const std::string& script, long long timeout) {
    RunOptions opt;
    opt.env = design_tool_env_from(late(kModule, "safe_env_for_yosys")());
    opt.timeout_sec = timeout < 0 ? 0.0 : static_cast<double>(timeout);
    opt.new_session = true;  // ABC runs as yosys's child: a time-out ends both
    opt.stdin_devnull = true;
    return run_nogil({yosys, "-p", script}, opt);
}

// A path argument (str or path-like, as pathlib takes it) in file-system
// bytes; the host's TypeError for anything else.
std::string fs_of(py::handle path) {
    PyObject* raw = PyOS_FSPath(path.ptr());
    if (!raw) throw py::error_already_set();
    bool bytes = PyBytes_Check(raw);
    Py_DECREF(raw);
    if (bytes)
        throw py::type_error(
            "argument should be a str or an os.PathLike object where __fspath__ returns a str, not 'bytes'");
    return fspath(path);
}

}  // namespace

std::optional<long long> count_cells(const std::string& yosys, py::handle path, py::handle module,
                                     const std::string& dep_args, long long timeout) {
    std::optional<long long> count;
    auto failed = catch_exception([&] {
        // The module and every operand reach the script: each must be safe there.
        late(kModule, "validate_verilog_identifier")(module, "module");
        py::object sanitize = host_attr(kSanitizer, "sanitize_yosys_path");
        std::vector<std::string> operands;
        for (const std::string& token : split(dep_args, ' '))
            if (!token.empty()) operands.push_back(fspath(sanitize(fs_decode(token))));
        std::string script = "read_verilog -sv " + join(operands, " ") + " " +
                             script_path(sanitize, fs_of(path)) + "; proc; opt; synth -top " +
                             utf8_of(module).bytes + "; stat";
        RunResult r = run_yosys(yosys, script, timeout);
        if (r.spawn_errno || r.timed_out) return;
        if (auto digits = final_cell_count(r.out)) count = std::stoll(*digits);
    });
    if (failed) return std::nullopt;
    return count;
}

py::object abc_optimize_block(py::handle gold_path, py::handle target_module, py::handle dep_files,
                              long long timeout) {
    const std::string yosys = which("yosys", current_env());
    if (yosys.empty()) return py::none();
    late(kModule, "validate_verilog_identifier")(target_module, "target_module");
    const double start = monotonic_seconds();
    const std::string module = utf8_of(target_module).bytes;
    const std::string gate_module = module + "_gate";
    py::object sanitize = host_attr(kSanitizer, "sanitize_yosys_path");

    const std::string gold = resolve_path(fs_of(gold_path));
    std::vector<std::string> sources;
    std::set<std::string> include_dirs;
    if (!dep_files.is_none()) {
        for (py::handle d : py::reinterpret_borrow<py::list>(dep_files)) {
            std::string p = resolve_path(fs_of(d));
            std::string suffix = last_suffix(p);
            if (suffix == ".inc" || suffix == ".vh" || suffix == ".svh")
                include_dirs.insert(parent_of(p));
            else
                sources.push_back(script_path(sanitize, p));
        }
    }
    std::vector<std::string> inc_flags;
    for (const std::string& dir : include_dirs) inc_flags.push_back("-I" + script_path(sanitize, dir));
    const std::string dep_args = join(sources, " ");
    const std::string inc_prefix = inc_flags.empty() ? "" : join(inc_flags, " ") + " ";
    const std::string gold_reads = inc_prefix + dep_args;
    const std::string gold_text = script_path(sanitize, gold);

    std::string tmp_dir = fspath(host_attr("tempfile", "gettempdir")());
    std::optional<TempFile> gate_file;
    try {
        gate_file.emplace(tmp_dir, "abc_" + module + "_", ".v");
    } catch (const std::system_error& e) {
        raise_os_error(e.code().value(), tmp_dir);
    }
    const std::string& gate = gate_file->path();
    const std::string gate_text = script_path(sanitize, gate);

    RunResult r = run_yosys(yosys,
                            "read_verilog -sv " + gold_reads + " " + gold_text + "; hierarchy -top " + module +
                                "; proc; flatten; opt; techmap; opt; abc -script \"" + kAbcScript +
                                "\"; write_verilog -noattr " + gate_text,
                            timeout);
    if (r.spawn_errno) raise_os_error(r.spawn_errno, yosys);
    if (r.timed_out || r.exit_code != 0 || !is_regular_file(gate)) return py::none();

    int err = 0;
    std::optional<std::string> netlist = read_file(gate, err);
    if (!netlist) raise_os_error(err ? err : EIO, gate);
    const std::string head = "module " + module;
    if (size_t at = find_whole(*netlist, head); at != std::string::npos)
        netlist->replace(at, head.size(), "module " + gate_module);
    try {
        atomic_write(gate, *netlist);
    } catch (const std::system_error& e) {
        raise_os_error(e.code().value(), gate);
    }

    auto gold_cells = count_cells(yosys, fs_decode(gold), target_module, gold_reads, timeout);
    auto gate_cells = count_cells(yosys, fs_decode(gate), py::str(gate_module), "", timeout);
    if (!gold_cells || *gold_cells == 0 || !gate_cells || *gate_cells == 0 || *gate_cells >= *gold_cells)
        return py::none();

    RunResult sat = run_yosys(yosys,
                              "read_verilog -sv " + gold_reads + " " + gold_text + " " + gate_text +
                                  "; proc; opt; techmap; opt; miter -equiv " + module + " " + gate_module +
                                  " miter; flatten miter; sat -verify -prove trigger 0 miter",
                              timeout);
    if (sat.spawn_errno) raise_os_error(sat.spawn_errno, yosys);
    const bool proved = !sat.timed_out && sat_proof_succeeded(sat.out, sat.exit_code);
    const double elapsed = round_half_even(monotonic_seconds() - start, 2);
    if (!proved) return py::none();

    py::dict result;
    result["proved"] = true;
    result["gold_cells"] = *gold_cells;
    result["gate_cells"] = *gate_cells;
    result["area_delta_pct"] = round_half_even(
        static_cast<double>(*gate_cells - *gold_cells) / static_cast<double>(*gold_cells) * 100.0, 1);
    result["elapsed_sec"] = elapsed;
    result["gate_path"] = fs_decode(gate);
    gate_file->keep();
    return result;
}

void register_abc_resynth(py::module_& m) {
    auto check = [](const Bound& b) {
        fs_of(b["gold_path"]);
        expect_str(b["target_module"], "target_module");
        expect_list(b["dep_files"], "dep_files", true);
        return to_ll(b["timeout_sec"], "timeout_sec");
    };

    static Signature block_sig("_abc_optimize_block", {kwonly("gold_path"), kwonly("target_module"),
                                                       kwonly("dep_files", py::none()),
                                                       kwonly("timeout_sec", py::int_(120))});
    m.def("_abc_optimize_block", [check](py::args a, py::kwargs k) {
        Bound b(block_sig, a, k);
        long long timeout = check(b);
        return abc_optimize_block(b["gold_path"], b["target_module"], b["dep_files"], timeout);
    });

    static Signature count_sig("_count_cells",
                               {arg("yosys_bin"), arg("path"), arg("module"), arg("dep_args"), arg("timeout")});
    m.def("_count_cells", [](py::args a, py::kwargs k) -> py::object {
        Bound b(count_sig, a, k);
        expect_str(b["yosys_bin"], "yosys_bin");
        fs_of(b["path"]);
        expect_str(b["module"], "module");
        expect_str(b["dep_args"], "dep_args");
        long long timeout = to_ll(b["timeout"], "timeout");
        auto n = count_cells(fspath(b["yosys_bin"]), b["path"], b["module"], fspath(b["dep_args"]), timeout);
        if (!n) return py::none();
        return py::int_(*n);
    });

    static Signature any_sig("abc_optimize_any_block",
                             {kwonly("gold_path"), kwonly("target_module"), kwonly("dep_files", py::none()),
                              kwonly("timeout_sec", py::int_(120)), kwonly("abc_script", py::str(kAbcScript))});
    m.def("abc_optimize_any_block", [check](py::args a, py::kwargs k) {
        Bound b(any_sig, a, k);
        check(b);
        // Accepted for the interface; the resynthesis always runs the fixed script.
        expect_str(b["abc_script"], "abc_script");
        return late(kModule, "_abc_optimize_block")(py::arg("gold_path") = b["gold_path"],
                                                    py::arg("target_module") = b["target_module"],
                                                    py::arg("dep_files") = b["dep_files"],
                                                    py::arg("timeout_sec") = b["timeout_sec"]);
    });
}

}  // namespace orvane::parity_factor
