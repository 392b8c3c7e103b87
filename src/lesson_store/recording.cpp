// Recording what verification found: refutations (with the synthesis-floor
// count), successes, the routing of one iteration's outcome, the block's
// class tag, and the purge of stored pipeline faults. Each read-modify-write of a block runs under that
// block's lock, so concurrent recorders (threads or processes) lose nothing.
#include <climits>
#include <cmath>

#include "args.hpp"
#include "clock.hpp"
#include "host.hpp"
#include "lesson_store.hpp"
#include "numbers.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

py::dict floor_doc(py::handle count, double confidence) {
    py::dict d;
    d["consecutive_refutations"] = count;
    d["confidence"] = py::float_(round_half_even(confidence, 6));
    d["last_updated"] = utc_text();
    return d;
}

// Each refutation in a row halves the remaining doubt: a count of 1 gives 0.5, 3 gives 0.875, 5
// gives 0.96875. With the default threshold of 0.95 in is_at_floor, four refutations (0.9375) are
// not enough and the fifth is.
double floor_confidence(py::handle count) {
    double n = PyFloat_AsDouble(count.ptr());
    // PyFloat_AsDouble returns -1.0 both as a real value and as its error mark, so the pending
    // error has to be tested as well.
    if (n == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return 1.0 - std::pow(2.0, -n);
}

// Mirror one recorded entry to the remote table (the mirror absorbs its own failures).
void push(py::handle block_path, const char* entry_type, const py::dict& content) {
    // The call leaves out run_id and block_class, so both take their None default and the row gets
    // no class tag.
    py::object hash = own("_block_hash")(block_path);
    py::object agent = own("_active_agent_id")();
    own("_sync_to_supabase")(py::arg("block_hash") = hash, py::arg("agent_id") = agent,
                             py::arg("entry_type") = entry_type, py::arg("content") = content);
}

// Appends one refutation and raises the count of refutations in a row, both under the block's
// lock, then mirrors the entry. Argument types are checked first, so a wrong type raises before
// any file is touched.
void record_refutation(py::handle block_path, py::handle cls, py::handle delta_in, py::handle reason,
                       py::handle cex, py::handle elapsed_in) {
    expect_str(block_path, "block_path");
    expect_str(cls, "transformation_class");
    double delta = to_double(delta_in, "claimed_delta_pct");
    expect_str(reason, "refutation_reason");
    expect_str(cex, "counterexample_summary");
    double elapsed = to_double(elapsed_in, "elapsed_seconds");

    // A reason that names a tool or setup failure says nothing about the transformation. It is
    // dropped here, before the lock, so it neither enters the list nor raises the floor
    // confidence.
    if (pyx::truthy(own("_is_pipeline_artifact")(reason))) return;
    std::string dir = path_text(own("_memory_dir")(block_path));
    {
        BlockLock lock(dir);
        // Loading has to happen inside the lock. A store loaded earlier could miss an entry
        // another recorder has just written, and the write below would then erase it.
        py::object store = own("load_memory")(block_path);
        py::object lesson = own("extract_causal_lesson")(cls, reason, cex);
        // The values are passed by position and must follow the field order of RefutationRecord.
        py::object rec = types().refutation.get()(cls, py::float_(delta), reason, cex, utc_text(), py::float_(elapsed),
                                            lesson);
        py::object refutations = store.attr("refutations");
        // New entries must go at the end: in_a_row_after_purge takes the last entries of the list
        // as the current run.
        refutations.attr("append")(rec);
        store_write(dir, "refutations.json", records_text(dir, "refutations.json", refutations, refutation_entry),
                    FileKind::Refutations);

        // The host's own addition is used, so the count keeps the integer range of Python and
        // cannot wrap.
        PyObject* n = PyNumber_Add(py::object(store.attr("consecutive_refutations")).ptr(), py::int_(1).ptr());
        if (!n) throw py::error_already_set();
        py::object count = py::reinterpret_steal<py::object>(n);
        store.attr("consecutive_refutations") = count;
        double conf = floor_confidence(count);
        store.attr("synthesis_floor_confidence") = py::float_(conf);
        store_write(dir, "synthesis_floor.json", json_file_text(floor_doc(count, conf)), FileKind::Object);
    }
    // The lock's scope has ended here, so a slow remote request does not hold up other recorders
    // of the same block. The content carries just the four keys that format_entry_text reads for a
    // refutation.
    py::dict content;
    content["transformation_class"] = cls;
    content["claimed_delta_pct"] = py::float_(delta);
    content["refutation_reason"] = reason;
    content["counterexample_summary"] = cex;
    push(block_path, "refutation", content);
}

// Appends one success and ends the current run of refutations. As in record_refutation, arguments
// are checked first, the files change under the lock, and the mirror request follows once the lock
// is released.
void record_success(py::handle block_path, py::handle cls, py::handle delta_in, py::handle gold_in,
                    py::handle gate_in, py::handle engine, py::handle elapsed_in) {
    expect_str(block_path, "block_path");
    expect_str(cls, "transformation_class");
    double delta = to_double(delta_in, "measured_delta_pct");
    py::int_ gold = to_int(gold_in, "gold_cells");
    py::int_ gate = to_int(gate_in, "gate_cells");
    expect_str(engine, "engine");
    double elapsed = to_double(elapsed_in, "elapsed_seconds");

    std::string dir = path_text(own("_memory_dir")(block_path));
    {
        BlockLock lock(dir);
        py::object store = own("load_memory")(block_path);
        // Passed by position, in the field order of SuccessRecord.
        py::object rec = types().success.get()(cls, py::float_(delta), gold, gate, engine, utc_text(), py::float_(elapsed));
        py::object successes = store.attr("successes");
        successes.attr("append")(rec);
        store_write(dir, "successes.json", records_text(dir, "successes.json", successes, success_entry),
                    FileKind::Successes);
        // A success sets the count back to 0 and the confidence to 0.0. Older refutations stay in
        // refutations.json but no longer belong to the run, since the purge counts back only as
        // far as this number.
        store_write(dir, "synthesis_floor.json", json_file_text(floor_doc(py::int_(0), 0.0)), FileKind::Object);
    }
    py::dict content;
    content["transformation_class"] = cls;
    content["measured_delta_pct"] = py::float_(delta);
    content["gold_cells"] = gold;
    content["gate_cells"] = gate;
    content["engine"] = engine;
    push(block_path, "success", content);
}

// False for both None and 0. For the gold count this also keeps the division in
// record_iteration_outcome away from zero.
bool nonzero(py::handle v) { return !v.is_none() && pyx::truthy(v); }

// Routes one outcome to record_success, record_refutation or neither. Every argument is checked
// before the routing, so a wrong type raises even when nothing would be recorded. An accepted
// outcome without both cell counts matches neither branch and leaves no entry, as does an unknown
// outcome.
void record_iteration_outcome(Bound& b) {
    for (const char* name : {"gold_path", "outcome", "outcome_reason", "transformation_class"})
        expect_str(b[name], name);
    double claimed = to_double(b["claimed_delta_pct"], "claimed_delta_pct");
    // None is allowed and means that no cell count is available; other values go through to_int.
    py::object gold = b["gold_cells"].is_none() ? py::none() : py::object(to_int(b["gold_cells"], "gold_cells"));
    py::object gate = b["gate_cells"].is_none() ? py::none() : py::object(to_int(b["gate_cells"], "gate_cells"));
    expect_str(b["engine"], "engine");
    double elapsed = to_double(b["elapsed_seconds"], "elapsed_seconds");
    expect_str(b["counterexample_summary"], "counterexample_summary");

    // Without a block path there is no memory to write to, so the call ends quietly, but only
    // after the type checks.
    if (PyUnicode_GET_LENGTH(b["gold_path"].ptr()) == 0) return;
    std::string outcome = utf8(b["outcome"]);
    if ((outcome == "accepted" || outcome == "accepted_single_engine") && nonzero(gold) && nonzero(gate)) {
        // The measured change is (gate - gold) / gold in percent, so a negative number means fewer
        // cells. With gold 200 and gate 150 it is -50 / 200 = -0.25, stored as -25.0. The claimed
        // delta is not used in this branch.
        PyObject* diff = PyNumber_Subtract(gate.ptr(), gold.ptr());
        if (!diff) throw py::error_already_set();
        py::object d = py::reinterpret_steal<py::object>(diff);
        PyObject* ratio = PyNumber_TrueDivide(d.ptr(), gold.ptr());
        if (!ratio) throw py::error_already_set();
        // The temporary object owns the quotient until the end of this statement, which is long
        // enough to read its value and then release it.
        double r = PyFloat_AsDouble(py::reinterpret_steal<py::object>(ratio).ptr());
        if (r == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        double measured = round_half_even(r * 100.0, 2);
        // The recorder is looked up through own() and called with keywords, so these names must
        // match the signature set in register_recording.
        own("record_success")(py::arg("block_path") = b["gold_path"],
                              py::arg("transformation_class") = b["transformation_class"],
                              py::arg("measured_delta_pct") = py::float_(measured), py::arg("gold_cells") = gold,
                              py::arg("gate_cells") = gate, py::arg("engine") = b["engine"],
                              py::arg("elapsed_seconds") = py::float_(elapsed));
        return;
    }
    if (outcome == "refuted" || outcome == "inconclusive") {
        // The reason is cut to 500 and the counterexample to 200 before the call, so the marker
        // test in record_refutation sees only the part of the reason that is kept.
        own("record_refutation")(py::arg("block_path") = b["gold_path"],
                                 py::arg("transformation_class") = b["transformation_class"],
                                 py::arg("claimed_delta_pct") = py::float_(claimed),
                                 py::arg("refutation_reason") = str_prefix(b["outcome_reason"], 500),
                                 py::arg("counterexample_summary") = str_prefix(b["counterexample_summary"], 200),
                                 py::arg("elapsed_seconds") = py::float_(elapsed));
    }
}

// The refutations recorded since the block's last success are the last
// `consecutive_refutations` entries of the file (the recorder appends, a
// success resets the count). After a purge only the survivors among them
// are still "in a row".
long long in_a_row_after_purge(const std::string& floor_path, py::handle all, py::handle purged_flags) {
    long long count = 0;
    // A floor file that cannot be read, or whose content is not an object, leaves the count at 0,
    // and so does a missing or non-integer count.
    if (auto doc = try_read_json(floor_path); doc && PyDict_CheckExact(doc->ptr())) {
        PyObject* c = PyDict_GetItemString(doc->ptr(), "consecutive_refutations");
        if (c && PyLong_CheckExact(c)) {
            // The count comes from a file and may be out of range. One too large for long long
            // becomes LLONG_MAX, which below means the whole list; a negative one becomes 0.
            int overflow = 0;
            count = PyLong_AsLongLongAndOverflow(c, &overflow);
            if (overflow > 0) count = LLONG_MAX;
            if (overflow < 0 || count < 0) count = 0;
        }
    }
    Py_ssize_t n = PyList_GET_SIZE(all.ptr());
    // The comparison comes before the cast, so a huge count is never narrowed. With 10 entries and
    // a count of 3 the run starts at index 7; with a count of 12 it starts at 0.
    Py_ssize_t from = count >= n ? 0 : n - static_cast<Py_ssize_t>(count);
    long long survivors = 0;
    // The flags run parallel to the entries by index. If the last three flags are false, true,
    // false, two refutations are still in a row.
    for (Py_ssize_t i = from; i < n; ++i)
        if (!pyx::truthy(PyList_GET_ITEM(purged_flags.ptr(), i))) ++survivors;
    return survivors;
}

// Removes stored refutations whose reason matches a pipeline marker, and returns how many were
// removed. A return of 0 means that nothing was written.
long long purge_stale_refutations(py::handle block_path) {
    expect_str(block_path, "block_path");
    std::string dir = path_text(own("_memory_dir")(block_path));
    std::string path = join_path(dir, "refutations.json");
    if (!is_file_checked(path)) return 0;
    BlockLock lock(dir);
    // The file is tested again because it may have gone while this call waited for the lock.
    if (!is_file_checked(path)) return 0;
    ReadError err;
    py::object doc = read_json(path, err);
    if (err == ReadError::BadText) {
        // Not UTF-8: the host's decoding error, nothing written.
        read_text(path);
    }
    // Other read errors leave the stored file as it is and report nothing purged.
    if (err != ReadError::None) return 0;
    Py_ssize_t before = py::len(doc);
    py::list all, kept, flags;
    for (py::handle e : py::iter(doc)) {
        // An entry without a reason yields None, which is_pipeline_artifact does not count as an
        // artifact, so the entry is kept. A reason of another type raises, and since the writes
        // come after the loop, the files are then unchanged.
        py::object reason = e.attr("get")("refutation_reason");
        bool artifact = is_pipeline_artifact(reason);
        all.append(e);
        flags.append(py::bool_(artifact));
        if (!artifact) kept.append(e);
    }
    Py_ssize_t purged = before - static_cast<Py_ssize_t>(py::len(kept));
    if (purged == 0) return 0;
    std::string floor_path = join_path(dir, "synthesis_floor.json");
    bool has_floor = is_file_checked(floor_path);
    // This must run before the floor file is rewritten, because it reads the old count and matches
    // it against the list as it was before the purge.
    long long n = has_floor ? in_a_row_after_purge(floor_path, all, flags) : 0;
    store_write(dir, "refutations.json", json_file_text(kept), FileKind::Refutations);
    // The floor is corrected only where one already exists; the purge does not create the file.
    if (has_floor) {
        double conf = n == 0 ? 0.0 : 1.0 - std::pow(2.0, -static_cast<double>(n));
        py::dict d = floor_doc(py::int_(n), conf);
        d["purged_stale"] = py::int_(purged);
        store_write(dir, "synthesis_floor.json", json_file_text(d), FileKind::Object);
    }
    return purged;
}

// Writes the tag document whole without reading the old one. The latest tag wins, and there is no
// earlier content to merge under the block's lock.
void save_block_class(py::handle block_path, py::handle block_class) {
    expect_str(block_path, "block_path");
    expect_str(block_class, "block_class");
    std::string dir = path_text(own("_memory_dir")(block_path));
    py::dict doc;
    doc["block_class"] = block_class;
    doc["tagged_at"] = utc_text();
    store_write(dir, "block_class.json", json_file_text(doc), FileKind::Object);
}

}  // namespace

// Each signature is a static local, so the lambdas can use it without capturing it and it outlives
// this function. Its names, order and defaults form the Python interface, and the Bound lookups by
// name must match them.
void register_recording(py::module_& m) {
    static Signature ref_sig("record_refutation",
                             {arg("block_path"), arg("transformation_class"), arg("claimed_delta_pct"),
                              arg("refutation_reason"), arg("counterexample_summary", py::str("")),
                              arg("elapsed_seconds", py::float_(0.0))});
    m.def("record_refutation", [](py::args a, py::kwargs k) {
        Bound b(ref_sig, a, k);
        record_refutation(b["block_path"], b["transformation_class"], b["claimed_delta_pct"],
                          b["refutation_reason"], b["counterexample_summary"], b["elapsed_seconds"]);
    });
    static Signature suc_sig("record_success",
                             {arg("block_path"), arg("transformation_class"), arg("measured_delta_pct"),
                              arg("gold_cells"), arg("gate_cells"), arg("engine"),
                              arg("elapsed_seconds", py::float_(0.0))});
    m.def("record_success", [](py::args a, py::kwargs k) {
        Bound b(suc_sig, a, k);
        record_success(b["block_path"], b["transformation_class"], b["measured_delta_pct"], b["gold_cells"],
                       b["gate_cells"], b["engine"], b["elapsed_seconds"]);
    });
    static Signature out_sig("record_iteration_outcome",
                             {arg("gold_path"), arg("outcome"), arg("outcome_reason"), arg("transformation_class"),
                              arg("claimed_delta_pct"), arg("gold_cells"), arg("gate_cells"), arg("engine"),
                              arg("elapsed_seconds", py::float_(0.0)), arg("counterexample_summary", py::str(""))});
    m.def("record_iteration_outcome", [](py::args a, py::kwargs k) {
        Bound b(out_sig, a, k);
        // The whole Bound is handed over because the function looks up and checks the arguments by
        // name itself.
        record_iteration_outcome(b);
    });
    static Signature class_sig("save_block_class", {arg("block_path"), arg("block_class")});
    m.def("save_block_class", [](py::args a, py::kwargs k) {
        Bound b(class_sig, a, k);
        save_block_class(b["block_path"], b["block_class"]);
    });
    static Signature purge_sig("purge_stale_refutations", {arg("block_path")});
    m.def("purge_stale_refutations", [](py::args a, py::kwargs k) {
        Bound b(purge_sig, a, k);
        return purge_stale_refutations(b["block_path"]);
    });
}

}  // namespace orvane::lesson
