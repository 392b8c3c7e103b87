// Run-time estimates: from the timed runs of blocks of the same class and
// size, or from the cold-start table when there is no history.
#include <cmath>

#include "args.hpp"
#include "lesson_store.hpp"
#include "record.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

struct ColdStart {
    const char* cls;
    int low, high;
};
// Low and high are seconds. The estimate below uses only the high figure; the low one is merely
// exported with the table.
constexpr ColdStart kColdStart[] = {{"ecc", 45, 180},     {"alu", 30, 120},     {"fifo", 60, 300},
                                    {"arbiter", 30, 150}, {"security", 60, 240}, {"compute", 60, 300},
                                    {"flow_control", 30, 120}, {"generic", 45, 240}};

// Each limit belongs to the band above it: 60 is "medium", 300 "long" and 900 "very-long". NaN
// fails every comparison and so ends as "very-long".
const char* time_band(double s) {
    if (s < 60) return "quick";
    if (s < 300) return "medium";
    if (s < 900) return "long";
    return "very-long";
}

// Takes over the new reference that a PyNumber call returns, and turns its null result into the
// pending Python exception, so that such calls can be nested without leaks.
py::object num_op(PyObject* r) {
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

double as_double(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// Timed runs of one record file. Walking errors reach the caller.
void collect_times(py::handle doc, py::handle cell_count, py::list& times) {
    py::int_ zero(0), one(1);
    py::float_ tolerance(0.2);
    for (py::handle e : py::iter(doc)) {
        py::object get = e.attr("get");
        py::object t = get("elapsed_seconds", 0);
        if (t.is_none()) continue;  // not timed
        // A missing time defaults to 0, so it is dropped here along with zero and negative ones.
        if (compare(t, zero, Py_LE)) continue;
        if (!cell_count.is_none()) {
            py::object gold = get("gold_cells", 0);
            // A record with no gold cell count, or a count of 0, cannot be compared by size and is
            // kept whatever cell_count is.
            if (compare(gold, zero, Py_NE)) {
                py::object diff = num_op(PyNumber_Absolute(num_op(PyNumber_Subtract(gold.ptr(), cell_count.ptr())).ptr()));
                // At least 1, so that a cell count of 0 does not divide by zero.
                py::object denom = builtin("max")(cell_count, one);
                py::object rel = num_op(PyNumber_TrueDivide(diff.ptr(), denom.ptr()));
                // Exactly 20% off is still accepted: for 1000 cells, a run with 1200 has a
                // relative difference of 0.2 and stays, one with 1201 is dropped.
                if (compare(rel, tolerance, Py_GT)) continue;
            }
        }
        times.append(t);
    }
}

py::dict estimate(py::handle block_class, py::handle cell_count) {
    py::list times;
    for (const auto& d : visible_block_dirs()) {
        std::string cp = join_path(d.path, "block_class.json");
        if (!is_file_checked(cp)) continue;
        bool match = false;
        // Only the reading of the class file is shielded: a block whose class cannot be read is
        // skipped. The walk over the records further down is outside this try block, so a
        // malformed record there stops the whole estimate.
        try {
            ReadError err;
            py::object doc = read_json(cp, err);
            if (err != ReadError::None) continue;
            py::object v = doc.attr("get")("block_class");
            match = PyUnicode_Check(v.ptr()) && v.equal(block_class);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            continue;
        } catch (std::exception&) {
            continue;
        }
        if (!match) continue;
        // Refuted attempts took time as well, so their runs count the same as successful ones.
        for (const char* name : {"successes.json", "refutations.json"}) {
            std::string p = join_path(d.path, name);
            if (!is_file_checked(p)) continue;
            auto doc = try_read_json(p);
            if (!doc) continue;
            collect_times(*doc, cell_count, times);
        }
    }
    py::object round = builtin("round");
    py::dict out;
    if (py::len(times) > 0) {
        Py_ssize_t n = py::len(times);
        // Summing as Python numbers from an integer 0 keeps whole-number times exact, where a
        // double could lose digits.
        py::object total = py::int_(0);
        for (py::handle t : times) total = num_op(PyNumber_Add(total.ptr(), t.ptr()));
        py::object mean = num_op(PyNumber_TrueDivide(total.ptr(), py::int_(n).ptr()));
        py::list sorted = builtin("sorted")(times);
        // Index into the ascending list, rounded down: 20 runs give 18, the 19th value, and 5 runs
        // give 4, the largest. With fewer than ten runs it is the slowest one.
        Py_ssize_t idx = static_cast<Py_ssize_t>(static_cast<double>(n) * 0.9);
        if (idx > n - 1) idx = n - 1;
        py::object p90 = sorted[py::int_(idx)];
        const char* confidence = n >= 5 ? "high" : n >= 3 ? "medium" : "low";
        py::object format = builtin("format");
        std::string basis = std::to_string(n) + " prior runs, mean=" + utf8(format(mean, ".0f")) +
                            "s, p90=" + utf8(format(p90, ".0f")) + "s";
        out["estimated_seconds"] = round(p90, 1);
        out["confidence"] = confidence;
        out["basis"] = to_text(basis);
        // The band comes from the unrounded value, so a p90 of 59.96 is shown as 60.0 seconds but
        // still counts as "quick".
        out["band"] = time_band(as_double(p90));
        return out;
    }
    // Used for a class the table does not name; it equals the high figure of the "generic" row.
    int high = 240;
    std::string cls = utf8(block_class);
    for (const auto& c : kColdStart)
        if (cls == c.cls) high = c.high;
    py::object est;
    if (cell_count.is_none()) {
        est = py::int_(high);
    } else {
        // The figure scales with size per 1000 cells, held between 0.5 and 3. A fifo of 1500 cells
        // gets 300 * 1.5 = 450 seconds, band "long"; one of 100 cells gets 150, "medium".
        double scale = as_double(num_op(PyNumber_TrueDivide(cell_count.ptr(), py::int_(1000).ptr())));
        if (scale < 0.5) scale = 0.5;
        if (scale >= 3.0) scale = 3.0;
        est = py::float_(high * scale);
    }
    std::string basis = "cold-start domain-typical for " + cls;
    // A count of 0 is left out of the text, although it did take part in the scaling above, at the
    // lower bound.
    if (!cell_count.is_none() && pyx::truthy(cell_count)) basis += " (" + plain(cell_count) + " cells)";
    out["estimated_seconds"] = round(est, 1);
    out["confidence"] = "low";
    out["basis"] = to_text(basis);
    out["band"] = time_band(as_double(est));
    return out;
}

py::str store_estimate(py::object self) {
    py::object avg = self.attr("avg_elapsed_seconds")();
    // An average of exactly 0 stands for no timed runs, so it is answered before any formatting.
    if (compare(avg, py::int_(0), Py_EQ)) return py::str("no timing data");
    // Counts the whole of both lists, without looking at whether a run has a time.
    Py_ssize_t count = py::len(self.attr("successes")) + py::len(self.attr("refutations"));
    py::object format = builtin("format");
    std::string runs = " (based on " + std::to_string(count) + " prior runs)";
    // Seconds below one minute, minutes from there on: an average of 45 reads "45s" and one of 90
    // reads "1.5min".
    if (compare(avg, py::int_(60), Py_LT)) return to_text(utf8(format(avg, ".0f")) + "s" + runs);
    py::object minutes = num_op(PyNumber_TrueDivide(avg.ptr(), py::int_(60).ptr()));
    return to_text(utf8(format(minutes, ".1f")) + "min" + runs);
}

}  // namespace

void register_estimates(py::module_& m) {
    py::dict table;
    for (const auto& c : kColdStart) table[c.cls] = py::make_tuple(c.low, c.high);
    m.attr("_COLD_START_SECONDS") = table;

    static Signature band_sig("_time_band", {arg("seconds")});
    m.def("_time_band", [](py::args a, py::kwargs k) {
        Bound b(band_sig, a, k);
        return py::str(time_band(to_double(b["seconds"], "seconds")));
    });
    static Signature est_sig("timing_estimate_for_block", {arg("block_class"), arg("cell_count", py::none())});
    m.def("timing_estimate_for_block", [](py::args a, py::kwargs k) {
        Bound b(est_sig, a, k);
        expect_str(b["block_class"], "block_class");
        // None is kept apart from a number because it switches off both the size filter and the
        // cold-start scaling.
        py::object cells = b["cell_count"].is_none() ? py::none() : py::object(to_int(b["cell_count"], "cell_count"));
        return estimate(b["block_class"], cells);
    });
    py::object store = types().store.get();
    add_method(store, "timing_estimate", [](py::object self) { return store_estimate(self); });
}

}  // namespace orvane::lesson
