// The Lean submission linter: comments are removed the way Lean reads them,
// then every banned construct reports the first line it stands on, and the
// sorry placeholders are counted.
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

// The banned constructs, in the order they are reported.
const char* const kBannedRows[][2] = {
    {"@\\[init\\b", "@[init] runs arbitrary IO during Lean compilation"},
    {"\\bIO\\s*\\.\\s*FS\\b", "IO.FS allows filesystem access"},
    {"\\bIO\\s*\\.\\s*Process\\b", "IO.Process allows spawning processes"},
    {"^\\s*import\\s+Lean\\b", "import Lean gives metaprogramming access"},
    {"^\\s*import\\s+Mathlib\\b", "import Mathlib is not available in the container"},
    {"\\baxiom\\b", "axiom bypasses proof obligation"},
    {"\\bconstant\\b", "constant bypasses proof obligation"},
    {"\\bopaque\\b", "opaque declaration bypasses proof obligation"},
    {"\\bunsafe\\b", "unsafe bypasses type safety"},
    {"^#exit\\b", "#exit stops type-checking"},
    {"@\\[implementedBy\\b", "@[implementedBy] bypasses termination checking"},
};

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

// The stripped text split at line feeds, as offsets.
struct Lines {
    std::string_view text;
    std::vector<size_t> starts;

    explicit Lines(std::string_view t) : text(t) {
        starts.push_back(0);
        for (size_t p = t.find('\n'); p != std::string_view::npos; p = t.find('\n', p + 1)) starts.push_back(p + 1);
    }
    size_t count() const { return starts.size(); }
    size_t end(size_t k) const { return k + 1 < starts.size() ? starts[k + 1] - 1 : text.size(); }
    std::string_view line(size_t k) const { return text.substr(starts[k], end(k) - starts[k]); }
    size_t of(size_t pos) const {
        return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
    }
};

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

// True when a match in the whole text that stays inside one line is also a
// match of that line on its own: no assertion in the pattern can see past a
// line's ends. (Anchors ^ and $ are searched in multi-line mode, and a line
// feed is no word character, so \b agrees.)
bool line_local(const std::string& p) {
    for (const char* t : {"\\A", "\\Z", "\\z", "\\G", "\\K", "(?=", "(?!", "(?<=", "(?<!", "(*"})
        if (p.find(t) != std::string::npos) return false;
    return true;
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
        } else if (line_local(text)) {
            r.text_re = cached_regex(text, Regex::MULTILINE);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

long first_line_each(const Regex& re, const Lines& lines, size_t from) {
    for (size_t k = from; k < lines.count(); ++k)
        if (re.search(lines.line(k))) return static_cast<long>(k);
    return -1;
}

// The first line the row's pattern matches. A line-local pattern is searched
// in the whole text at once: the leftmost match lies on the first matching
// line, unless it runs across a line feed (\s can), in which case that line is
// searched on its own and the search goes on from the next line.
long first_line(const Row& row, const Lines& lines) {
    if (!row.text_re) return first_line_each(*row.line_re, lines, 0);
    size_t pos = 0;
    for (;;) {
        auto m = row.text_re->search(lines.text, pos);
        if (!m) return -1;
        size_t k = lines.of(m->start());
        if (m->end() <= lines.end(k) || row.line_re->search(lines.line(k))) return static_cast<long>(k);
        if (k + 1 >= lines.count()) return -1;
        pos = lines.starts[k + 1];
    }
}

py::object line_text(std::string_view line, bool surrogates) {
    return head(to_str(line, surrogates).attr("strip")(), kTextChars);
}

py::dict lint_source(py::handle source) {
    Source src = source_bytes(source);
    std::vector<Row> rows = read_rows();
    static const Regex sorry_re("\\bsorry\\b");

    std::string stripped, scan;
    size_t sorry_count = 0;
    std::unique_ptr<Lines> lines;
    {
        py::gil_scoped_release nogil;
        stripped = strip_lean_comments(src.bytes, false);
        if (src.surrogates) scan = surrogates_replaced(stripped);
        std::string_view view = src.surrogates ? std::string_view(scan) : std::string_view(stripped);
        lines = std::make_unique<Lines>(view);
        for (Row& r : rows)
            if (r.line_re) r.line = first_line(r, *lines);
        sorry_count = sorry_re.finditer(view).size();
    }

    // Rows the host's own engine must search, one line at a time.
    py::list host_lines;
    bool have_host_lines = false;
    for (Row& r : rows) {
        if (r.line_re) continue;
        if (!have_host_lines) {
            host_lines = to_str(stripped, src.surrogates).attr("split")("\n");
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
        size_t k = static_cast<size_t>(r.line);
        std::string_view line(stripped.data() + lines->starts[k], lines->end(k) - lines->starts[k]);
        py::dict v;
        v["pattern"] = r.pattern;
        v["message"] = r.message;
        v["line"] = py::int_(r.line + 1);
        v["text"] = line_text(line, src.surrogates);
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
    for (const auto& row : kBannedRows) table.append(py::make_tuple(py::str(row[0]), py::str(row[1])));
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
