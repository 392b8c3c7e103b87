// Loading a block's memory back into a LessonStore: by the block's path (its
// confined directory in the current namespace, pipeline faults dropped, rows
// of the remote mirror merged) or by the block's text (the memory root,
// read only).
#include <unordered_set>

#include "args.hpp"
#include "digest.hpp"
#include "host.hpp"
#include "lesson_store.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

// Errors derived from Exception may be absorbed by the loaders. KeyboardInterrupt and SystemExit
// derive from BaseException directly, so they pass on to the caller.
bool swallowable(py::error_already_set& e) { return e.matches(PyExc_Exception); }

// An exact dict is searched directly, and a key it lacks reads as None. Any other object has to
// answer through its own get method, so an entry without one raises and ends the walk over the
// file.
py::object get_key(py::handle obj, PyObject* key) {
    if (PyDict_CheckExact(obj.ptr())) {
        PyObject* v = PyDict_GetItemWithError(obj.ptr(), key);
        if (v) return py::reinterpret_borrow<py::object>(v);
        // A null result stands for both an absent key and a failed lookup. Only the error
        // indicator tells them apart.
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return obj.attr("get")(py::handle(key));
}

// The stored refutations without pipeline faults; `dropped` tells whether any
// was left out. Raises on anything that does not parse or walk.
py::list kept_refutations(const std::string& path, bool& dropped,
                          std::shared_ptr<const std::string>* as_written = nullptr) {
    ReadError err;
    py::object doc = read_json(path, err, as_written);
    // The caller's guarded() absorbs this, so an unreadable file leaves the store's refutations at
    // their default.
    if (err != ReadError::None) throw std::runtime_error("unreadable refutations");
    py::list kept;
    dropped = false;
    for (py::handle e : py::iter(doc)) {
        // An entry without this key yields None, which the test accepts. A value that is neither
        // text nor None raises TypeError and gives up the whole file, not just that entry.
        if (is_pipeline_artifact(get_key(e, types().refutation_names[2]))) {
            dropped = true;
            continue;
        }
        kept.append(e);
    }
    return kept;
}

// Each step reads one file on its own; any failure leaves its field at the
// record's default.
template <typename F>
void guarded(F&& f) {
    // Errors that are not derived from Exception are thrown again. Everything else ends the step
    // silently, and attributes set before the failure stay set.
    try {
        f();
    } catch (py::error_already_set& e) {
        if (!swallowable(e)) throw;
    } catch (std::exception&) {
    }
}

// With `filter` the file is cleaned of pipeline faults and may be rewritten; without it the file
// is only read. The file test stands outside guarded(), so an OSError other than a missing path
// reaches the caller.
void load_refutations(py::object& store, const std::string& dir, bool filter) {
    std::string path = join_path(dir, "refutations.json");
    if (!is_file_checked(path)) return;
    guarded([&] {
        py::list kept;
        std::optional<FileStamp> before;
        std::shared_ptr<const std::string> as_written;
        if (!filter) {
            ReadError err;
            py::object doc = read_json(path, err);
            if (err != ReadError::None) return;
            // A list is taken as it is and any other iterable is converted. A JSON object would
            // become a list of its keys, which records_from_entries then refuses with a TypeError
            // because they are not objects.
            kept = py::list(doc);
        } else {
            // The stamp is taken before the read, so that a file changed during or after the read
            // no longer matches it.
            before = stamp_file(path);
            bool dropped = false;
            kept = kept_refutations(path, dropped, &as_written);
            if (dropped) {
                // Filter again under the block's lock, so that an entry
                // recorded meanwhile is not written away.
                BlockLock lock(dir);
                // This second read sets `dropped` afresh. If another process has removed the
                // faults since the first read, it comes back false and nothing is written.
                kept = kept_refutations(path, dropped);
                if (dropped) store_write(dir, "refutations.json", json_file_text(kept), FileKind::Refutations);
                // The text belongs to the first, unlocked read and no longer matches `kept`, so it
                // must not reach note_read_back.
                as_written.reset();
            }
        }
        // The attribute is set only once every entry has become a record. One bad entry therefore
        // leaves the field untouched rather than half filled, and also skips the two notes below,
        // so a misshapen file is not reported as fitting.
        store.attr("refutations") = records_from_entries(types().refutation.ptr(), kept);
        if (filter && before) note_fitting_file(dir, path, *before);
        if (as_written) note_read_back(dir, path, as_written, kept);
    });
}

// Used by both loaders. Each file has its own guarded step, so a broken successes.json does not
// keep the conventions or the floor from loading. The file tests are outside those steps, and an
// OSError from one ends the whole call.
void load_common(py::object& store, const std::string& dir) {
    std::string sp = join_path(dir, "successes.json");
    if (is_file_checked(sp)) guarded([&] {
        auto before = stamp_file(sp);
        ReadError err;
        std::shared_ptr<const std::string> as_written;
        py::object doc = read_json(sp, err, &as_written);
        if (err != ReadError::None) return;
        store.attr("successes") = records_from_entries(types().success.ptr(), doc);
        if (before) note_fitting_file(dir, sp, *before);
        if (as_written) note_read_back(dir, sp, as_written, doc);
    });
    std::string cp = join_path(dir, "encoding_conventions.json");
    if (is_file_checked(cp)) guarded([&] {
        ReadError err;
        py::object doc = read_json(cp, err);
        if (err != ReadError::None) return;
        // The parsed value is stored whatever its JSON type, so readers of this attribute cannot
        // count on an object.
        store.attr("encoding_conventions") = doc;
    });
    std::string fp = join_path(dir, "synthesis_floor.json");
    if (is_file_checked(fp)) guarded([&] {
        ReadError err;
        py::object doc = read_json(fp, err);
        if (err != ReadError::None) return;
        // Both values are fetched before either is stored, so a failing lookup cannot leave one
        // new and one old. A document that is not an object has no get, and the step ends with
        // both defaults in place. Absent keys give 0 and 0.0.
        py::object get = doc.attr("get");
        py::object count = get("consecutive_refutations", 0);
        py::object conf = get("confidence", 0.0);
        store.attr("consecutive_refutations") = count;
        store.attr("synthesis_floor_confidence") = conf;
    });
}

// ---- rows of the remote mirror -----------------------------------------

bool is_real(py::handle v) {
    // The exact type test shuts out bool, a subclass of int, so a JSON true does not pass as a
    // number.
    return (PyLong_CheckExact(v.ptr()) || PyFloat_CheckExact(v.ptr()));
}

// A pulled text field as it may reach a prompt: on one line and no longer
// than the recording path keeps it.
py::object pulled_text(py::handle v, size_t cut) {
    // Line breaks are flattened before the cut, so the limit counts the characters that are really
    // kept. A `cut` of 0 means no limit.
    py::object flat = one_line_obj(v);
    return cut ? str_prefix(flat, cut) : flat;
}

// Skip covers malformed rows as well as well-formed ones of another entry type.
enum class RowKind { Skip, Refutation, Success };

// Checks one pulled row's shape. A row that does not have the form the store
// writes is skipped: it can neither break the load nor reach the prompt.
RowKind check_row(py::handle row, py::object& added_at, py::dict& fields) {
    // On Skip, `added_at` and `fields` may already be partly filled, so the caller must look at
    // the result before using either. For the other two results the keys of `fields` are the
    // keyword arguments of the record class.
    if (!PyDict_Check(row.ptr())) return RowKind::Skip;
    added_at = pyx::dict_get(row, "added_at", py::str(""));
    // merge_pulled turns this value into UTF-8 for its duplicate test, so it has to be text. A row
    // without the key passes with an empty time stamp.
    if (!PyUnicode_CheckExact(added_at.ptr())) return RowKind::Skip;
    py::object prov = pyx::dict_get(row, "provenance", py::none());
    if (!pyx::truthy(prov)) return RowKind::Skip;  // no entry type: ignored
    if (!PyDict_Check(prov.ptr())) return RowKind::Skip;
    py::object type = pyx::dict_get(prov, "entry_type", py::str(""));
    py::object content = pyx::dict_get(prov, "content", py::dict());
    if (!PyUnicode_CheckExact(type.ptr()) || !PyDict_Check(content.ptr())) return RowKind::Skip;
    bool refutation = PyUnicode_CompareWithASCIIString(type.ptr(), "refutation") == 0;
    bool success = PyUnicode_CompareWithASCIIString(type.ptr(), "success") == 0;
    if (!refutation && !success) return RowKind::Skip;
    py::object cls = pyx::dict_get(content, "transformation_class", py::str(""));
    // A record has to name its class, so an absent or empty one drops the row, while most other
    // absent fields fall back to a default.
    if (!PyUnicode_CheckExact(cls.ptr()) || PyUnicode_GET_LENGTH(cls.ptr()) == 0) return RowKind::Skip;
    fields["transformation_class"] = pulled_text(cls, 0);
    if (refutation) {
        py::object delta = pyx::dict_get(content, "claimed_delta_pct", py::int_(0));
        py::object reason = pyx::dict_get(content, "refutation_reason", py::str(""));
        py::object cex = pyx::dict_get(content, "counterexample_summary", py::none());
        // An absent delta has become 0 by now and passes. A delta sent as text, such as "3.5",
        // drops the row.
        if (!is_real(delta) || !PyUnicode_CheckExact(reason.ptr())) return RowKind::Skip;
        if (!cex.is_none() && !PyUnicode_CheckExact(cex.ptr())) return RowKind::Skip;
        fields["claimed_delta_pct"] = delta;
        fields["refutation_reason"] = pulled_text(reason, 500);
        fields["counterexample_summary"] = cex.is_none() ? cex : pulled_text(cex, 200);
        fields["timestamp"] = added_at;
        return RowKind::Refutation;
    }
    py::object delta = pyx::dict_get(content, "measured_delta_pct", py::int_(0));
    py::object gold = pyx::dict_get(content, "gold_cells", py::int_(0));
    py::object gate = pyx::dict_get(content, "gate_cells", py::int_(0));
    py::object engine = pyx::dict_get(content, "engine", py::str("unknown"));
    // Cell counts must be exact integers: 120 passes, while 120.0 and true drop the row.
    if (!is_real(delta) || !PyLong_CheckExact(gold.ptr()) || !PyLong_CheckExact(gate.ptr()) ||
        !PyUnicode_CheckExact(engine.ptr()))
        return RowKind::Skip;
    fields["measured_delta_pct"] = delta;
    fields["gold_cells"] = gold;
    fields["gate_cells"] = gate;
    fields["engine"] = pulled_text(engine, 0);
    fields["timestamp"] = added_at;
    return RowKind::Success;
}

// Rows whose time stamp already occurs in the local records are left out. The comparison ignores
// the kind, so a pulled success is also skipped when a local refutation carries the same stamp.
// Rows that remain are appended to the store in memory; nothing is written to disk here.
void merge_pulled(py::object& store, py::handle rows) {
    if (!PyList_Check(rows.ptr()) || PyList_GET_SIZE(rows.ptr()) == 0) return;
    std::unordered_set<std::string> local;
    for (const char* part : {"refutations", "successes"})
        for (py::handle r : py::iter(store.attr(part))) {
            py::object ts = r.attr("timestamp");
            if (PyUnicode_Check(ts.ptr())) local.insert(utf8(ts));
        }
    // When the attribute is a list, this handle refers to that same list, so the appends below
    // change the store itself. Pulled rows land at the end whatever their age, and readers that
    // take the last records see them first: with ten local and two pulled refutations, a window of
    // eight holds six local ones and both pulled ones.
    py::list refutations = store.attr("refutations");
    py::list successes = store.attr("successes");
    py::tuple no_args;
    for (py::handle row : py::iter(rows)) {
        py::object added_at;
        py::dict fields;
        RowKind kind = check_row(row, added_at, fields);
        if (kind == RowKind::Skip) continue;
        if (local.count(utf8(added_at))) continue;
        py::handle cls = kind == RowKind::Refutation ? types().refutation.ptr() : types().success.ptr();
        // The record's own constructor runs here, so fields a row does not carry get that
        // constructor's defaults.
        PyObject* rec = PyObject_Call(cls.ptr(), no_args.ptr(), fields.ptr());
        if (!rec) throw py::error_already_set();
        (kind == RowKind::Refutation ? refutations : successes).append(py::reinterpret_steal<py::object>(rec));
    }
}

py::object new_store(py::handle block_path, py::handle hash) {
    return types().store.get()(py::arg("block_path") = block_path, py::arg("block_hash") = hash);
}

// The local files come first, because merge_pulled needs their time stamps to recognise
// duplicates. Looking up the directory also creates it, so loading an unknown block leaves an
// empty directory behind. The pull and the merge are not guarded, and their errors reach the
// caller.
py::object load_memory(py::handle block_path) {
    expect_str(block_path, "block_path");
    std::string dir = path_text(own("_memory_dir")(block_path));
    py::object hash = own("_block_hash")(block_path);
    py::object store = new_store(block_path, hash);
    load_refutations(store, dir, true);
    load_common(store, dir);
    py::object rows = own("_pull_from_supabase")(store.attr("block_hash"), own("_active_agent_id")());
    merge_pulled(store, rows);
    return store;
}

// The key is the override from the environment if it is not blank, otherwise the first 16
// hexadecimal digits of the SHA-256 of the text. The directory is sought under MEMORY_DIR itself,
// so the active agent's namespace plays no part. Nothing is created or rewritten, and no remote
// rows are merged.
py::object load_memory_by_content(py::handle content) {
    expect_str(content, "content");
    py::object key = env_get("ORVANE_COMPOUND_ORIGIN_HASH").attr("strip")();
    if (py::len(key) == 0) key = to_text(sha256_hex(utf8(content)).substr(0, 16));
    py::object root = own("MEMORY_DIR");
    // The key names a directory directly under the root, like every other
    // block key: one that would lead outside the store is refused.
    py::list roots;
    roots.append(root);
    // This runs outside the guarded steps, so a refused key raises instead of giving an empty
    // store.
    py::object dir_obj = host_attr("orvane.security.path_sanitizer", "sandbox_path")(path_div(root, key),
                                                                                      py::arg("allowed_roots") = roots);
    py::object store = new_store(py::str("<content>"), key);
    std::string dir = path_text(dir_obj);
    bool there = false;
    try {
        // A failed test counts as an absent directory, and the caller gets a fresh store with only
        // its path and key set.
        there = is_dir_checked(dir);
    } catch (py::error_already_set& e) {
        if (!swallowable(e)) throw;
    } catch (std::exception&) {
    }
    if (!there) return store;
    // The outer guard is needed because the file tests inside the loaders are not covered by their
    // own guards. Two separate guards let the second group load even if the first fails.
    guarded([&] { load_refutations(store, dir, false); });
    guarded([&] { load_common(store, dir); });
    return store;
}

}  // namespace

void register_loading(py::module_& m) {
    // The signature is static because the lambda captures nothing and refers to it on every later
    // call.
    static Signature load_sig("load_memory", {arg("block_path")});
    m.def("load_memory", [](py::args a, py::kwargs k) {
        Bound b(load_sig, a, k);
        return load_memory(b["block_path"]);
    });
    static Signature content_sig("load_memory_by_content", {arg("content")});
    m.def("load_memory_by_content", [](py::args a, py::kwargs k) {
        Bound b(content_sig, a, k);
        return load_memory_by_content(b["content"]);
    });
}

}  // namespace orvane::lesson
