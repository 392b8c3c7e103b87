// The propose-inject-verify loop: one model call per attempt, the reply
// parsed into a candidate, the candidate re-checked under assumption, every
// re-checked attempt reported, until the target closes, is refuted, the model
// fails or the attempts run out.
#include <climits>

#include "args.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "induct_hints.hpp"

namespace orvane::induct {

using namespace orvane::pyx;

namespace {

// Characters of an unparsable reply kept in its attempt record.
constexpr Py_ssize_t kReplyHeadChars = 600;

// The one place where the loop builds its result, so each exit carries the attempts made so far.
// No run id is set here: generate_invariant copies these fields into a second result that has it.
py::object finish(py::handle target_property, bool closed, py::handle chosen, py::handle attempts,
                  const py::str& halt_reason) {
    return result_type()(py::arg("closed") = closed, py::arg("target_property") = target_property,
                         py::arg("chosen") = chosen, py::arg("attempts") = attempts,
                         py::arg("halt_reason") = halt_reason);
}

// Every entry's verdict an engine run failure or time-out (and at least one).
bool all_engine_failures(const py::list& attempts) {
    // With a budget of zero there are no attempts, and the run then ends as "max_attempts" and not
    // as an engine failure.
    if (attempts.empty()) return false;
    // startswith accepts a tuple and matches either prefix. One entry of another kind is enough
    // for false: two time-outs and one "parse_failure" still end as "max_attempts".
    py::tuple prefixes = py::make_tuple("ERROR: ebmc_run_failure", "ERROR: ebmc_run_timeout");
    for (auto a : attempts)
        if (!truthy(a.attr("new_verdict_reason").attr("startswith")(prefixes))) return false;
    return true;
}

// The members are references to the caller's objects. In particular, attempts is the caller's own
// list and grows in place, so entries already added remain there if an exception leaves the loop.
struct LoopArgs {
    py::object target_property, target_property_sv, gold_sv, gate_v, target, client, bundle;
    py::int_ timeout_sec, bound, max_attempts;
    py::list attempts;
};

// Attempts to make: max_attempts, with a value too large for the counter as good as endless.
long long attempt_budget(const py::int_& n) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow > 0) return LLONG_MAX;
    // A negative value too large for the counter becomes 0. A smaller one, such as -5, is returned
    // unchanged; the loop's condition fails at once for both.
    if (overflow < 0) return 0;
    // -1 is a legal value as well as the error mark of the conversion, so only a pending Python
    // error tells them apart.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

py::object run_loop(LoopArgs& a) {
    py::object emit = from_import("orvane.observe", "emit");
    py::object system_prompt = late(kModuleName, "_SYSTEM_PROMPT");
    const long long max_attempts = attempt_budget(a.max_attempts);
    for (long long i = 0; i < max_attempts; ++i) {
        // The prompt is rebuilt each time because attempts has grown: the model is shown what was
        // tried before, unparsable replies included.
        py::object user_prompt = late(kModuleName, "_build_user_prompt")(
            py::arg("gold_sv") = a.gold_sv, py::arg("gate_v") = a.gate_v, py::arg("target_property") = a.target_property,
            py::arg("target_property_sv") = a.target_property_sv, py::arg("prior_attempts") = a.attempts);

        // The model call; an ordinary error ends the run, nothing is retried.
        py::object response;
        // Only the formatting of the messages and the call itself are covered. An exception from
        // the parser, the re-check or an event passes through to the caller.
        auto failed = catch_exception([&] {
            py::object messages = a.client.attr("format_messages")(system_prompt, user_prompt);
            response = a.client.attr("call")(py::arg("messages") = messages, py::arg("timeout") = a.timeout_sec);
        });
        // The failed call adds no attempt record; its error survives only in the halt reason, next
        // to the earlier attempts.
        if (failed) return finish(a.target_property, false, py::none(), a.attempts, py::str("llm_error: ") + py::str(*failed));
        py::object error = response.attr("error");
        if (truthy(error)) return finish(a.target_property, false, py::none(), a.attempts, py::str("llm_error: ") + py::str(error));
        py::object content = response.attr("content");
        if (!truthy(content)) return finish(a.target_property, false, py::none(), a.attempts, py::str("llm_error: empty"));

        py::object candidate = late(kModuleName, "_parse_llm_response")(content);
        if (candidate.is_none()) {
            // Counts characters, not bytes, and a shorter reply is kept whole.
            PyObject* reply_head = PyUnicode_Substring(content.ptr(), 0, kReplyHeadChars);
            if (!reply_head) throw py::error_already_set();
            py::object placeholder = candidate_type()(py::arg("sv_expression") = "<unparsed>",
                                                      py::arg("label") = "inv_attempt_" + std::to_string(i),
                                                      py::arg("rationale") = "LLM response parse failure",
                                                      py::arg("proves_obligation") = py::none());
            // An unparsable reply uses up one attempt but emits no event, so event indexes can
            // have gaps: if reply 0 fails to parse and reply 1 is checked, the first event carries
            // attempt_index 1.
            a.attempts.append(attempt_type()(placeholder, false, "parse_failure",
                                             py::reinterpret_steal<py::str>(reply_head)));
            continue;
        }

        py::object checked = late(kModuleName, "_verify_with_assume")(
            py::arg("bundle_path") = a.bundle, py::arg("candidate") = candidate,
            py::arg("target_property") = a.target_property, py::arg("target") = a.target,
            py::arg("timeout_sec") = a.timeout_sec, py::arg("bound") = a.bound);
        auto [verdict, cex] = unpack_pair(checked);
        // Only the exact verdict "PROVED" closes the target; a bounded or inconclusive answer
        // under another name does not.
        const bool closed = equals(verdict, "PROVED");
        // Stamped before it is recorded, so that the attempt record, the event and the final
        // result all hold the same candidate.
        if (closed) candidate = late(kModuleName, "_stamp_proves_obligation")(candidate, a.target_property);
        a.attempts.append(attempt_type()(candidate, closed, verdict, closed ? py::none() : cex));

        py::dict payload;
        payload["attempt_index"] = py::int_(i);
        payload["target_property"] = a.target_property;
        payload["candidate"] = late(kModuleName, "_candidate_to_dict")(candidate);
        payload["closed_target_property"] = py::bool_(closed);
        payload["verdict"] = verdict;
        // Agrees with the record above, which drops the counterexample of a closed attempt.
        payload["counter_example_present"] = py::bool_(!cex.is_none() && !closed);
        emit("induct_hints_attempt", payload);

        if (closed) return finish(a.target_property, true, candidate, a.attempts, py::str("closed"));
        // A refutation ends the run even with attempts left. Other verdicts that are not "PROVED",
        // engine errors among them, go on to the next attempt.
        if (equals(verdict, "REFUTED")) return finish(a.target_property, false, py::none(), a.attempts, py::str("hard_refute"));
    }
    return finish(a.target_property, false, py::none(), a.attempts,
                  py::str(all_engine_failures(a.attempts) ? "all_candidates_ebmc_run_failure" : "max_attempts"));
}

}  // namespace

void register_loop(py::module_& m) {
    m.def("_run_induct_hints_loop", [](py::args args, py::kwargs kwargs) {
        // Built at the first call and then kept, so the default for target_property_sv is one
        // shared string.
        static Signature sig("_run_induct_hints_loop",
                             {kwonly("target_property"), kwonly("target_property_sv", py::str("")), kwonly("gold_sv"),
                              kwonly("gate_v"), kwonly("target"), kwonly("client"), kwonly("bundle"),
                              kwonly("timeout_sec"), kwonly("bound"), kwonly("max_attempts"), kwonly("attempts")});
        Bound b(sig, args, kwargs);
        for (const char* name : {"target_property", "target_property_sv", "gold_sv", "gate_v"}) expect_str(b[name], name);
        LoopArgs a;
        a.target_property = b["target_property"];
        a.target_property_sv = b["target_property_sv"];
        a.gold_sv = b["gold_sv"];
        a.gate_v = b["gate_v"];
        a.target = b["target"];
        a.client = b["client"];
        a.bundle = b["bundle"];
        a.timeout_sec = to_int(b["timeout_sec"], "timeout_sec");
        a.bound = to_int(b["bound"], "bound");
        a.max_attempts = to_int(b["max_attempts"], "max_attempts");
        // The type is checked first because reinterpret_borrow checks nothing. Borrowing, not
        // copying, is what lets the caller see the appended attempts.
        expect_list(b["attempts"], "attempts");
        a.attempts = py::reinterpret_borrow<py::list>(b["attempts"]);
        return run_loop(a);
    });
}

}  // namespace orvane::induct
