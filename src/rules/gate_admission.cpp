/*
 * Turns the Python side's description of a gold and a gate design into a plain admission::Request,
 * runs admission::admit on it and hands back its Result. Paths are resolved and then sanitized by
 * host functions, module and parameter names are validated, and parameter values become text.
 * Dependencies are split into include flags and source files by dependency_files. The two
 * functions that take `sig` prepare the dependency list and the overrides from a signature
 * dictionary.
 */
#include "gate_admission.hpp"

#include "files.hpp"
#include "host.hpp"
#include "regex.hpp"

namespace orvane::pyx {

namespace {

constexpr const char* kSanitizer = "orvane.security.path_sanitizer";

// The suffix is lowercased first, so "TOP.SV" matches ".sv"; only the last suffix counts, so
// "a.v.txt" gives ".txt" and does not match.
bool suffix_in(py::handle path, std::initializer_list<const char*> suffixes) {
    py::object suffix = py::module_::import("pathlib").attr("Path")(path).attr("suffix");
    const std::string s = py::str(suffix.attr("lower")());
    for (const char* known : suffixes)
        if (s == known) return true;
    return false;
}

bool verilog_text(py::handle path) { return suffix_in(path, {".v", ".sv", ".vh", ".svh", ".inc"}); }

}  // namespace

// These suffixes also pass verilog_text, so a header among the dependencies still lands in the
// sources of dependency_files.
bool is_header_file(py::handle path) { return suffix_in(path, {".vh", ".svh", ".inc"}); }

DependencyFiles dependency_files(const std::vector<py::object>& designs, py::handle deps) {
    DependencyFiles out;
    py::list inc, own;
    for (const py::object& d : designs) {
        py::str r = resolved_path(d);
        inc.append(r);
        own.append(r);
    }
    py::object sanitize = host_attr(kSanitizer, "sanitize_yosys_path");
    if (!deps.is_none()) {
        for (auto d : py::iter(deps)) {
            // Each dependency feeds the include flags, whatever its suffix; the tests below narrow
            // only the list of sources.
            inc.append(d);
            if (!verilog_text(d)) continue;
            py::str r = resolved_path(d);
            // Both sides are resolved paths, so a design that is also listed as a dependency is
            // recognised under another spelling and kept out of the sources.
            if (own.contains(r)) continue;
            out.sources.push_back(fspath(py::str(sanitize(r))));
        }
    }
    out.include_flags = fspath(py::str(host_attr(kSanitizer, "build_yosys_inc_flags")(inc)));
    return out;
}

py::list bundle_dependency_files(const py::dict& sig, const py::object& iter_bundle) {
    py::list out;
    py::object deps = dict_get(sig, "dep_files", py::none());
    py::object gold = dict_get(sig, "gold_sv", py::none());
    if (!truthy(deps) || gold.is_none()) return out;
    py::object path = py::module_::import("pathlib").attr("Path");
    py::object gold_name = path(gold).attr("name");
    const std::string root = fspath(iter_bundle);
    for (auto dep : py::iter(deps)) {
        // Compared by file name alone: with gold_sv "top.sv", a dependency "rtl/top.sv" is skipped
        // too.
        if (py::object(path(dep).attr("name")).equal(gold_name)) continue;
        std::optional<std::string> copy = safe_join(root, fspath(dep));
        // A dependency that safe_join gives no path for, or that is no regular file in the bundle,
        // is left out without an error.
        if (copy && is_regular_file(*copy)) out.append(path(py::str(*copy)));
    }
    return out;
}

std::string parameter_value_text(py::handle name, py::handle value) {
    static const Regex literal(R"((?:[0-9]+)?'[sS]?[bBoOdDhH][0-9a-fA-FxXzZ_?]+|-?[0-9]+)");
    // Python's bool is a subclass of int, so this test must come before PyLong_Check, which would
    // turn True into "True" instead of "1".
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True ? "1" : "0";
    if (PyLong_Check(value.ptr())) return py::str(value);
    if (PyUnicode_Check(value.ptr())) {
        std::string v = py::str(value.attr("strip")());
        if (literal.fullmatch(v)) return v;
    }
    throw py::value_error("parameter " + std::string(py::str(name)) + ": value " + std::string(py::repr(value)) +
                          " is not an integer or a Verilog number literal");
}

py::dict parameter_overrides(const py::dict& sig) {
    py::dict overrides;
    for (auto p : py::iter(sig.attr("get")("parameters", py::list()))) {
        py::object name = p.attr("get")("name");
        if (!truthy(name)) continue;
        py::object value = p.attr("get")("concrete_for_sec");
        // Tested against None, not for truth, so a value of 0 is kept as an override.
        if (!value.is_none()) overrides[name] = value;
    }
    return overrides;
}

admission::Result admit_gate(const AdmissionRequest& rq) {
    py::object validate = host_attr(kSanitizer, "validate_verilog_identifier");
    validate(rq.gold_module, "gold_module");
    validate(rq.gate_module, "gate_module");

    admission::Request a;
    a.combinational = rq.combinational;
    a.timeout_sec = rq.timeout_sec;
    a.gold.top = fspath(rq.gold_module);
    a.gate.top = fspath(rq.gate_module);
    if (!rq.parameters.is_none()) {
        for (auto item : py::iter(rq.parameters.attr("items")())) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            validate(kv[0], "parameter");
            a.parameters.emplace_back(fspath(kv[0]), parameter_value_text(kv[0], kv[1]));
        }
    }
    a.yosys = which("yosys");
    // A missing yosys is reported as a Result with a reason, whereas a bad identifier or parameter
    // value has already thrown above.
    if (a.yosys.empty()) {
        admission::Result r;
        r.reason = "yosys not found on PATH";
        return r;
    }
    py::str gold = resolved_path(rq.gold_path), gate = resolved_path(rq.gate_path);
    py::object sanitize = host_attr(kSanitizer, "sanitize_yosys_path");
    a.gold.file = fspath(py::str(sanitize(gold)));
    a.gate.file = fspath(py::str(sanitize(gate)));
    if (!rq.gate_source.is_none()) {
        a.gate_source = fspath(py::str(sanitize(resolved_path(rq.gate_source))));
        // Without dependencies of its own, the gate source falls back to the shared ones.
        DependencyFiles own = dependency_files({rq.gate_source}, rq.source_deps.is_none() ? rq.deps : rq.source_deps);
        a.source_include_flags = own.include_flags;
        a.source_dep_files = own.sources;
    }
    DependencyFiles deps = dependency_files({gold, gate}, rq.deps);
    a.include_flags = deps.include_flags;
    a.dep_files = deps.sources;
    a.env = design_tool_env_from(host_attr("orvane.security.env_allowlist", "safe_env_for_yosys")());

    admission::Result r;
    {
        // The Python values are converted by now, so other Python threads can run during admit.
        // The GIL is taken back at the end of this block, before an error can be raised.
        py::gil_scoped_release nogil;
        r = admission::admit(a);
    }
    if (r.spawn_errno != 0) raise_os_error(r.spawn_errno, a.yosys);
    return r;
}

}  // namespace orvane::pyx
