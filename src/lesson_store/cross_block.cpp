// Lessons from other blocks of the same class: the age weight of a record,
// recency-weighted successes of other blocks, their prompt section, and the
// scope-ordered proposer context (global, class, agents layer, block).
#include <algorithm>
#include <cmath>

#include "args.hpp"
#include "clock.hpp"
#include "host.hpp"
#include "lesson_store.hpp"
#include "numbers.hpp"
#include "text.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

// Exponential decay: 0.693 is about ln 2, so with a half-life of 14 a record 14 days old weighs
// about 0.5 and one 28 days old about 0.25. A time stamp that is empty or cannot be parsed gets
// the neutral 0.5. One in the future has a negative age and, for a positive half-life, weighs more
// than 1.
double age_weight(const std::string& timestamp, double half_life) {
    if (timestamp.empty()) return 0.5;
    auto t = parse_utc_text(timestamp);
    if (!t) return 0.5;
    double age = (wall_seconds() - static_cast<double>(*t)) / 86400.0;
    // Dividing by a zero half-life would make the exponent infinite or NaN, so it gets the neutral
    // weight too.
    if (half_life == 0) return 0.5;
    double r = std::exp((-0.693 * age) / half_life);
    // A time stamp far in the future, or a negative half-life with an old record, can overflow
    // exp. The neutral weight keeps infinity out of the products and the sort.
    if (std::isinf(r)) return 0.5;
    return r;
}

// Entry for Python values. The empty time stamp is answered before the half-life is converted, so
// an unusable half-life goes unnoticed in that case.
double age_weight(py::handle timestamp, py::handle half_life) {
    expect_str(timestamp, "timestamp_str");
    if (PyUnicode_GET_LENGTH(timestamp.ptr()) == 0) return 0.5;
    double h = PyFloat_AsDouble(half_life.ptr());
    // -1.0 is also a valid conversion result, so only a pending Python error marks failure.
    // Ordinary exceptions are cleared and give 0.5, while those outside Exception, such as
    // KeyboardInterrupt, go on to the caller.
    if (h == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return 0.5;
    }
    return age_weight(utf8(timestamp), h);
}

namespace {

struct Suggestion {
    double weighted;
    py::dict entry;
};

// Ascending order, so the most negative weighted delta comes first. NaN sorts behind all numbers
// and two NaNs count as equal, which keeps the strict weak ordering that std::stable_sort
// requires; a bare < would break it.
bool weighted_before(const Suggestion& a, const Suggestion& b) {
    if (std::isnan(a.weighted)) return false;
    if (std::isnan(b.weighted)) return true;
    return a.weighted < b.weighted;
}

// A block whose class file is absent, unreadable or oddly shaped simply does not match, so one
// damaged directory cannot stop the search through the others. The comparison is exact, including
// case.
bool class_matches(const std::string& dir, py::handle block_class) {
    std::string path = join_path(dir, "block_class.json");
    if (!is_file_checked(path)) return false;
    try {
        ReadError err;
        py::object doc = read_json(path, err);
        if (err != ReadError::None) return false;
        py::object v = doc.attr("get")("block_class");
        return PyUnicode_Check(v.ptr()) && v.equal(block_class);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    } catch (std::exception&) {
        return false;
    }
}

void block_suggestions(const BlockDir& d, std::vector<Suggestion>& out) {
    std::string path = join_path(d.path, "successes.json");
    if (!is_file_checked(path)) return;
    // Fetched outside the try block, so a failure here reaches the caller instead of passing for
    // an empty history.
    py::object fsdecode = py::module_::import("os").attr("fsdecode");
    // An ordinary error in one record ends the reading of this file, but the suggestions already
    // pushed to out stay. Only exceptions outside Exception are passed on.
    try {
        ReadError err;
        py::object doc = read_json(path, err);
        if (err != ReadError::None) return;
        for (py::handle rec : py::iter(doc)) {
            py::object ts = rec.attr("get")("timestamp", "");
            // A record without a time stamp (null) counts as one without the key.
            double w = age_weight(ts.is_none() ? py::str("") : ts, py::float_(14.0));
            py::object cls = item(rec, "transformation_class");
            py::object delta = item(rec, "measured_delta_pct");
            py::object engine = rec.attr("get")("engine", "unknown");
            // The product is formed by Python, so delta may be any type that multiplies with a
            // float. A delta that does not, such as a string, raises and is handled like any other
            // malformed record.
            PyObject* prod = PyNumber_Multiply(delta.ptr(), py::float_(w).ptr());
            if (!prod) throw py::error_already_set();
            double weighted = PyFloat_AsDouble(py::reinterpret_steal<py::object>(prod).ptr());
            if (weighted == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            // The sort key is this rounded value, so records equal to two decimals keep the order
            // in which they were read. The product uses the full weight, not the three-decimal one
            // stored below: a delta of -10 with weight 0.25 gives -2.5.
            weighted = round_half_even(weighted, 2);
            py::dict s;
            s["transformation_class"] = cls;
            s["measured_delta_pct"] = delta;
            s["engine"] = engine;
            s["source_block_hash"] = fsdecode(py::bytes(d.name));
            s["recency_weight"] = py::float_(round_half_even(w, 3));
            s["weighted_delta"] = py::float_(weighted);
            out.push_back({weighted, s});
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    } catch (std::exception&) {
    }
}

py::list cross_block_suggestions(py::handle block_class, py::handle exclude_hash) {
    expect_str(block_class, "block_class");
    expect_str(exclude_hash, "exclude_hash");
    std::string exclude = path_text(exclude_hash);
    std::vector<Suggestion> all;
    for (const auto& d : visible_block_dirs()) {
        // The hash is compared with the directory name, which is how a block is kept from being
        // given its own successes as advice.
        if (d.name == exclude) continue;
        if (!class_matches(d.path, block_class)) continue;
        block_suggestions(d, all);
    }
    // The stable sort runs over the records of all matching blocks together, so the five kept
    // below may all come from a single block.
    std::stable_sort(all.begin(), all.end(), weighted_before);
    py::list out;
    for (size_t i = 0; i < all.size() && i < 5; ++i) out.append(all[i].entry);
    return out;
}

py::str format_cross_block_context(py::handle block_class, py::handle exclude_hash) {
    expect_str(block_class, "block_class");
    expect_str(exclude_hash, "exclude_hash");
    py::object suggestions = own("cross_block_suggestions")(block_class, exclude_hash);
    // No suggestions means empty text without the heading, which lets the scoped formatter leave
    // the section out by a simple truth test.
    if (!pyx::truthy(suggestions)) return py::str("");
    std::vector<std::string> lines{"## CROSS-BLOCK INSIGHTS (from similar blocks)"};
    std::string cls = utf8(block_class);
    for (py::handle s : py::iter(suggestions)) {
        // Another block's class name stays inside this one line.
        lines.push_back("- " + one_line(plain(s["transformation_class"])) + ": " +
                        signed_1f(s["measured_delta_pct"]) + "% on similar " + cls +
                        " block (confidence: " + whole_percent(s["recency_weight"]) + ")");
    }
    return to_text(join(lines, "\n"));
}

// The global section: the last five global entries with both a class and a
// lesson, each on one line.
void global_section(std::vector<py::object>& pieces) {
    py::object entries = own("_load_global_memory")();
    if (!pyx::truthy(entries)) return;
    pieces.push_back(py::str("## GLOBAL PATTERNS (apply to all blocks)"));
    Py_ssize_t n = py::len(entries);
    // Starts five from the end: with 7 entries i runs from 2 to 6, with 5 or fewer from 0. Entries
    // skipped below are not made up for by older ones, so fewer than five lines may appear.
    for (Py_ssize_t i = n > 5 ? n - 5 : 0; i < n; ++i) {
        py::object entry = entries[py::int_(i)];
        py::object prov = dict_get(entry, "provenance", py::dict());
        py::object content = dict_get(prov, "content", py::dict());
        py::object cls = dict_get(content, "transformation_class", py::str(""));
        py::object lesson;
        // The presence of the key decides, not its value: an empty "lesson" is not replaced by the
        // refutation reason, and the entry is then dropped by the truth test below.
        if (pyx::contains(content, "lesson")) lesson = content["lesson"];
        else lesson = dict_get(content, "refutation_reason", py::str(""));
        if (pyx::truthy(cls) && pyx::truthy(lesson))
            pieces.push_back(to_text("- " + one_line(plain(cls)) + ": " + one_line(plain(lesson))));
    }
    // The pieces are later joined with newlines, so an empty piece becomes the blank line that
    // separates this section from the next.
    pieces.push_back(py::str(""));
}

// Builds the text from the widest scope to the narrowest, so the block's own memory comes last. A
// class of None or "" leaves out both class-based sections, while the global and own ones remain.
py::str format_for_proposer_scoped(py::handle block_path, py::handle block_class) {
    expect_str(block_path, "block_path");
    expect_str(block_class, "block_class", true);
    bool has_class = !block_class.is_none() && PyUnicode_GET_LENGTH(block_class.ptr()) > 0;
    std::vector<py::object> pieces;
    global_section(pieces);
    if (has_class) {
        py::object mem = own("load_memory")(block_path);
        // The hash of this block's memory is passed on so that its own successes are not presented
        // as coming from a similar block.
        py::object text = own("format_cross_block_context")(block_class, py::arg("exclude_hash") = mem.attr("block_hash"));
        if (pyx::truthy(text)) {
            pieces.push_back(text);
            pieces.push_back(py::str(""));
        }
    }
    try {
        py::module_ cross = py::module_::import("orvane.agents.cross_block");
        py::object format_agent = cross.attr("format_agent_cross_block_context");
        py::object recall = cross.attr("recall_cross_block_insights");
        py::object get_memory = py::module_::import("orvane.agents.memory").attr("get_project_memory");
        py::object project = get_memory();
        if (has_class) {
            py::object insights = recall(project, py::arg("block_class") = block_class,
                                         py::arg("exclude_block") = block_path);
            py::object text = format_agent(insights);
            // py::type_error is a C++ exception rather than an error_already_set, so it lands in
            // the std::exception handler below and drops this section only.
            if (!PyUnicode_Check(text.ptr())) throw py::type_error("the agents layer gave no text");
            if (pyx::truthy(text)) {
                pieces.push_back(text);
                pieces.push_back(py::str(""));
            }
        }
    } catch (py::error_already_set& e) {
        // The agents layer is optional: any trouble there leaves its section out.
        if (!e.matches(PyExc_Exception)) throw;
    } catch (std::exception&) {
    }
    // Outside the try block on purpose of scope: unlike the agents layer, a failure in loading or
    // formatting the block's own memory reaches the caller.
    py::object own_text = own("load_memory")(block_path).attr("format_for_proposer")();
    if (pyx::truthy(own_text)) pieces.push_back(own_text);
    py::list l;
    for (auto& p : pieces) l.append(p);
    return py::str("\n").attr("join")(l);
}

}  // namespace

void register_cross_block(py::module_& m) {
    // The signatures in this function are static because the captureless lambdas refer to them on
    // later calls, long after registration has returned.
    static Signature age_sig("_age_weight", {arg("timestamp_str"), arg("half_life_days", py::float_(14.0))});
    m.def("_age_weight", [](py::args a, py::kwargs k) {
        Bound b(age_sig, a, k);
        return age_weight(b["timestamp_str"], b["half_life_days"]);
    });
    static Signature sugg_sig("cross_block_suggestions", {arg("block_class"), arg("exclude_hash", py::str(""))});
    m.def("cross_block_suggestions", [](py::args a, py::kwargs k) {
        Bound b(sugg_sig, a, k);
        return cross_block_suggestions(b["block_class"], b["exclude_hash"]);
    });
    static Signature ctx_sig("format_cross_block_context", {arg("block_class"), arg("exclude_hash", py::str(""))});
    m.def("format_cross_block_context", [](py::args a, py::kwargs k) {
        Bound b(ctx_sig, a, k);
        return format_cross_block_context(b["block_class"], b["exclude_hash"]);
    });
    static Signature scoped_sig("format_for_proposer_scoped", {arg("block_path"), arg("block_class", py::none())});
    m.def("format_for_proposer_scoped", [](py::args a, py::kwargs k) {
        Bound b(scoped_sig, a, k);
        return format_for_proposer_scoped(b["block_path"], b["block_class"]);
    });
}

}  // namespace orvane::lesson
