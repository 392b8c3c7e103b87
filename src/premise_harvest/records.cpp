// The status vocabularies and the three records of a mining run.
#include "host.hpp"
#include "premise.hpp"
#include "record.hpp"

namespace orvane::premise {

using namespace orvane::pyx;

namespace {

// Builds the Python types that carry mining outcomes and flattens finished records into plain
// containers. register_records fills these three holders, and the accessors below hand the types
// to the code that creates records, so registration has to come first. The result type's to_dict
// runs to_plain over the whole tree, from the run down to each attempt.
Kept g_attempt, g_mined, g_result;

// A text enumeration whose members are the given texts, in order.
void make_vocabulary(py::module_& m, const char* name, std::initializer_list<const char*> values) {
    py::list members;
    // Name and value are the same text, and the str base makes a member equal to that plain text.
    for (const char* v : values) members.append(py::make_tuple(v, v));
    py::object str_type = py::module_::import("builtins").attr("str");
    py::object cls = py::module_::import("enum").attr("Enum")(name, members, py::arg("module") = kModule,
                                                              py::arg("qualname") = name, py::arg("type") = str_type);
    m.attr(name) = cls;
}

bool is_record(py::handle v) {
    // A record class carries the marker attribute too, so classes are ruled out first; only
    // instances count.
    if (PyType_Check(v.ptr())) return false;
    return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(v.ptr())), "__dataclass_fields__") != 0;
}

}  // namespace

py::object inner_retry_attempt_type() { return g_attempt.get(); }
py::object mined_assumption_type() { return g_mined.get(); }
py::object mining_result_type() { return g_result.get(); }

// Rebuilds records, tuples, lists and dicts recursively, with records turning into dicts. Anything
// else, enumeration members included, is returned as the same object, not a copy.
py::object to_plain(py::handle v) {
    if (is_record(v)) {
        py::dict out;
        for (auto item : record_fields_dict(v)) out[item.first] = to_plain(item.second);
        return out;
    }
    if (PyTuple_Check(v.ptr())) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(v);
        py::tuple out(t.size());
        for (size_t i = 0; i < t.size(); ++i) out[i] = to_plain(t[i]);
        return out;
    }
    if (PyList_Check(v.ptr())) {
        py::list out;
        for (auto item : py::reinterpret_borrow<py::list>(v)) out.append(to_plain(item));
        return out;
    }
    if (PyDict_Check(v.ptr())) {
        py::dict out;
        for (auto item : py::reinterpret_borrow<py::dict>(v)) out[to_plain(item.first)] = to_plain(item.second);
        return out;
    }
    return py::reinterpret_borrow<py::object>(v);
}

void register_records(py::module_& m) {
    make_vocabulary(m, "AssumptionStatus", {"PROVED", "REFUTED", "INCONCLUSIVE", "PARSE_ERROR", "GATE_BREAKS"});
    // Attempts have outcomes that an assertion as a whole lacks: a failed verifier run is logged
    // as EBMC_RUN_FAILURE while the assertion itself ends as PARSE_ERROR.
    make_vocabulary(m, "InnerAttemptStatus",
                    {"PROVED", "REFUTED", "INCONCLUSIVE", "REVISED_AFTER", "PARSE_ERROR", "EBMC_RUN_FAILURE"});

    // The proof code fills this record and the next by position, so reordering fields here would
    // silently shift values into the wrong ones.
    make_record_type(g_attempt, m, "InnerRetryAttempt",
                     {field("attempt_index"), field("attempt_status"), field("sva_text"),
                      field("ebmc_log_path", py::none()), field("counterexample_summary", py::none()),
                      field("elapsed_sec", py::float_(0.0))});
    make_record_type(g_mined, m, "MinedAssumption",
                     {field("assertion_id"), field("sva_text"), field("status"), field("ebmc_log_path"),
                      field("counterexample_summary"), field("inner_retry_history"), field("elapsed_sec")});
    py::object result = make_record_type(
        g_result, m, "AssumptionMiningResult",
        {field("bundle_path"), field("target_module"), field("model"), field("max_assertions"),
         field("max_inner_retries"), field("k_bound"), field("proved"), field("refuted"), field("inconclusive"),
         field("parse_errors"), field("elapsed_sec_total"), field("timestamp")});
    add_plain_method(result, "to_dict", [](py::object self) { return to_plain(self); });
}

}  // namespace orvane::premise
