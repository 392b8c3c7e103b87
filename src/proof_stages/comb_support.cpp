/*
 * Pairs each verdict-map entry with the engine credited for it and has the host classify the pair;
 * also builds the log sink and scans gate text for operators. One internal function holds the
 * naming rule for both the Python-callable closure and the obligation loop. Each closure keeps its
 * own reference to the object it was built with.
 */
#include "comb_support.hpp"

#include <iterator>

#include "args.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

// Matched as raw text, so `a >>> 2` hits through `>>`.
const char* const kTokens[] = {">>", "<<", "/", "*", "%"};

[[noreturn]] void expected_str(py::handle got) {
    throw py::type_error("Expected str, got " + pyx::type_name(got));
}

// The engine behind one property's verdict; `name` is text or None here.
py::object engine_name(const py::object& yeq, py::handle name) {
    // Verdict-map keys arrive here unchecked; None passes and is credited to comb_prover.
    if (!name.is_none() && !PyUnicode_Check(name.ptr())) expected_str(name);
    if (name.is_none()) return py::str("comb_prover");
    std::string n = py::reinterpret_borrow<py::str>(name);
    if (n == "ebmc_confirmatory") return py::str("ebmc_bmc_confirmatory");
    if (n == "combo_equiv") {
        // Read for combo_equiv alone, so other names work even when yeq is None. A falsy method
        // falls through to comb_prover.
        py::object method = yeq.attr("method");
        if (truthy(method)) {
            if (!PyUnicode_Check(method.ptr())) expected_str(method);
            return method;
        }
    }
    return py::str("comb_prover");
}

}  // namespace

py::tuple arithmetic_operator_tokens() {
    py::tuple t(std::size(kTokens));
    for (size_t i = 0; i < std::size(kTokens); ++i) t[i] = py::str(kTokens[i]);
    return t;
}

bool gate_text_has_arithmetic(const std::string& gate_text) {
    for (const char* tok : kTokens)
        if (gate_text.find(tok) != std::string::npos) return true;
    return false;
}

py::cpp_function make_vlog(py::object log_fn) {
    static pyx::Signature sig("_vlog", {pyx::arg("msg")});
    return py::cpp_function([log_fn](py::args a, py::kwargs k) {
        auto v = sig.bind(a, k);
        // Checked before log_fn is tested, so a bad message fails even without a sink.
        pyx::expect_str(v[0], "msg");
        if (truthy(log_fn)) log_fn(v[0]);
    }, py::name("_vlog"));
}

py::cpp_function make_obligation_engine_name(py::object yeq) {
    static pyx::Signature sig("_obligation_engine_name", {pyx::arg("property_name")});
    return py::cpp_function([yeq](py::args a, py::kwargs k) {
        auto v = sig.bind(a, k);
        pyx::expect_str(v[0], "property_name");
        return engine_name(yeq, v[0]);
    }, py::name("_obligation_engine_name"));
}

py::list classified_obligations(const py::dict& property_verdicts, const py::object& classify_ob, const py::object& yeq) {
    py::list out;
    for (auto item : py::iter(property_verdicts.attr("items")())) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        // An exception here or in classify_ob drops the whole list; no partial result is returned.
        py::object engine = engine_name(yeq, kv[0]);
        out.append(classify_ob(py::arg("property_name") = kv[0], py::arg("engine_verdict") = kv[1],
                               py::arg("engine_name") = engine));
    }
    return out;
}

// Python gets a copy: rebinding the attribute leaves the scan unchanged.
void register_comb_support(py::module_& m) { m.attr("_ARITHMETIC_OPERATOR_TOKENS") = arithmetic_operator_tokens(); }

}  // namespace orvane::stages
