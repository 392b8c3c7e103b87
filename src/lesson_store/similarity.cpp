// Structural signatures of RTL blocks, their bag-of-tokens similarity, the
// search for stored blocks that look alike and the proposer's warning
// section about what was refuted on them.
#include <algorithm>
#include <cmath>

#include "args.hpp"
#include "host.hpp"
#include "lesson_store.hpp"
#include "numbers.hpp"
#include "record.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

// The prefix keeps equal values of different fields apart: two registers and two always blocks
// become "regs:2" and "always:2", which never match each other.
void append_text(py::list& out, const std::string& prefix, py::handle v) { out.append(to_text(prefix + plain(v))); }

// The token list of a signature's five values.
py::list tokens_of(py::handle ports, py::handle module_class, py::handle regs, py::handle always,
                   py::handle widths) {
    // Repeats are kept on purpose: a block with two [7:0] ranges yields "w7" twice, and term_freq
    // then gives that width double weight.
    py::list out;
    for (py::handle p : py::iter(ports)) out.append(p);
    append_text(out, "class:", module_class);
    append_text(out, "regs:", regs);
    append_text(out, "always:", always);
    for (py::handle w : py::iter(widths)) out.append(w);
    return out;
}

// Maps each distinct token to its share of the list: w7, w7, clk, class:fifo gives w7 0.5 and the
// other two 0.25. The list macros below do no type check, so callers must pass a real list; an
// empty one gives an empty dict, which cosine scores as 0.0.
py::dict term_freq(py::handle tokens) {
    py::dict counts;
    Py_ssize_t n = PyList_GET_SIZE(tokens.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* t = PyList_GET_ITEM(tokens.ptr(), i);
        PyObject* c = PyDict_GetItemWithError(counts.ptr(), t);
        // A null result means either a new token or a failed lookup, such as an unhashable token;
        // only the error flag tells them apart.
        if (!c && PyErr_Occurred()) throw py::error_already_set();
        long long next = c ? PyLong_AsLongLong(c) + 1 : 1;
        if (PyDict_SetItem(counts.ptr(), t, py::int_(next).ptr()) != 0) throw py::error_already_set();
    }
    double total = n ? static_cast<double>(n) : 1.0;
    py::dict out;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(counts.ptr(), &pos, &k, &v)) {
        if (PyDict_SetItem(out.ptr(), k, py::float_(static_cast<double>(PyLong_AsLongLong(v)) / total).ptr()) != 0)
            throw py::error_already_set();
    }
    return out;
}

double number(PyObject* v) {
    double d = PyFloat_AsDouble(v);
    // -1.0 is also a legitimate value, so it counts as a failure only when Python has an error
    // set.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// Euclidean length of the weights: 0.5, 0.25 and 0.25 give sqrt(0.375), about 0.612.
double norm(py::handle m) {
    double s = 0;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(m.ptr(), &pos, &k, &v)) {
        double d = number(v);
        s += d * d;
    }
    return std::sqrt(s);
}

// Dot product over the shared tokens divided by both lengths. With a = {x: 0.5, y: 0.5} and b =
// {x: 1.0} the dot product is 0.5, the lengths are 0.707 and 1, and the result is about 0.707. The
// pairs hold borrowed pointers, so both dicts must stay unchanged until the sum is done.
double cosine(py::handle a, py::handle b) {
    std::vector<std::pair<PyObject*, PyObject*>> shared;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(a.ptr(), &pos, &k, &v)) {
        PyObject* w = PyDict_GetItemWithError(b.ptr(), k);
        if (w) shared.emplace_back(v, w);
        else if (PyErr_Occurred()) throw py::error_already_set();
    }
    // With no token in common the answer is known before any value is converted, so values that
    // are not numbers raise nothing here.
    if (shared.empty()) return 0.0;
    double dot = 0;
    for (auto& [x, y] : shared) dot += number(x) * number(y);
    double na = norm(a), nb = norm(b);
    // Weights that are all zero have no direction; this also keeps the division below from
    // dividing by zero.
    if (na == 0 || nb == 0) return 0.0;
    return dot / (na * nb);
}

// The default stands in only for an absent key; a key stored as null comes back as None. A
// document without a get method, such as a JSON list, raises, and the search then skips that
// block.
py::object get_or(py::handle doc, const char* key, py::handle dflt) { return doc.attr("get")(key, dflt); }

py::tuple as_tuple(py::handle v) {
    PyObject* t = PySequence_Tuple(v.ptr());
    if (!t) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(t);
}

struct Similar {
    std::string name;
    double similarity;
    // Three-decimal value used for ranking and for the result; the threshold is tested on the
    // unrounded one.
    double rounded;
    py::object module_class;
    py::list patterns;
};

// Distinct transformation classes of a block's refutations, in the order first seen. Trouble with
// the file never stops the search: a missing or unreadable one gives an empty list, and an error
// partway through keeps the classes gathered so far.
py::list refuted_classes(const std::string& dir) {
    py::list out;
    std::string path = join_path(dir, "refutations.json");
    if (!is_file_checked(path)) return out;
    try {
        ReadError err;
        py::object doc = read_json(path, err);
        if (err != ReadError::None) return out;
        py::set seen;
        for (py::handle e : py::iter(doc)) {
            py::object cls = e.attr("get")("transformation_class", "unknown");
            int has = PySet_Contains(seen.ptr(), cls.ptr());
            // An unhashable class, such as a list, lands here and ends the walk through the
            // handler below.
            if (has < 0) throw py::error_already_set();
            if (has) continue;
            seen.add(cls);
            out.append(cls);
        }
    } catch (py::error_already_set& e) {
        // Ordinary errors are swallowed, but KeyboardInterrupt and SystemExit are not Exception
        // subclasses and must still get out.
        if (!e.matches(PyExc_Exception)) throw;
    } catch (std::exception&) {
    }
    return out;
}

// Scores the query against the stored signature of each visible block, drops those under the
// threshold, ranks the rest and returns the top ones as dicts. Bad arguments raise, while a block
// whose signature can't be read or turned into tokens is passed over.
py::list find_similar_blocks(py::handle query_sig, py::handle exclude_hash, py::handle top_k_in,
                             py::handle min_in) {
    expect_str(exclude_hash, "exclude_hash");
    long long top_k = to_ll(top_k_in, "top_k");
    double min_similarity = to_double(min_in, "min_similarity");
    py::object qtokens = query_sig.attr("tokens")();
    expect_list(qtokens, "tokens");
    py::dict query = term_freq(qtokens);
    std::string exclude = path_text(exclude_hash);
    std::vector<Similar> found;
    for (const auto& d : visible_block_dirs()) {
        if (d.name == exclude) continue;
        std::string sp = join_path(d.path, "structural_signature.json");
        if (!is_file_checked(sp)) continue;
        py::object module_class;
        py::dict stored;
        try {
            ReadError err;
            py::object doc = read_json(sp, err);
            if (err != ReadError::None) continue;
            // Absent keys take defaults, so a file holding just {} still yields class:unknown,
            // regs:0 and always:0, each weighing a third.
            py::tuple ports = as_tuple(get_or(doc, "port_names", py::list()));
            module_class = get_or(doc, "module_class", py::str("unknown"));
            py::object regs = get_or(doc, "register_count", py::int_(0));
            py::object always = get_or(doc, "always_block_count", py::int_(0));
            py::tuple widths = as_tuple(get_or(doc, "width_tokens", py::list()));
            // Uses the same tokens_of as the record's tokens method; if the two sides spelled
            // tokens differently, equal blocks would stop matching.
            stored = term_freq(tokens_of(ports, module_class, regs, always, widths));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            continue;
        } catch (std::exception&) {
            continue;
        }
        double sim = cosine(query, stored);
        // Compared before rounding: 0.2996 fails a minimum of 0.3 although it would be reported as
        // 0.3.
        if (sim < min_similarity) continue;
        // The refutations file is read only for blocks that passed the threshold.
        found.push_back({d.name, sim, round_half_even(sim, 3), module_class, refuted_classes(d.path)});
    }
    // Sorting on the rounded value makes 0.8124 and 0.8121 a tie at 0.812, and the stable sort
    // then leaves them in directory listing order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Similar& a, const Similar& b) { return a.rounded > b.rounded; });
    long long n = static_cast<long long>(found.size());
    // Follows Python slicing: with five found, top_k 3 takes three, -2 takes all but the last two,
    // and -7 takes none.
    long long take = top_k >= 0 ? std::min(top_k, n) : std::max(0LL, n + top_k);
    py::list out;
    py::object fsdecode = py::module_::import("os").attr("fsdecode");
    for (long long i = 0; i < take; ++i) {
        const Similar& s = found[static_cast<size_t>(i)];
        py::dict r;
        // Directory names are raw bytes here; fsdecode also turns names that are not valid UTF-8
        // into a str.
        r["block_hash"] = fsdecode(py::bytes(s.name));
        r["similarity"] = py::float_(s.rounded);
        r["module_class"] = s.module_class;
        r["refutation_patterns"] = s.patterns;
        out.append(r);
    }
    return out;
}

py::str format_similarity_hints(py::handle query_sig, py::handle exclude_hash) {
    expect_str(exclude_hash, "exclude_hash");
    // Leaving out top_k and min_similarity relies on the defaults set in register_similarity:
    // three blocks, at 0.3 or more. Blocks without refutations are dropped only afterwards, so
    // they still use up places among the three.
    py::object results = own("find_similar_blocks")(query_sig, exclude_hash);
    if (!pyx::truthy(results)) return py::str("");
    std::vector<std::string> lines{"## SIMILAR-BLOCK WARNINGS (from structurally similar blocks)"};
    for (py::handle r : py::iter(results)) {
        py::object patterns = r["refutation_patterns"];
        if (!pyx::truthy(patterns)) continue;
        // The other block's texts stay inside this one line.
        py::list flat;
        for (py::handle p : py::iter(patterns)) flat.append(one_line_obj(p));
        std::string joined = utf8(py::str(", ").attr("join")(flat));
        // Gives a line such as "- Block 1a2b3c4d (fifo, similarity 81%): REFUTED approaches:
        // retiming, sharing".
        lines.push_back("- Block " + one_line(utf8(str_prefix(r["block_hash"], 8))) + " (" +
                        one_line(plain(r["module_class"])) + ", similarity " + whole_percent(r["similarity"]) +
                        "): REFUTED approaches: " + joined);
    }
    // Only the heading is left when no match had refutations, and then the whole section is
    // omitted.
    if (lines.size() == 1) return py::str("");
    return to_text(join(lines, "\n"));
}

// Width token of each [N:0] range, N exactly as written.
py::object extract_signature(py::handle rtl_text, py::handle module_name) {
    expect_str(rtl_text, "rtl_text");
    expect_str(module_name, "module_name");
    // Takes one name per direction keyword, skipping an optional net type and a numeric range:
    // "output reg [7:0] data" gives "data". The same text also counts once for reg_re and adds
    // "w7" through width_re, since each pattern scans the whole text on its own.
    static const Regex port_re(R"((?:input|output)\s+(?:wire\s+|logic\s+|reg\s+)?(?:\[[\d:]+\]\s+)?(\w+))");
    static const Regex reg_re(R"(\breg\s+)");
    static const Regex always_re(R"(\balways\s)");
    static const Regex width_re(R"(\[(\d+):0\])");
    std::string text = utf8(rtl_text);
    py::list ports, widths;
    for (const auto& mt : port_re.finditer(text)) ports.append(to_text(mt.group(1)));
    size_t regs = reg_re.finditer(text).size();
    size_t always = always_re.finditer(text).size();
    for (const auto& mt : width_re.finditer(text)) widths.append(to_text("w" + mt.group(1)));
    py::object low = module_name.attr("lower")();
    // Order decides when several keywords occur: "counter_fifo" is classed as fifo because that
    // row comes first. The name is lowercased beforehand, and "reno" is filed under cca.
    static const std::pair<const char*, const char*> table[] = {{"fifo", "fifo"}, {"counter", "counter"},
                                                                {"alu", "alu"},   {"arbiter", "arbiter"},
                                                                {"cca", "cca"},   {"reno", "cca"}};
    const char* cls = "unknown";
    for (const auto& [kw, c] : table) {
        if (pyx::contains(low, kw)) {
            cls = c;
            break;
        }
    }
    // Needs the record type that register_similarity stores in types().
    return types().signature.get()(py::tuple(ports), py::str(cls), py::int_(regs), py::int_(always), py::tuple(widths));
}

void save_signature(py::handle block_path, py::handle sig) {
    expect_str(block_path, "block_path");
    std::string dir = path_text(own("_memory_dir")(block_path));
    py::dict doc;
    // Tuples are written as JSON arrays and turned back by as_tuple on reading. These keys must
    // match the ones find_similar_blocks asks for, since a renamed key would silently fall back to
    // its default.
    doc["port_names"] = py::list(sig.attr("port_names"));
    doc["module_class"] = sig.attr("module_class");
    doc["register_count"] = sig.attr("register_count");
    doc["always_block_count"] = sig.attr("always_block_count");
    doc["width_tokens"] = py::list(sig.attr("width_tokens"));
    // With the Object kind, store_write sets aside an existing file that is not a JSON object
    // before replacing it.
    store_write(dir, "structural_signature.json", json_file_text(doc), FileKind::Object);
}

}  // namespace

void register_similarity(py::module_& m) {
    py::object sig = make_record_type(m, "StructuralSignature",
                                      {field("port_names"), field("module_class"), field("register_count"),
                                       field("always_block_count"), field("width_tokens")});
    // Must be set before extract_signature is called, as that builds its result through this type.
    types().signature.set(sig);
    add_method(sig, "tokens", [](py::object self) {
        return tokens_of(self.attr("port_names"), self.attr("module_class"), self.attr("register_count"),
                         self.attr("always_block_count"), self.attr("width_tokens"));
    });

    // Being static, the signatures outlive this function and the lambdas can use them without
    // capturing.
    static Signature extract_sig("extract_signature", {arg("rtl_text"), arg("module_name", py::str(""))});
    m.def("extract_signature", [](py::args a, py::kwargs k) {
        Bound b(extract_sig, a, k);
        return extract_signature(b["rtl_text"], b["module_name"]);
    });
    static Signature save_sig("save_signature", {arg("block_path"), arg("sig")});
    m.def("save_signature", [](py::args a, py::kwargs k) {
        Bound b(save_sig, a, k);
        save_signature(b["block_path"], b["sig"]);
    });
    static Signature tf_sig("_term_freq", {arg("tokens")});
    m.def("_term_freq", [](py::args a, py::kwargs k) {
        Bound b(tf_sig, a, k);
        // Guards the unchecked list macros in term_freq, which would misread any other type.
        expect_list(b["tokens"], "tokens");
        return term_freq(b["tokens"]);
    });
    static Signature cos_sig("_cosine_similarity", {arg("a"), arg("b")});
    m.def("_cosine_similarity", [](py::args a, py::kwargs k) {
        Bound b(cos_sig, a, k);
        // cosine walks both arguments with raw dict calls, so other mappings are turned away here.
        expect_dict(b["a"], "a");
        expect_dict(b["b"], "b");
        return cosine(b["a"], b["b"]);
    });
    static Signature find_sig("find_similar_blocks", {arg("query_sig"), arg("exclude_hash", py::str("")),
                                                      arg("top_k", py::int_(3)),
                                                      arg("min_similarity", py::float_(0.3))});
    m.def("find_similar_blocks", [](py::args a, py::kwargs k) {
        Bound b(find_sig, a, k);
        return find_similar_blocks(b["query_sig"], b["exclude_hash"], b["top_k"], b["min_similarity"]);
    });
    static Signature hints_sig("format_similarity_hints", {arg("query_sig"), arg("exclude_hash", py::str(""))});
    m.def("format_similarity_hints", [](py::args a, py::kwargs k) {
        Bound b(hints_sig, a, k);
        return format_similarity_hints(b["query_sig"], b["exclude_hash"]);
    });
}

}  // namespace orvane::lesson
