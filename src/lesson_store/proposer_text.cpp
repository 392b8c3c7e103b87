// The proposer's memory text of one block (recent failures as hard blocks,
// older ones as soft warnings, the latest successes, the floor warning) and
// the orchestrator's memory check that returns it.
#include "args.hpp"
#include "lesson_store.hpp"
#include "record.hpp"
#include "text.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

// The window is applied before failures are split by age, so the hard and stale lists together
// never hold more than eight records.
constexpr Py_ssize_t kWindow = 8;
constexpr size_t kHardShown = 5;
constexpr size_t kStaleShown = 3;
constexpr Py_ssize_t kSuccessesShown = 3;
constexpr size_t kCexCut = 100;

// Gives the last n items in their original order, or the whole sequence if it is shorter.
py::object tail(py::handle seq, Py_ssize_t n) {
    Py_ssize_t len = PySequence_Size(seq.ptr());
    if (len < 0) throw py::error_already_set();
    PyObject* s = PySequence_GetSlice(seq.ptr(), len > n ? len - n : 0, len);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// The first n characters of a summary; nothing for a null or empty one.
std::string cut_summary(py::handle v, size_t n) {
    // Text is cut by characters. Any other non-empty sequence is sliced to n items first and then
    // turned into text.
    if (!pyx::truthy(v)) return "";
    if (PyUnicode_Check(v.ptr())) return utf8(str_prefix(v, n));
    return plain(py::reinterpret_steal<py::object>(PySequence_GetSlice(v.ptr(), 0, static_cast<Py_ssize_t>(n))));
}

// Builds the text line by line, leaving out a section that has no records. An empty string closes
// each of the three record sections and becomes a blank line in the join. A store with no records
// that is not at its floor gives an empty text.
py::str format_for_proposer(py::object self) {
    std::vector<std::string> lines;
    py::object refutations = self.attr("refutations");
    std::vector<py::object> hard;
    std::vector<std::pair<py::object, double>> stale;
    if (pyx::truthy(refutations)) {
        for (py::handle r : py::iter(tail(refutations, kWindow))) {
            py::object ts = r.attr("timestamp");
            // A record without a time stamp (null) is weighed like an empty one.
            double w = age_weight(ts.is_none() ? py::str("") : ts, py::float_(14.0));
            // A weight of exactly 0.5 still counts as a hard failure. The weight is kept only for
            // stale records, whose line prints it.
            if (w >= 0.5) hard.push_back(py::reinterpret_borrow<py::object>(r));
            else stale.emplace_back(py::reinterpret_borrow<py::object>(r), w);
        }
    }
    if (!hard.empty()) {
        lines.push_back("## PAST FAILURES ON THIS BLOCK (DO NOT REPEAT)");
        // The newest entries are at the end, so the cut falls at the front: with eight hard
        // failures `from` is 3 and entries 3 to 7 are shown.
        size_t from = hard.size() > kHardShown ? hard.size() - kHardShown : 0;
        for (size_t i = from; i < hard.size(); ++i) {
            const py::object& r = hard[i];
            std::string line = "- " + plain(r.attr("transformation_class")) + ": REFUTED (" +
                               plain(r.attr("refutation_reason")) + "). Counterexample: " +
                               cut_summary(r.attr("counterexample_summary"), kCexCut);
            py::object lesson = r.attr("causal_lesson");
            // The lesson is optional and goes on an indented line of its own under its failure.
            if (pyx::truthy(lesson)) line += "\n  Lesson: " + plain(lesson);
            lines.push_back(std::move(line));
        }
        lines.emplace_back();
    }
    if (!stale.empty()) {
        lines.push_back("## OLDER FAILURES (may be worth retrying with different approach)");
        size_t from = stale.size() > kStaleShown ? stale.size() - kStaleShown : 0;
        for (size_t i = from; i < stale.size(); ++i) {
            const auto& [r, w] = stale[i];
            // A weight of 0.23 is printed as "confidence: 23%".
            lines.push_back("- " + plain(r.attr("transformation_class")) + ": failed " +
                            plain(r.attr("refutation_reason")) + " (confidence: " + whole_percent(py::float_(w)) +
                            ", may be stale)");
        }
        lines.emplace_back();
    }
    py::object successes = self.attr("successes");
    if (pyx::truthy(successes)) {
        lines.push_back("## PAST SUCCESSES ON THIS BLOCK");
        // Successes are chosen by position alone; their age is not weighed.
        for (py::handle s : py::iter(tail(successes, kSuccessesShown))) {
            // A delta of -12.34 with 120 gold and 105 gate cells reads "-12.3% (120->105)". The
            // sign is printed for gains as well.
            lines.push_back("- " + plain(s.attr("transformation_class")) + ": " +
                            signed_1f(s.attr("measured_delta_pct")) + "% (" + plain(s.attr("gold_cells")) + "->" +
                            plain(s.attr("gate_cells")) + ") via " + plain(s.attr("engine")));
        }
        lines.emplace_back();
    }
    // The store's own method decides this, and the warning can appear even when there are no
    // records to list.
    if (pyx::truthy(self.attr("is_at_floor")())) {
        lines.push_back("WARNING: This block has " + plain(self.attr("consecutive_refutations")) +
                        " consecutive refutations (confidence " +
                        whole_percent(self.attr("synthesis_floor_confidence")) +
                        " at synthesis floor). Consider moving to a different block.");
    }
    return to_text(join(lines, "\n"));
}

// The same triple as a full result: text, number of records, and whether the block is at its
// floor.
py::tuple empty_result() { return py::make_tuple(py::str(""), py::int_(0), py::bool_(false)); }

// Returns the empty result when the signature names no gold file, when that file lies outside the
// bundle, or when no record is stored. Errors from resolving the paths or loading the store are
// raised.
py::tuple load_and_validate_memory(py::handle bundle_path, py::handle sig) {
    expect_dict(sig, "sig");
    PyObject* gold_sv = PyDict_GetItemString(sig.ptr(), "gold_sv");
    if (!gold_sv || !pyx::truthy(gold_sv)) return empty_result();
    // Joining with an absolute path discards the bundle path altogether, so the join alone does
    // not keep the file inside the bundle.
    py::object gold = path_div(bundle_path, gold_sv);
    py::object path_cls = py::module_::import("pathlib").attr("Path");
    py::object os_fspath = py::module_::import("os").attr("fspath");
    // Both sides are resolved first, so that ".." and symbolic links are followed before the
    // comparison. With bundle /b, a gold_sv of "../x.sv" resolves to /x.sv and gives the empty
    // result.
    py::object rg = path_cls(os_fspath(gold)).attr("resolve")();
    py::object rb = path_cls(os_fspath(bundle_path)).attr("resolve")();
    if (!rg.equal(rb) && !pyx::truthy(rg.attr("is_relative_to")(rb))) return empty_result();
    py::object store = own("load_memory")(py::str(gold));
    // Counts every stored record, not just those shown: twelve refutations and four successes give
    // 16, while the text lists at most eight failures and three successes.
    Py_ssize_t count = py::len(store.attr("refutations")) + py::len(store.attr("successes"));
    if (count == 0) return empty_result();
    py::object text = store.attr("format_for_proposer")();
    py::object floor = store.attr("is_at_floor")();
    return py::make_tuple(text, py::int_(count), floor);
}

}  // namespace

void register_proposer_text(py::module_& m) {
    // Needs the LessonStore class to exist already, so register_records has to run before this.
    py::object store = types().store.get();
    add_method(store, "format_for_proposer", [](py::object self) { return format_for_proposer(self); });

    static Signature sig("load_and_validate_memory", {arg("bundle_path"), arg("sig")});
    m.def("load_and_validate_memory", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return load_and_validate_memory(b["bundle_path"], b["sig"]);
    });
}

}  // namespace orvane::lesson
