// The cited-theorem gate: every cited theorem file of the library checkout
// must exist, leave no proof open and hold no banned construct (an axiom, a
// construct that trusts compiled code or runs code while the file is checked,
// reaches outside, or gives the statement's symbols another meaning; the
// Lean linter's table without its import rules), and the checkout's commit
// is recorded.
//
// A line leaves a proof open when, outside comments, it holds the word sorry
// (or admit, or sorryAx, which are the same hole), wherever it stands on the
// line: "exact (sorry)", "sorry,", "\tsorry" and "sorry -- later" all count.
// Comments are read as Lean reads them (nested block comments, and comment
// markers inside string literals open nothing); words in string literals
// count, so a doubtful line errs towards "failed".
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "files.hpp"
#include "host.hpp"
#include "lean_source.hpp"
#include "regex.hpp"
#include "text.hpp"
#include "theorem_audit.hpp"

namespace orvane::audit {

using namespace orvane::pyx;

namespace {

const char* const kCitedRows[][2] = {
    {"BMCCompleteness", "Veltris/Hardware/BMCCompleteness.lean"},
    {"CEGARSoundness", "Veltris/Hardware/CEGARSoundness.lean"},
    {"BurchDillRefinement", "Veltris/Hardware/BurchDillRefinement.lean"},
    {"BurchDillUF", "Veltris/Hardware/BurchDillUF.lean"},
    {"IC3PDRSoundness", "Veltris/Hardware/IC3PDRSoundness.lean"},
    {"ABCSynthesisSoundness", "Veltris/Hardware/ABCSynthesisSoundness.lean"},
    {"Interpolation", "Veltris/Hardware/Interpolation.lean"},
    {"KInduction", "Veltris/Hardware/KInduction.lean"},
};

const char* const kDash = " \u2014 ";

size_t line_end(std::string_view s, size_t pos) {
    while (pos < s.size() && !line_break_len(s, pos)) ++pos;
    return pos;
}

// Lines of a Lean text that leave a proof open; each line counts once.
size_t open_proof_lines(std::string_view text) {
    static const Regex hole(kLeanHolePattern);
    std::string code = strip_lean_comments(text, true);
    size_t lines = 0, counted_to = 0;
    bool any = false;
    for (const Match& m : hole.finditer(code)) {
        if (any && m.start() < counted_to) continue;
        ++lines;
        any = true;
        counted_to = line_end(code, m.start());
    }
    return lines;
}

// What one cited file holds: its lines that leave a proof open, and the
// messages of its banned constructs (filled only when asked for).
struct Findings {
    size_t open_lines = 0;
    std::vector<std::string> banned;
};

Findings read_cited(py::handle path, bool constructs) {
    py::str text = read_text(fspath(path), "replace");
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    if (!p) throw py::error_already_set();
    std::string_view view(p, static_cast<size_t>(n));
    py::gil_scoped_release nogil;
    Findings f;
    f.open_lines = open_proof_lines(view);
    if (constructs) f.banned = banned_lean_constructs(view);
    return f;
}

size_t count_sorry(py::handle path) { return read_cited(path, false).open_lines; }

py::object commit_of(const std::string& checkout, const std::string& cache) {
    RunResult r = run_git({"-C", checkout, "rev-parse", "HEAD"}, cache, module_seconds("_COMMIT_TIMEOUT_SEC"));
    if (r.spawn_errno || r.timed_out || r.exit_code != 0) return py::none();
    return head(decode_text(r.out, "strict").attr("strip")(), 12);
}

py::dict check_cited_theorems(py::handle log_fn) {
    auto log = [&](py::handle msg) {
        expect_str(msg, "msg");
        if (truthy(log_fn)) log_fn(msg);
    };
    log(py::str("  Lean gate: checking cited soundness theorems..."));
    py::object checkout = clone_or_cache();
    py::dict result;
    if (checkout.is_none()) {
        log(py::str("  Lean gate: veltris-hardware unavailable, skipping"));
        result["lean_verified"] = py::bool_(false);
        result["lean_check"] = py::str("unavailable");
        result["lean_details"] = py::dict();
        result["lean_commit"] = py::none();
        return result;
    }
    const std::string checkout_text = fspath(checkout);
    py::object cache = host_attr("pathlib", "Path")(late(kModule, "_CACHE_DIR"));
    py::object commit = commit_of(checkout_text, fspath(cache));

    py::dict details;
    bool all_clean = true;
    py::list rows = host_attr("builtins", "sorted")(late(kModule, "CITED_THEOREMS").attr("items")());
    for (py::handle row : rows) {
        auto [name, rel] = unpack_pair(row);
        py::object path = checkout.attr("__truediv__")(rel);
        py::dict entry;
        if (!is_regular_file(fspath(path))) {
            entry["status"] = py::str("missing");
            entry["sorry"] = py::int_(0);
            details[name] = entry;
            log(py::str("  Lean gate: ") + name + py::str(std::string(kDash) + "FILE NOT FOUND"));
            all_clean = false;
            continue;
        }
        Findings found = read_cited(path, true);
        const size_t count = found.open_lines;
        entry["status"] = py::str(count > 0 ? "sorry" : found.banned.empty() ? "clean" : "banned");
        entry["sorry"] = py::int_(count);
        if (count > 0)
            log(py::str("  Lean gate: ") + name +
                py::str(std::string(kDash) + std::to_string(count) + " sorry (STALE)"));
        if (!found.banned.empty()) {
            py::list banned;
            for (const std::string& message : found.banned) banned.append(py::str(message));
            entry["banned"] = banned;
            log(py::str("  Lean gate: ") + name + py::str(std::string(kDash) + "BANNED: " + join(found.banned, "; ")));
        }
        if (count > 0 || !found.banned.empty()) all_clean = false;
        details[name] = entry;
    }
    const char* status = all_clean ? "passed" : "failed";
    py::object shown = truthy(commit) ? py::str(commit) : py::str("unknown");
    log(py::str("  Lean gate: " + std::string(status) + " (" + std::to_string(py::len(details)) +
                " theorems, commit ") + shown + py::str(")"));
    result["lean_verified"] = py::bool_(all_clean);
    result["lean_check"] = py::str(status);
    result["lean_details"] = details;
    result["lean_commit"] = commit;
    return result;
}

}  // namespace

void register_sorry_gate(py::module_& m) {
    py::dict cited;
    for (const auto& row : kCitedRows) cited[row[0]] = py::str(row[1]);
    m.attr("CITED_THEOREMS") = cited;
    m.attr("_COMMIT_TIMEOUT_SEC") = py::int_(5);

    // The gate's line patterns, for callers that read them: a line naming
    // the word, and lines that mention it without being a hole (after a line
    // comment; names such as sorry_count). The count does not lean on them:
    // it reads comments as Lean does, so a hole on a line they would skip
    // ("def has_sorry := sorry") still counts.
    py::object compile = import("re").attr("compile");
    m.attr("SORRY_RE") = compile("\\bsorry\\b");
    py::list skip;
    skip.append(compile("--.*sorry"));
    skip.append(compile("sorry_count|has_sorry|check_sorry"));
    m.attr("SKIP_RE") = skip;

    static const Signature count_sig("_count_sorry", {arg("path")});
    m.def("_count_sorry", [](py::args a, py::kwargs k) {
        Bound b(count_sig, a, k);
        return count_sorry(b["path"]);
    }, "Number of lines of a Lean file that leave a proof open.");

    static const Signature sig("check_cited_theorems", {arg("log_fn", py::none())});
    m.def("check_cited_theorems", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return check_cited_theorems(b["log_fn"]);
    }, "Check that every cited theorem file of the library leaves no proof open and holds no banned construct: "
       "{lean_verified, lean_check, lean_details, lean_commit}.");
}

}  // namespace orvane::audit
