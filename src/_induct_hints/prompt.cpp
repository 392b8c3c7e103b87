// What the model is told and how its reply becomes a candidate: the fixed
// system prompt, the per-attempt user prompt with the rejected attempts, and
// the reply parser, which lets through only a labelled single expression.
#include "args.hpp"
#include "host.hpp"
#include "induct_hints.hpp"
#include "sv_expression.hpp"

namespace orvane::induct {

using namespace orvane::pyx;

namespace {

// 43 lines, each ending in a line break.
constexpr const char* kSystemPrompt = R"PROMPT(You are an expert in formal hardware verification, specifically Sequential
Equivalence Checking (SEC) via EBMC k-induction. Your task: when k-induction
reports INCONCLUSIVE on an equivalence property between two structurally similar
hardware designs (a "gold" reference and a "gate" implementation), propose a
candidate INDUCTIVE INVARIANT that, once added as `assume property` to the
miter, lets k-induction close.

K-induction starts from arbitrary post-reset states and shows: if the property
holds for k consecutive cycles, it also holds for cycle k+1. The naked output
equality (e.g. `gold.full == gate.full`) often is NOT inductive on its own —
k-induction can pick a state where the gold and gate state registers diverge
(e.g. gold.count = 2, gate.count = 3), and from there the next-cycle equality
fails. The bridge invariant ties the internal state registers together so
k-induction starts from synchronized states.

Your output MUST be a single fenced JSON block with these keys:

```json
{
  "label": "inv_<short_snake_case>",
  "sv_expression": "<a SystemVerilog expression that, when injected as `assume property (...)`, makes k-induction close on the target property>",
  "rationale": "<one short paragraph: why this invariant should hold + why it bridges the gap>"
}
```

Constraints:
* `label` must be a valid SV identifier: `^[a-z][a-z0-9_]*$`.
* `sv_expression` is a Boolean expression over the miter's signals. Use the
  hierarchical names `gold.<signal>` and `gate.<signal>` to refer to internal
  state registers of the two instances. Multiple sub-conditions can be joined
  with `&&`.
* The invariant should be the WEAKEST sufficient bridge — overly strong
  invariants are themselves harder to discharge.
* Do NOT include the `assume property` wrapper, just the expression.
* NO TAUTOLOGY HEDGING. Do NOT include sub-clauses that trivially evaluate
  to `1'b1` (e.g. `cond ? expr : 1'b1`, `expr || 1'b1`, `: 1'b1`). Tautology
  clauses don't constrain anything but make the invariant unreadable AND
  signal proposer-uncertainty about which constraints actually matter. If
  you're unsure whether a clause is needed, OMIT it — k-induction will tell
  you on re-attempt. A clean 4-clause bridge that fails is more useful to
  the customer reading the audit trail than a 12-clause hedged bridge that
  closes by accident. Clean expressions over hedged ones.
* Output ONLY the fenced JSON. No surrounding prose.
)PROMPT";

// The body is matched lazily, so it ends at the first line break followed by three backticks, and
// group 1 holds only what lies between the fences. The word json may be missing, but a closing
// fence on the same line as the JSON does not match.
constexpr const char* kFencedJson = "```(?:json)?\\s*\\n(.*?)\\n```";

// Characters of a prior attempt's trace shown to the model.
constexpr Py_ssize_t kTraceChars = 400;

py::str s(const char* text) { return py::str(text); }

// PyUnicode_Join takes only str items and raises TypeError on anything else, so callers convert or
// check each part first. It returns a new reference, which is why the result is stolen and not
// borrowed.
py::str joined(const py::list& parts, const char* sep = "") {
    PyObject* r = PyUnicode_Join(py::str(sep).ptr(), parts.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(r);
}

// Builds each section as its own string and joins them with blank lines. The order is property,
// gold source, gate source, earlier attempts if there are some, then the request. With no attempts
// that makes four sections; with two it makes eight, as the heading and the advice after the
// attempts count too.
py::str build_user_prompt(py::handle gold_sv, py::handle gate_v, py::handle target_property,
                          py::handle target_property_sv, py::handle prior_attempts) {
    py::list sections;
    {
        py::list p;
        p.append(s("Target INCONCLUSIVE property: `"));
        p.append(target_property);
        p.append(s("`\nProperty assertion text: "));
        p.append(target_property_sv);
        p.append(s("\n"));
        sections.append(joined(p));
    }
    {
        py::list p;
        p.append(s("Gold-side SV source:\n```systemverilog\n"));
        p.append(gold_sv);
        p.append(s("\n```"));
        sections.append(joined(p));
    }
    {
        py::list p;
        p.append(s("Gate-side Verilog source:\n```verilog\n"));
        p.append(gate_v);
        p.append(s("\n```"));
        sections.append(joined(p));
    }
    // None and an empty list both skip this block, so a first prompt carries neither the heading
    // nor the advice to change the invariant.
    if (truthy(prior_attempts)) {
        sections.append(s("Prior attempts (rejected):"));
        long n = 0;
        // Attempts are numbered from 1 in the order given, and each is read by attribute, so the
        // items must offer the fields of InductHintsAttempt.
        for (auto a : py::iter(prior_attempts)) {
            ++n;
            py::object expr = a.attr("candidate").attr("sv_expression");
            py::object outcome = a.attr("new_verdict_reason");
            py::object cex = a.attr("counter_example_text");
            // None and an empty trace both become the fixed phrase, so the Trace line is not left
            // blank for them.
            py::object trace = truthy(cex) ? cex : py::object(s("no counter-example trace"));
            py::list p;
            p.append(s("  Attempt "));
            p.append(py::str(py::int_(n)));
            p.append(s(": `"));
            // Unlike the four checked string arguments, the attempt's fields have unknown types,
            // so they go through str() before the join.
            p.append(py::str(expr));
            p.append(s("`\n    Outcome: "));
            p.append(py::str(outcome));
            p.append(s("\n    Trace: "));
            p.append(pyx::head(py::str(trace), kTraceChars));
            sections.append(joined(p));
        }
        sections.append(s("Strengthen or replace the invariant. The previous attempt(s) did not close k-induction; "
                          "either it was too weak, structurally wrong, or referred to non-existent signals."));
    }
    sections.append(s("Propose the next candidate inductive invariant in the JSON schema specified by the system "
                      "prompt. Output ONLY the fenced JSON block."));
    return joined(sections, "\n\n");
}

// The reply's candidate, or None. Only a JSON syntax error is absorbed; a
// JSON value of the wrong shape raises the host's AttributeError.
py::object parse_llm_response(py::handle text) {
    // The pattern is fetched by name from the module, where register_prompt stores it. search
    // takes the first fenced block wherever it stands, so prose around it is tolerated despite the
    // prompt's rule.
    py::object m = late(kModuleName, "_FENCED_JSON_RE").attr("search")(text);
    if (m.is_none()) return py::none();
    py::object body = m.attr("group")(1).attr("strip")();
    py::object obj;
    try {
        obj = import("json").attr("loads")(body);
    } catch (py::error_already_set& e) {
        if (e.matches(import("json").attr("JSONDecodeError"))) return py::none();
        throw;
    }
    // A missing key becomes an empty string and is turned away below, while a key holding null or
    // a number has no strip and raises AttributeError. A top-level list such as [1] fails the same
    // way on get.
    py::object label = obj.attr("get")("label", "").attr("strip")();
    py::object expr = obj.attr("get")("sv_expression", "").attr("strip")();
    py::object rationale = obj.attr("get")("rationale", "").attr("strip")();
    // Tested after stripping, so a value of blanks alone counts as missing. An empty rationale is
    // accepted.
    if (!truthy(label) || !truthy(expr)) return py::none();
    // The label later becomes part of a file name in _verify_with_assume, which raises on a bad
    // one; here the reply merely yields no candidate.
    if (!is_label(label)) return py::none();
    // The expression goes into the miter as it stands: only one expression
    // that cannot reach outside its parentheses is taken.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(expr.ptr(), &size);
    if (!utf8) {  // lone surrogates: no text a tool could read
        // The pending Python error must be cleared, because returning a value with an error still
        // set makes the interpreter raise SystemError.
        PyErr_Clear();
        return py::none();
    }
    // The length is passed explicitly so that a NUL character, which a JSON escape can produce,
    // does not end the checked text early.
    if (expression_fault(std::string_view(utf8, static_cast<size_t>(size)))) return py::none();
    // The record takes the expression before the label, the reverse of the JSON's order; both are
    // strings, so a swap would go unnoticed here. The last field stays None until
    // _stamp_proves_obligation finds a theorem.
    return candidate_type()(expr, label, rationale, py::none());
}

}  // namespace

void register_prompt(py::module_& m) {
    m.attr("_SYSTEM_PROMPT") = py::str(kSystemPrompt);
    py::module_ re = import("re");
    // DOTALL lets the dot cross line breaks. Without it a JSON object spread over several lines
    // would not match, and the reply would count as having no candidate.
    m.attr("_FENCED_JSON_RE") = re.attr("compile")(kFencedJson, re.attr("DOTALL"));
    m.def("_parse_llm_response", [](py::args a, py::kwargs k) {
        static Signature sig("_parse_llm_response", {arg("text")});
        Bound b(sig, a, k);
        expect_str(b["text"], "text");
        return parse_llm_response(b["text"]);
    });
    m.def("_build_user_prompt", [](py::args a, py::kwargs k) {
        static Signature sig("_build_user_prompt", {kwonly("gold_sv"), kwonly("gate_v"), kwonly("target_property"),
                                                    kwonly("target_property_sv"), kwonly("prior_attempts")});
        Bound b(sig, a, k);
        // Checked here so that a wrong type is reported under its argument's name and not as a
        // failed join. prior_attempts is left out since None is allowed.
        for (const char* name : {"gold_sv", "gate_v", "target_property", "target_property_sv"}) expect_str(b[name], name);
        return build_user_prompt(b["gold_sv"], b["gate_v"], b["target_property"], b["target_property_sv"],
                                 b["prior_attempts"]);
    });
}

}  // namespace orvane::induct
