// The three memory records, the module constants and the pipeline-artifact
// test, with the record queries of a block's memory.
#include <cstring>
#include <string_view>
#include <vector>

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

// The markers by their first byte.
struct MarkerTable {
    std::string_view markers[19];
    std::vector<unsigned char> by_first[256];
    MarkerTable() {
        for (unsigned char i = 0; i < 19; ++i) {
            markers[i] = kPipelineMarkers[i];
            by_first[static_cast<unsigned char>(kPipelineMarkers[i][0])].push_back(i);
        }
    }
};

// The markers as host strings, made once and kept for the life of the process.
const std::vector<PyObject*>& marker_objects() {
    static std::vector<PyObject*> v = [] {
        std::vector<PyObject*> out;
        for (const char* m : kPipelineMarkers) out.push_back(PyUnicode_InternFromString(m));
        return out;
    }();
    return v;
}

// The dict holds exactly the seven fields, in field order. `seen` holds, per
// field, the key object last found equal to its name (kept alive, so that the
// same object is known equal by identity).
bool in_field_order(PyObject* d, PyObject* const* names, PyObject** seen) {
    if (!PyDict_CheckExact(d) || PyDict_GET_SIZE(d) != 7) return false;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    for (size_t i = 0; PyDict_Next(d, &pos, &k, &v); ++i) {
        if (k == names[i] || k == seen[i]) continue;
        // The names are ASCII: an equal key is an ASCII str of the same bytes.
        if (!PyUnicode_CheckExact(k) || !PyUnicode_IS_ASCII(k)) return false;
        Py_ssize_t len = PyUnicode_GET_LENGTH(k);
        if (len != PyUnicode_GET_LENGTH(names[i]) ||
            std::memcmp(PyUnicode_DATA(k), PyUnicode_DATA(names[i]), static_cast<size_t>(len)) != 0)
            return false;
        Py_INCREF(k);
        Py_XSETREF(seen[i], k);
    }
    return true;
}

py::dict entry_of(py::handle rec, PyObject* const (&names)[7], PyObject** seen) {
    // A record's attribute dict that holds just its fields is its entry.
    if (Py_TYPE(rec.ptr())->tp_getattro == PyObject_GenericGetAttr) {
        PyObject* own_dict = PyObject_GenericGetDict(rec.ptr(), nullptr);
        if (!own_dict) throw py::error_already_set();
        if (in_field_order(own_dict, names, seen)) return py::reinterpret_steal<py::dict>(own_dict);
        Py_DECREF(own_dict);
    }
    py::dict d;
    for (PyObject* f : names) {
        PyObject* v = PyObject_GetAttr(rec.ptr(), f);
        if (!v) throw py::error_already_set();
        int rc = PyDict_SetItem(d.ptr(), f, v);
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
        // the substrings a search by characters would. One pass over the text
        // tries, at each byte, the markers that begin with it.
        static const MarkerTable table;
        const auto* t = reinterpret_cast<const unsigned char*>(p);
        size_t len = static_cast<size_t>(n);
        for (size_t i = 0; i < len; ++i) {
            for (unsigned char m : table.by_first[t[i]]) {
                const std::string_view& mk = table.markers[m];
                if (mk.size() <= len - i && std::memcmp(t + i, mk.data(), mk.size()) == 0) return true;
            }
        }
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

namespace {

// The class still builds its records the way it was made to: its own
// __init__ (which sets every field in field order), object's __new__, plain
// attribute setting.
bool builds_plainly(PyObject* cls, PyObject* made_with) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (type->tp_new != PyBaseObject_Type.tp_new || type->tp_setattro != PyObject_GenericSetAttr) return false;
    static PyObject* init_name = PyUnicode_InternFromString("__init__");
    PyObject* init = PyObject_GetAttr(cls, init_name);
    if (!init) throw py::error_already_set();
    Py_DECREF(init);
    return init == made_with;
}

}  // namespace

py::list records_from_entries(py::handle cls, py::handle entries) {
    RecordTypes& t = types();
    PyObject* const* names = nullptr;
    PyObject** seen = nullptr;
    PyObject* made_with = nullptr;
    if (cls.ptr() == t.refutation.ptr()) {
        names = t.refutation_names;
        seen = t.refutation_seen;
        made_with = t.refutation_init.ptr();
    } else if (cls.ptr() == t.success.ptr()) {
        names = t.success_names;
        seen = t.success_seen;
        made_with = t.success_init.ptr();
    }
    bool direct = names && builds_plainly(cls.ptr(), made_with);
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::tuple no_args;
    py::list out;
    for (py::handle e : py::iter(entries)) {
        // An entry that holds every field in field order is the attribute dict
        // __init__ would give the record: it becomes that dict, without the
        // call through the host's interpreter.
        if (direct && in_field_order(e.ptr(), names, seen)) {
            PyObject* rec = type->tp_new(type, no_args.ptr(), nullptr);
            if (!rec) throw py::error_already_set();
            py::object r = py::reinterpret_steal<py::object>(rec);
            if (PyObject_GenericSetDict(rec, e.ptr(), nullptr) < 0) throw py::error_already_set();
            out.append(r);
            continue;
        }
        if (!PyDict_Check(e.ptr())) throw py::type_error("a memory entry must be an object");
        PyObject* r = PyObject_Call(cls.ptr(), no_args.ptr(), e.ptr());
        if (!r) throw py::error_already_set();
        out.append(py::reinterpret_steal<py::object>(r));
    }
    return out;
}

py::dict refutation_entry(py::handle rec) { return entry_of(rec, types().refutation_names, types().refutation_seen); }
py::dict success_entry(py::handle rec) { return entry_of(rec, types().success_names, types().success_seen); }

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
    types().refutation.set(refutation);
    types().success.set(success);
    types().store.set(store);
    types().refutation_init.set(refutation.attr("__init__"));
    types().success_init.set(success.attr("__init__"));
    for (size_t i = 0; i < 7; ++i) {
        types().refutation_names[i] = PyUnicode_InternFromString(kRefutationFields[i]);
        types().success_names[i] = PyUnicode_InternFromString(kSuccessFields[i]);
        if (!types().refutation_names[i] || !types().success_names[i]) throw py::error_already_set();
    }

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
