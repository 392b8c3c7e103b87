// The Lean submission linter: the source is read the way Lean reads it
// (comments removed, literals blanked, attribute and namespace lists spelled
// out; see read_lean_source), then every banned construct reports the first
// line it stands on, and the placeholders that leave a proof open (sorry,
// admit, sorryAx) are counted.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "args.hpp"
#include "host.hpp"
#include "lean_source.hpp"
#include "regex.hpp"
#include "vet_core.hpp"

namespace orvane::vet {

using namespace orvane::pyx;

namespace {

constexpr size_t kTextChars = 100;

// A source text as UTF-8. A host text may hold lone surrogates, which UTF-8
// cannot carry: they travel as their "surrogatepass" bytes, and the regex
// engine sees each as U+FFFD instead (the same length, and like a surrogate
// neither a word character nor whitespace).
struct Source {
    std::string bytes;
    bool surrogates = false;
};

Source source_bytes(py::handle s) {
    Source out;
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) {
        out.bytes.assign(p, static_cast<size_t>(n));
        return out;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    PyErr_Clear();
    PyObject* b = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass");
    if (!b) throw py::error_already_set();
    py::object keep = py::reinterpret_steal<py::object>(b);
    out.bytes.assign(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
    out.surrogates = true;
    return out;
}

std::string surrogates_replaced(std::string s) {
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) == 0xED && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0) {
            s[i] = '\xEF';
            s[i + 1] = '\xBF';
            s[i + 2] = '\xBD';
            i += 2;
        }
    }
    return s;
}

py::str to_str(std::string_view bytes, bool surrogates) {
    PyObject* r = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                       surrogates ? "surrogatepass" : "strict");
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(r);
}

// Compiled patterns by text and flags, kept for the life of the process (the
// table is read again at every call, so a row the host adds is compiled once
// when first seen). A pattern the engine cannot compile is remembered as null.
// Touched only with the GIL held.
const Regex* cached_regex(const std::string& pattern, int flags) {
    static auto* cache = new std::map<std::pair<std::string, int>, std::unique_ptr<Regex>>();
    auto key = std::make_pair(pattern, flags);
    auto it = cache->find(key);
    if (it != cache->end()) return it->second.get();
    std::unique_ptr<Regex> re;
    try {
        re = std::make_unique<Regex>(pattern, flags);
    } catch (const RegexError&) {
    }
    const Regex* raw = re.get();
    cache->emplace(std::move(key), std::move(re));
    return raw;
}

struct Row {
    py::object pattern, message;
    const Regex* line_re = nullptr;  // searched in one line at a time
    const Regex* text_re = nullptr;  // searched in the whole text (multi-line), when line-local
    py::object host_re;              // the host's compiled pattern, when ours cannot take it
    long line = -1;                  // 0-based first line that matches, -1 for none
};

std::vector<Row> read_rows() {
    std::vector<Row> rows;
    py::object table = late(kModule, "BANNED_LEAN_CONSTRUCTS");
    for (py::handle item : table) {
        auto [pattern, message] = unpack_pair(item);
        if (!PyUnicode_Check(pattern.ptr()))
            throw py::type_error("a BANNED_LEAN_CONSTRUCTS pattern must be str, not " + type_name(pattern));
        Row r;
        r.pattern = pattern;
        r.message = message;
        std::string text = py::str(pattern);
        bool anchored = !text.empty() && text[0] == '^';
        r.line_re = cached_regex(text, anchored ? Regex::MULTILINE : Regex::NONE);
        if (!r.line_re) {
            py::module_ re = import("re");
            r.host_re = re.attr("compile")(pattern, anchored ? re.attr("M") : py::int_(0));
        } else if (line_local_pattern(text)) {
            r.text_re = cached_regex(text, Regex::MULTILINE);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

py::object line_text(std::string_view line, bool surrogates) {
    return head(to_str(line, surrogates).attr("strip")(), kTextChars);
}

py::dict lint_source(py::handle source) {
    Source src = source_bytes(source);
    std::vector<Row> rows = read_rows();
    static const Regex hole_re(kLeanHolePattern);

    LeanText text;
    std::string scan;
    size_t sorry_count = 0;
    std::unique_ptr<TextLines> code_lines, stripped_lines;
    {
        py::gil_scoped_release nogil;
        text = read_lean_source(src.bytes);
        if (src.surrogates) scan = surrogates_replaced(text.code);
        std::string_view code = src.surrogates ? std::string_view(scan) : std::string_view(text.code);
        code_lines = std::make_unique<TextLines>(code);
        stripped_lines = std::make_unique<TextLines>(text.stripped);
        for (Row& r : rows)
            if (r.line_re) r.line = first_matching_line(*r.line_re, r.text_re, *code_lines);
        sorry_count = hole_re.finditer(code).size();
    }

    // Rows the host's own engine must search, one line at a time.
    py::list host_lines;
    bool have_host_lines = false;
    for (Row& r : rows) {
        if (r.line_re) continue;
        if (!have_host_lines) {
            host_lines = to_str(text.code, src.surrogates).attr("split")("\n");
            have_host_lines = true;
        }
        for (size_t k = 0; k < host_lines.size(); ++k) {
            if (!r.host_re.attr("search")(host_lines[k]).is_none()) {
                r.line = static_cast<long>(k);
                break;
            }
        }
    }

    py::list violations;
    for (const Row& r : rows) {
        if (r.line < 0) continue;
        py::dict v;
        v["pattern"] = r.pattern;
        v["message"] = r.message;
        v["line"] = py::int_(r.line + 1);
        v["text"] = line_text(stripped_lines->line(static_cast<size_t>(r.line)), src.surrogates);
        violations.append(v);
    }
    py::dict out;
    out["violations"] = violations;
    out["sorry_count"] = py::int_(sorry_count);
    out["clean"] = py::bool_(violations.empty());
    return out;
}

py::str strip_comments(py::handle source) {
    Source src = source_bytes(source);
    std::string stripped;
    {
        py::gil_scoped_release nogil;
        stripped = strip_lean_comments(src.bytes, false);
    }
    return to_str(stripped, src.surrogates);
}

py::dict lint_path(py::handle path) {
    py::object p = host_attr("pathlib", "Path")(path);
    if (!truthy(p.attr("exists")())) {
        py::dict missing;
        missing["error"] = py::str("File not found: ") + py::str(path);
        missing["clean"] = py::bool_(false);
        missing["violations"] = py::list();
        missing["sorry_count"] = py::int_(0);
        return missing;
    }
    py::str text = read_text(fspath(p), "strict");
    py::dict result = lint_source(text);
    result["file"] = py::str(p);
    return result;
}

}  // namespace

void register_lint(py::module_& m) {
    py::list table;
    for (const LeanRule& row : banned_lean_rules())
        table.append(py::make_tuple(py::str(row.pattern), py::str(row.message)));
    m.attr("BANNED_LEAN_CONSTRUCTS") = table;

    static const Signature strip_sig("_strip_comments", {arg("source")});
    m.def("_strip_comments", [](py::args a, py::kwargs k) {
        Bound b(strip_sig, a, k);
        expect_str(b["source"], "source");
        return strip_comments(b["source"]);
    }, "The source with its Lean comments removed.");

    static const Signature lint_sig("lint_lean", {arg("source")});
    m.def("lint_lean", [](py::args a, py::kwargs k) {
        Bound b(lint_sig, a, k);
        expect_str(b["source"], "source");
        return lint_source(b["source"]);
    }, "Banned constructs (first line of each) and the sorry count of a Lean source.");

    static const Signature file_sig("lint_file", {arg("path")});
    m.def("lint_file", [](py::args a, py::kwargs k) {
        Bound b(file_sig, a, k);
        return lint_path(b["path"]);
    }, "lint_lean of a Lean file, with its path; a mapping with an error for a missing file.");
}

}  // namespace orvane::vet
