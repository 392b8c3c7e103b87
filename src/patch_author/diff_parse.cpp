// The constraint block of diff mode, the hunk record and the two error types,
// the fenced diff in a model reply, and the parser of its hunks.
#include "host.hpp"
#include "patch_author.hpp"
#include "record.hpp"
#include "regex.hpp"
#include "text.hpp"
#include "args.hpp"

namespace orvane::patch {

using namespace orvane::pyx;

namespace {

// Given to the proposer by the host in diff mode; nothing here reads it.
const char* const kAddendum = R"TXT(
## DIFF MODE — CRITICAL CONSTRAINT

You are modifying an EXISTING module, not writing a new one from scratch.

Output a unified diff showing ONLY the lines you change:

```diff
--- gold
+++ gate
@@ -<start>,<count> +<start>,<count> @@
 <context line (unchanged)>
-<removed line from gold>
+<replacement line for gate>
 <context line (unchanged)>
```

Rules:
1. Everything NOT in your diff stays IDENTICAL to the gold source.
2. Do NOT touch lines unrelated to your optimization.
3. Do NOT rewrite data-path read logic (e.g. fifo_dout_y assignment,
   memory read expressions) unless your optimization specifically
   targets that path. Most area optimizations only affect control-path
   logic — full/empty detection, pointer arithmetic, guard conditions.
4. Include at least 2 lines of unchanged context around each hunk so
   the diff can be applied unambiguously.
5. The module declaration line and endmodule line must NOT appear in
   your diff — they stay identical to gold.
6. After your diff block, include the standard JSON proposals block
   with transformation_class, rationale, claimed_area_delta_pct.
   Set gate_sv to the literal string "DIFF_MODE" — the orchestrator
   applies your diff to produce the actual gate_sv.
)TXT";

// The hunk header; what follows its closing "@@" is ignored.
const char* const kHunkHeader = "^@@\\s+-(\\d+)(?:,(\\d+))?\\s+\\+(\\d+)(?:,(\\d+))?\\s+@@";

const char* const kNoHunks = "no hunks found in diff output \u2014 expected at least one @@ hunk header";

Kept g_parse_error, g_apply_error;  // DiffParseError, DiffApplyError
Kept g_hunk_type;                   // DiffHunk

// PCRE2 reads only valid UTF-8. A lone surrogate (three bytes ED A0..BF xx)
// is masked by U+FFFD, which is as long and, like the surrogate, is matched
// only by "." in the patterns of this module, so every offset stays true.
std::string_view regex_subject(std::string_view s, std::string& scratch) {
    if (valid_utf8(s)) return s;
    scratch.assign(s);
    for (size_t i = 0; i + 2 < scratch.size(); ++i) {
        auto b1 = static_cast<unsigned char>(scratch[i + 1]);
        if (static_cast<unsigned char>(scratch[i]) == 0xED && b1 >= 0xA0 && b1 <= 0xBF) {
            scratch.replace(i, 3, "\xEF\xBF\xBD");
            i += 2;
        }
    }
    return scratch;
}

py::object header_number(const Match& m, size_t group) {
    if (!m.matched(group)) return py::int_(1);
    // Any Unicode decimal digit counts, by its value: the host's int() reads them.
    PyObject* n = PyLong_FromUnicodeObject(to_text(m.view(group)).ptr(), 10);
    if (!n) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(n);
}

bool blank_line(std::string_view line) {
    std::string scratch;
    return host_strip(line, scratch).empty();
}

py::object extract_diff_from_response(py::handle response) {
    std::string text = text_arg(response, "response_text");
    static const Regex labelled("```diff\\s*\\n(.*?)```", Regex::DOTALL);
    static const Regex unlabelled("```\\s*\\n(---.*?)```", Regex::DOTALL);
    std::string scratch;
    std::string_view subject = regex_subject(text, scratch);
    for (const Regex* re : {&labelled, &unlabelled}) {
        if (auto m = re->search(subject))
            return to_text(std::string_view(text).substr(m->start(1), m->end(1) - m->start(1)));
    }
    return py::none();
}

py::list parse_unified_diff(py::handle diff) {
    std::string text = text_arg(diff, "diff_text");
    py::list out;
    for (const Hunk& h : parse_hunks(text)) {
        py::tuple lines(h.lines.size());
        for (size_t i = 0; i < h.lines.size(); ++i) lines[i] = to_text(h.lines[i]);
        out.append(g_hunk_type.get()(h.gold_start, h.gold_count, h.gate_start,
                                                                     h.gate_count, lines));
    }
    return out;
}

}  // namespace

py::handle diff_parse_error() { return g_parse_error.ptr(); }
py::handle diff_apply_error() { return g_apply_error.ptr(); }

void raise_error(py::handle type, const std::string& message) {
    PyErr_SetObject(type.ptr(), to_text(message).ptr());
    throw py::error_already_set();
}

std::string text_arg(py::handle v, const char* name) {
    if (!PyUnicode_Check(v.ptr())) raise_arg_type(name, "str", v);
    return utf8(v);
}

std::vector<Hunk> parse_hunks(std::string_view diff) {
    static const Regex header(kHunkHeader);
    std::vector<Hunk> hunks;
    Hunk current;
    bool open = false;
    auto flush = [&] {
        if (open && !current.lines.empty()) hunks.push_back(std::move(current));
        current = Hunk{};
        open = false;
    };
    for (std::string_view line : split_lines(diff, false)) {
        if (starts_with(line, "---") || starts_with(line, "+++")) continue;
        if (starts_with(line, "@@")) {
            std::string scratch;
            if (auto m = header.match(regex_subject(line, scratch))) {
                flush();
                current.gold_start = header_number(*m, 1);
                current.gold_count = header_number(*m, 2);
                current.gate_start = header_number(*m, 3);
                current.gate_count = header_number(*m, 4);
                open = true;
                continue;
            }
        }
        if (!open) continue;
        if (!line.empty() && (line[0] == ' ' || line[0] == '-' || line[0] == '+')) {
            current.lines.push_back(line);
        } else if (blank_line(line)) {
            current.lines.push_back(" ");
        }
        // Anything else (the "\ No newline at end of file" marker, commentary,
        // a malformed header) is dropped; the open hunk stays open.
    }
    flush();
    if (hunks.empty()) raise_error(g_parse_error.ptr(), kNoHunks);
    return hunks;
}

void register_diff_parse(py::module_& m) {
    m.attr("DIFF_MODE_SYSTEM_ADDENDUM") = to_text(kAddendum);
    // The header pattern in the host's own form, for callers that read it;
    // the parser matches the same pattern natively.
    m.attr("_HUNK_HEADER_RE") = py::module_::import("re").attr("compile")(kHunkHeader);
    const std::string prefix = std::string(kModule) + ".";
    // The two error types, subclasses of ValueError.
    auto error_type = [&](const char* name, const char* doc) {
        PyObject* t = PyErr_NewExceptionWithDoc((prefix + name).c_str(), doc, PyExc_ValueError, nullptr);
        if (!t) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(t);
    };
    m.attr("DiffParseError") =
        g_parse_error.set(error_type("DiffParseError", "Raised when the LLM's diff output can't be parsed."));
    m.attr("DiffApplyError") = g_apply_error.set(
        error_type("DiffApplyError", "Raised when a parsed diff can't be applied to the gold text."));
    py::object hunk = make_record_type(g_hunk_type, m, "DiffHunk",
                                       {field("gold_start"), field("gold_count"), field("gate_start"),
                                        field("gate_count"), field("lines")});
    hunk.attr("__doc__") = "One hunk from a parsed unified diff.";

    static Signature extract_sig("extract_diff_from_response", {arg("response_text")});
    m.def("extract_diff_from_response", [](py::args a, py::kwargs k) {
        Bound b(extract_sig, a, k);
        return extract_diff_from_response(b["response_text"]);
    });
    static Signature parse_sig("parse_unified_diff", {arg("diff_text")});
    m.def("parse_unified_diff", [](py::args a, py::kwargs k) {
        Bound b(parse_sig, a, k);
        return parse_unified_diff(b["diff_text"]);
    });
}

}  // namespace orvane::patch
