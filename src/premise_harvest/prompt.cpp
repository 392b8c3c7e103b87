// The model-facing half of mining: the fixed system prompt, the user prompt
// built from the gold text, and the reading of the model's fenced JSON reply.
#include "args.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "premise.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace orvane::premise {

using namespace orvane::pyx;

// Gives the model its instructions and turns its answer into (id, expression) pairs that the proof
// step can inject. One path goes out: build_user_prompt checks its arguments, sanitises the names,
// lists earlier failures through prior_section and appends the start of the RTL. The other comes
// back: parse_assertions finds the fenced block, decodes the JSON and keeps the entries whose id
// passes valid_assertion_id. The two ends are tied by text alone, so a change to the fence, the
// "assertions" key or the id rule in this prompt needs the matching change in the patterns and the
// parser.
const std::string_view kSystemPrompt = R"PROMPT(You propose structural SystemVerilog assertions describing
operating-mode invariants for the given RTL module. These assertions encode
properties that hold during normal use (not under adversarial inputs), and
will be used downstream as `assume property` constraints in equivalence
checking.

You may assume any assertions ALREADY PRESENT in the design hold (the
customer's authored `assert property` statements + signature.json declared
properties are treated as TRUE without re-proving them). Propose ONLY NEW
invariants you believe hold but the customer has not yet stated. This is
NOT a bug-finding mode — refuted proposals mean YOU got the invariant
wrong, not that the customer's code has a bug.

Format response as a JSON object inside a fenced code block:

```json
{
  "assertions": [
    {
      "id": "stable_kebab_case_id",
      "sva": "<expr>"
    }
  ]
}
```

Rules:
- Each `id` must match ^[a-z][a-z0-9_]*$ (stable kebab-case identifier).
- Each `sva` must be a BARE EXPRESSION (not wrapped in assert property).
  Example: `fifo_count <= FIFO_DEPTH` NOT `assert property (@(posedge clk) ...)`.
  The tool wraps the expression in the correct assertion form automatically.
- Assertions should describe HOW THE DESIGN BEHAVES UNDER NORMAL USE,
  not architectural goals (e.g. "fifo_full_x is high only when the FIFO
  is full" not "throughput is at least N MHz").
- Propose only NEW invariants — do not restate existing assertions.
- Avoid redundant assertions (one per invariant class).
- PRIORITIZE assertions that ENABLE OPTIMIZATION:
  * Range bounds (e.g. "count <= DEPTH") — enables width narrowing
  * Mutual exclusion (e.g. "at most one of {a,b,c} is high") —
    enables parallel-OR replacement
  * Dead-state invariants (e.g. "state != 3'b111") — enables
    dead-branch elimination
  * Signal-value bounds (e.g. "shift_amt < 32") — enables
    barrel-shifter narrowing
  These are the assertions that unlock area reduction downstream.
- Output exactly the JSON shape above; no extra prose.

If you cannot propose any assertion (e.g. the design is too small),
return `{"assertions": []}`.
)PROMPT";

namespace {

// The body must start on the line after the opening fence and end at the first line feed followed
// by three backquotes. "```json\n{}\n```" yields "{}", while a fence with other text after "json"
// on its line does not match. The host's re module compiles this same text in register_prompt, so
// it has to be valid in both dialects.
constexpr const char* kFencedPattern = "```(?:json)?\n(.*?)\n```";
constexpr const char* kIdPattern = "^[a-z][a-z0-9_]*$";
constexpr size_t kRtlExcerptChars = 8000;

// Compiled on the first call and kept for the life of the process, so the returned reference stays
// valid.
const Regex& fenced_re() {
    static const Regex re(kFencedPattern, Regex::DOTALL);
    return re;
}

// The id pattern without its end anchor, matched whole: "$" would also
// accept a final line feed. The parser's ids are stripped, so for them the
// two agree.
const Regex& id_re() {
    static const Regex re("[a-z][a-z0-9_]*");
    return re;
}

// Text of a value as the prompt shows it: text as it is (the text of a
// text-valued enumeration member too), anything else through str().
std::string text_of(py::handle v) {
    // str() on a member of a text enumeration would give "AssumptionStatus.REFUTED"; reading the
    // underlying text gives "REFUTED", the form the model should see.
    if (PyUnicode_Check(v.ptr())) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
        // Text holding lone surrogates has no UTF-8 form; Python has already set the error, which
        // is passed on as it is.
        if (!s) throw py::error_already_set();
        return std::string(s, static_cast<size_t>(n));
    }
    return py::str(v);
}

// One sanitised prompt value: text, or None shown as "None".
std::string sanitized(const py::object& sanitize, py::handle value, const char* context) {
    py::object r = sanitize(value, py::arg("context") = context);
    if (r.is_none()) return "None";
    // Any other type is refused rather than converted, so an object's repr cannot slip into the
    // prompt.
    if (!PyUnicode_Check(r.ptr()))
        throw py::type_error(std::string("sanitize_for_prompt returned ") + type_name(r) + " for " + context +
                             " (expected str)");
    return text_of(r);
}

// Expects None or a list that the caller has already checked, because the borrow in the loop does
// no checking of its own. The header starts with a line feed, which leaves a blank line after the
// paragraph before it.
std::string prior_section(py::handle prior) {
    if (prior.is_none() || py::len(prior) == 0) return "";
    std::vector<std::string> lines = {"\nPRIOR ATTEMPTS THAT FAILED (do not propose these again):"};
    py::str refuted("REFUTED"), parse_error("PARSE_ERROR");
    for (auto rec : py::reinterpret_borrow<py::list>(prior)) {
        py::object status = rec.attr("status");
        // Python equality lets a record's status be plain text or a text enumeration member. Other
        // outcomes, such as INCONCLUSIVE, are left out, so the model may propose those again.
        if (!status.equal(refuted) && !status.equal(parse_error)) continue;
        py::object id = rec.attr("assertion_id");
        py::object summary = rec.attr("counterexample_summary");
        // A missing or empty summary still yields a full line, for example "- id=fifo_bound:
        // REFUTED (no detail)".
        std::string detail = truthy(summary) ? text_of(summary) : "no detail";
        lines.push_back("- id=" + text_of(id) + ": " + text_of(status) + " (" + detail + ")");
    }
    return join(lines, "\n");
}

py::object build_user_prompt(py::args args, py::kwargs kwargs) {
    static Signature sig("_build_user_prompt",
                         {kwonly("rtl_text"), kwonly("target_module"), kwonly("clock_port"), kwonly("reset_port"),
                          kwonly("reset_active_low"), kwonly("max_assertions"), kwonly("prior_attempts", py::none())});
    Bound b(sig, args, kwargs);
    expect_str(b["rtl_text"], "rtl_text");
    expect_str(b["target_module"], "target_module");
    expect_str(b["clock_port"], "clock_port");
    expect_str(b["reset_port"], "reset_port");
    py::int_ max_assertions = to_int(b["max_assertions"], "max_assertions");
    expect_list(b["prior_attempts"], "prior_attempts", /*allow_none=*/true);
    const bool active_low = truthy(b["reset_active_low"]);

    py::object sanitize = from_import("orvane.security.prompt_sanitize", "sanitize_for_prompt");
    const std::string target = sanitized(sanitize, b["target_module"], "target_module");
    const std::string clock = sanitized(sanitize, b["clock_port"], "clock_port");
    const std::string reset = sanitized(sanitize, b["reset_port"], "reset_port");

    const std::string polarity = active_low ? "low" : "high";
    // The guard is true while reset is asserted, so an active-low port is negated: rst_n gives
    // "disable iff (!rst_n)", while an active-high rst gives "disable iff (rst)".
    const std::string reset_phrase = active_low ? "disable iff (!" + reset + ")" : "disable iff (" + reset + ")";
    const std::string prior = prior_section(b["prior_attempts"]);
    // Longer RTL loses its tail, so the model may see a module that stops in the middle of a
    // statement.
    const std::string excerpt = cp_prefix(text_of(b["rtl_text"]), kRtlExcerptChars);

    std::string out;
    out.reserve(excerpt.size() + prior.size() + 512);
    out += "Target module: " + target;
    out += "\nClock port: " + clock;
    out += "\nReset port: " + reset;
    out += " (active-" + polarity + ")\nUse " + reset_phrase;
    // The limit is only a request to the model: parse_assertions does not cut a longer list down
    // to it.
    out += " on every assertion.\nPropose UP TO " + std::string(py::str(max_assertions));
    out += " assertions covering operating-mode\ninvariants. Quality over quantity.\n";
    out += prior;
    out += "\n\n--- RTL source ---\n";
    out += excerpt;
    out += "\n--- end RTL ---";
    return py::str(out);
}

// Returns a list of (id, sva) tuples in the order of the reply. A reply with no fence, broken JSON
// or an "assertions" value that is not a list gives an empty list; a bad entry is dropped without
// losing its neighbours. Repeated ids are kept.
py::object parse_assertions(py::args args, py::kwargs kwargs) {
    static Signature sig("_parse_assertions_from_llm", {arg("text")});
    Bound b(sig, args, kwargs);
    expect_str(b["text"], "text");
    py::list out;
    // Surrogate-escaped text travels through the pattern as its stand-in
    // code points and comes back whole.
    const Utf8Text text = utf8_of(b["text"]);
    auto m = fenced_re().search(text.bytes);
    if (!m) return out;

    py::object data;
    try {
        data = import("json").attr("loads")(str_of_utf8(m->view(1), text.surrogates).attr("strip")());
    } catch (py::error_already_set& e) {
        // Only malformed JSON counts as an empty answer; other failures, such as a RecursionError
        // from deep nesting, go on to the caller.
        if (e.matches(host_attr("json", "JSONDecodeError"))) return out;
        throw;
    }
    // A JSON value that is not an object has no get(): the host's
    // AttributeError reaches the caller.
    py::object items = data.attr("get")("assertions", py::list());
    if (!PyList_Check(items.ptr())) return out;
    for (auto item : py::reinterpret_borrow<py::list>(items)) {
        if (!PyDict_Check(item.ptr())) continue;
        // Conversion comes before the checks, so a numeric id does not raise: 7 becomes "7" and is
        // then dropped, since an id must start with a letter.
        py::str id = py::str(dict_get(item, "id", py::str(""))).attr("strip")();
        py::str sva = py::str(dict_get(item, "sva", py::str(""))).attr("strip")();
        if (py::len(id) == 0 || py::len(sva) == 0 || !valid_assertion_id(utf8_of(id).bytes)) continue;
        out.append(py::make_tuple(id, sva));
    }
    return out;
}

}  // namespace

// The whole text must match, so "fifo_ok" passes while "fifo-ok" and "Fifo" fail. The proof step
// applies this same rule before it builds a directory name and a label from the id.
bool valid_assertion_id(std::string_view id) { return id_re().fullmatch(id).has_value(); }

void register_prompt(py::module_& m) {
    py::object re = py::module_::import("re");
    m.attr("_FENCED_JSON_RE") = re.attr("compile")(kFencedPattern, re.attr("DOTALL"));
    m.attr("_SVA_ID_RE") = re.attr("compile")(kIdPattern);
    m.def("_parse_assertions_from_llm", &parse_assertions);
    m.attr("_SYSTEM_PROMPT") = py::str(kSystemPrompt.data(), kSystemPrompt.size());
    m.def("_build_user_prompt", &build_user_prompt);
}

}  // namespace orvane::premise
