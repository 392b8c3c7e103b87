// The three memory records, the module constants and the pipeline-artifact
// test, with the record queries of a block's memory.
#include <cstring>

#include "args.hpp"
#include "host.hpp"
#include "lesson_store.hpp"
#include "record.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

const char* const kRefutationFields[7] = {"transformation_class", "claimed_delta_pct", "refutation_reason",
                                          "counterexample_summary", "timestamp", "elapsed_seconds",
                                          "causal_lesson"};
const char* const kSuccessFields[7] = {"transformation_class", "measured_delta_pct", "gold_cells", "gate_cells",
                                       "engine", "timestamp", "elapsed_seconds"};
const char* const kPipelineMarkers[19] = {
    "gate_elaborate_failed", "SETUP_ERROR", "gate_validate_failed", "timeout", "parse rejected",
    "syntax error", "assert property", "concurrent assertion", "SVA", "equiv_make",
    "multiple definitions", "duplicate module", "gold.=", "gate.=", "yosys: internal",
    "miter generation failed", "sby_mode", "No such file", "FileNotFoundError"};

RecordTypes& types() {
    static RecordTypes t;
    return t;
}

py::object own(const char* name) { return late(kModule, name); }

namespace {

// The markers as host strings, made once and kept for the life of the process.
const std::vector<PyObject*>& marker_objects() {
    static std::vector<PyObject*> v = [] {
        std::vector<PyObject*> out;
        for (const char* m : kPipelineMarkers) out.push_back(PyUnicode_InternFromString(m));
        return out;
    }();
    return v;
}

py::dict entry_of(py::handle rec, const char* const (&fields)[7]) {
    py::dict d;
    for (const char* f : fields) {
        PyObject* v = PyObject_GetAttrString(rec.ptr(), f);
        if (!v) throw py::error_already_set();
        int rc = PyDict_SetItemString(d.ptr(), f, v);
        Py_DECREF(v);
        if (rc != 0) throw py::error_already_set();
    }
    return d;
}

// elapsed > 0 with the host's comparison; a null time counts as absent.
bool positive_time(py::handle v) {
    if (v.is_none()) return false;
    if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr()) > 0;
    return compare(v, py::int_(0), Py_GT);
}

}  // namespace

bool is_pipeline_artifact(py::handle reason) {
    if (reason.is_none()) return false;
    if (!PyUnicode_CheckExact(reason.ptr())) raise_arg_type("refutation_reason", "str", reason);
    if (PyUnicode_GET_LENGTH(reason.ptr()) == 0) return false;
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(reason.ptr(), &n)) {
        // The markers are ASCII: a byte search of the UTF-8 text finds exactly
        // the substrings a search by characters would.
        for (const char* m : kPipelineMarkers)
            if (::memmem(p, static_cast<size_t>(n), m, std::strlen(m))) return true;
        return false;
    }
    PyErr_Clear();
    for (PyObject* m : marker_objects()) {
        Py_ssize_t r = PyUnicode_Find(reason.ptr(), m, 0, PY_SSIZE_T_MAX, 1);
        if (r == -2) throw py::error_already_set();
        if (r >= 0) return true;
    }
    return false;
}

py::dict refutation_entry(py::handle rec) { return entry_of(rec, kRefutationFields); }
py::dict success_entry(py::handle rec) { return entry_of(rec, kSuccessFields); }

void register_records(py::module_& m) {
    RecordOptions mut;
    mut.frozen = false;
    py::object refutation = make_record_type(
        m, "RefutationRecord",
        {field("transformation_class"), field("claimed_delta_pct"), field("refutation_reason"),
         field("counterexample_summary", py::none()), field("timestamp", py::str("")),
         field("elapsed_seconds", py::float_(0.0)), field("causal_lesson", py::none())},
        mut);
    py::object success = make_record_type(
        m, "SuccessRecord",
        {field("transformation_class"), field("measured_delta_pct"), field("gold_cells"), field("gate_cells"),
         field("engine"), field("timestamp"), field("elapsed_seconds", py::float_(0.0))},
        mut);
    py::object store = make_record_type(
        m, "LessonStore",
        {field("block_path"), field("block_hash"), field_new_list("refutations"), field_new_list("successes"),
         field_new_dict("encoding_conventions"), field("consecutive_refutations", py::int_(0)),
         field("synthesis_floor_confidence", py::float_(0.0))},
        mut);
    // Kept for the life of the process.
    types().refutation = refutation.inc_ref();
    types().success = success.inc_ref();
    types().store = store.inc_ref();

    static Signature floor_sig("is_at_floor", {arg("threshold", py::float_(0.95))});
    add_method(store, "is_at_floor", [](py::object self, py::args a, py::kwargs k) {
        Bound b(floor_sig, a, k);
        py::float_ threshold(to_double(b["threshold"], "threshold"));
        py::object conf = self.attr("synthesis_floor_confidence");
        return py::bool_(compare(conf, threshold, Py_GE));
    });
    add_method(store, "refutation_patterns", [](py::object self) {
        py::set classes;
        for (py::handle r : py::iter(self.attr("refutations"))) classes.add(r.attr("transformation_class"));
        return py::list(classes);
    });
    add_method(store, "avg_elapsed_seconds", [](py::object self) {
        py::object total = py::int_(0);
        Py_ssize_t n = 0;
        for (const char* part : {"successes", "refutations"}) {
            for (py::handle r : py::iter(self.attr(part))) {
                py::object t = r.attr("elapsed_seconds");
                if (!positive_time(t)) continue;
                PyObject* s = PyNumber_Add(total.ptr(), t.ptr());
                if (!s) throw py::error_already_set();
                total = py::reinterpret_steal<py::object>(s);
                ++n;
            }
        }
        if (n == 0) return py::float_(0.0);
        PyObject* q = PyNumber_TrueDivide(total.ptr(), py::int_(n).ptr());
        if (!q) throw py::error_already_set();
        return py::float_(py::reinterpret_steal<py::object>(q));
    });

    static Signature artifact_sig("_is_pipeline_artifact", {arg("refutation_reason")});
    m.def("_is_pipeline_artifact", [](py::args a, py::kwargs k) {
        Bound b(artifact_sig, a, k);
        return py::bool_(is_pipeline_artifact(b["refutation_reason"]));
    });

    py::list markers;
    for (const char* mk : kPipelineMarkers) markers.append(mk);
    m.attr("_PIPELINE_ERROR_MARKERS") = py::tuple(markers);
}

}  // namespace orvane::lesson
