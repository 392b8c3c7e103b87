// The re-check of one candidate: a copy of the bundle's miter with the
// candidate assumed, run by the engine with k-induction together with the
// gold and gate sources; the answer is the target property's verdict.
#include <system_error>

#include "args.hpp"
#include "files.hpp"
#include "gate_admission.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "induct_hints.hpp"

namespace orvane::induct {

using namespace orvane::pyx;

namespace {

constexpr const char* kNoMiter = "ERROR: miter.sv not found in _sec_work/";
// Characters of an engine error message kept in the verdict.
constexpr Py_ssize_t kDetailChars = 300;

py::object div(const py::object& path, const char* part) { return path.attr("__truediv__")(part); }

py::str error_verdict(const char* prefix, const py::error_already_set& e) {
    py::str message(e.value());
    PyObject* cut = PyUnicode_Substring(message.ptr(), 0, kDetailChars);
    if (!cut) throw py::error_already_set();
    return py::str(prefix) + py::reinterpret_steal<py::str>(cut);
}

void write_copy(const py::object& path, py::handle text) {
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error("the miter injector returned " + type_name(text) + ", not str");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) throw py::error_already_set();
    const std::string p = fspath(path);
    try {
        // Whole or not at all; the engine reads it at once, so no fsync.
        atomic_write(p, std::string(utf8, static_cast<size_t>(size)), /*durable=*/false);
    } catch (const std::system_error& e) {
        raise_os_error(e.code().value(), p);
    }
}

py::tuple verify_with_assume(py::handle bundle_path, py::handle candidate, py::handle target_property,
                             py::handle target, const py::int_& timeout_sec, const py::int_& bound) {
    py::object verify = from_import("orvane.ebmc", "verify");
    py::object bundle = import("pathlib").attr("Path")(bundle_path);
    py::object work = div(bundle, "_sec_work");
    py::object miter_path = div(work, "miter.sv");
    if (!truthy(miter_path.attr("exists")())) return py::make_tuple(py::str(kNoMiter), py::none());

    py::object sig = import("json").attr("loads")(read_whole(div(bundle, "signature.json")));
    py::object gold = bundle_member(bundle, sig, "gold_sv", "_verify_with_assume");
    py::object gate = bundle_member(bundle, sig, "gate_v", "_verify_with_assume");

    // Every call starts again from the untouched miter.
    py::str miter_text = read_whole(miter_path);
    py::object label = candidate.attr("label");
    py::object injected = late(kModuleName, "inject_assume_property")(
        miter_text, candidate.attr("sv_expression"), py::arg("label") = label, py::arg("target") = target);
    // The label names a file beside the miter: only a plain label may.
    if (!is_label(label))
        throw py::value_error("_verify_with_assume: label " + std::string(py::repr(label)) +
                              " must match [a-z][a-z0-9_]*");
    py::object copy = div(work, ("miter_with_" + label.cast<std::string>() + ".sv").c_str());
    write_copy(copy, injected);

    py::object run_failure = from_import("orvane.ebmc", "EbmcRunFailure");
    py::object run_timeout = from_import("orvane.ebmc", "EbmcRunTimeoutError");
    py::list files;
    files.append(py::str(copy));
    files.append(py::str(gold));
    files.append(py::str(gate));
    // The block's headers too: the miter holds every dependency file's text,
    // but the gold's and gate's own includes are found in the headers' folders.
    if (PyDict_Check(sig.ptr()))
        for (auto dep : bundle_dependency_files(py::reinterpret_borrow<py::dict>(sig), bundle))
            if (is_header_file(dep)) files.append(py::str(dep));
    py::object reset_expr = target.attr("reset_disable_expr");
    py::object result;
    try {
        result = verify(files, py::arg("top_module") = kMiterTop, py::arg("bound") = bound,
                        py::arg("mode") = "k_induction", py::arg("reset_expr") = reset_expr,
                        py::arg("timeout_sec") = timeout_sec);
    } catch (py::error_already_set& e) {
        if (e.matches(run_failure)) return py::make_tuple(error_verdict("ERROR: ebmc_run_failure: ", e), py::none());
        if (e.matches(run_timeout)) return py::make_tuple(error_verdict("ERROR: ebmc_run_timeout: ", e), py::none());
        throw;
    }
    py::object verdict = result.attr("property_verdicts").attr("get")(target_property, "MISSING");
    return py::make_tuple(verdict, result.attr("counterexample"));
}

}  // namespace

void register_recheck(py::module_& m) {
    m.def("_verify_with_assume", [](py::args a, py::kwargs k) {
        static Signature sig("_verify_with_assume", {kwonly("bundle_path"), kwonly("candidate"),
                                                     kwonly("target_property"), kwonly("target"),
                                                     kwonly("timeout_sec"), kwonly("bound")});
        Bound b(sig, a, k);
        py::int_ timeout_sec = to_int(b["timeout_sec"], "timeout_sec");
        py::int_ bound = to_int(b["bound"], "bound");
        expect_str(b["target_property"], "target_property");
        return verify_with_assume(b["bundle_path"], b["candidate"], b["target_property"], b["target"], timeout_sec,
                                  bound);
    });
}

}  // namespace orvane::induct
