// The mining driver: reads a bundle's signature and gold, asks the model
// once for operating-mode assertions (the `claude` command-line client
// first, the host's model client when that gives nothing), proves every
// proposal on the gold and sorts the outcomes into the groups of one result,
// announced by the event "assumption_mining_complete".
#include <cerrno>
#include <cmath>
#include <memory>

#include "args.hpp"
#include "clock.hpp"
#include "files.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "premise.hpp"
#include "process.hpp"
#include "text.hpp"

namespace orvane::premise {

using namespace orvane::pyx;

namespace {

constexpr const char* kPrimerComment =
    "\n  // [premise_harvest] existing assertions from formal_invariants_primer (Step 1)\n";
constexpr double kKillGraceSec = 5.0;
constexpr Py_ssize_t kSummaryChars = 200;

// Built when the module loads, so that `model` defaults to the host's value
// at that time.
Signature* g_sig = nullptr;

[[noreturn]] void raise_builtin(const char* type, const std::string& message) {
    raise_obj(py::module_::import("builtins").attr(type)(message));
}

py::object path_of(py::handle p) { return py::module_::import("pathlib").attr("Path")(p); }

std::string text_of(py::handle v) { return py::str(v); }

double limit_seconds(const py::int_& t) {
    const double d = PyLong_AsDouble(t.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return HUGE_VAL;
    }
    return d < 0 ? 0.0 : d;
}

void warn(const char* fmt, py::object arg) { logger(kLogger).attr("warning")(fmt, arg); }

// The gold file named by the signature: inside the bundle (symbolic links
// resolved; the bundle folder itself, or one of its folders, is no regular
// file and so no gold file) and an existing regular file.
py::object gold_file(const py::object& bundle, const py::object& sig) {
    const std::string bundle_text = py::str(bundle);
    py::object gold_sv = dict_get(sig, "gold_sv", py::none());
    if (!truthy(gold_sv)) raise_builtin("ValueError", "signature.json missing gold_sv field for bundle " + bundle_text);
    if (!PyUnicode_Check(gold_sv.ptr()))
        raise_builtin("ValueError", "signature.json gold_sv must be a file name, got " + type_name(gold_sv) +
                                        " for bundle " + bundle_text);
    py::object gold_path = bundle.attr("__truediv__")(gold_sv);
    const std::string gold_fs = fspath(gold_path), bundle_fs = fspath(bundle);
    if (!path_within(gold_fs, bundle_fs))
        raise_builtin("ValueError", "signature.json gold_sv must name a file inside the bundle " + bundle_text +
                                        ", got " + std::string(py::repr(gold_sv)));
    if (!truthy(gold_path.attr("is_file")()))
        raise_builtin("FileNotFoundError", "gold RTL not found: " + std::string(py::str(gold_path)));
    return gold_path;
}

// The gold text shown to the model: sanitised, with the signature's primer
// invariants rendered as assume blocks before the last "endmodule".
py::str prompt_gold_text(const py::object& sig, const py::object& sanitize, const py::object& gold_path,
                         const py::object& reset_port, const py::object& reset_active_low) {
    py::object text = sanitize(read_text(fspath(gold_path)), py::arg("context") = "gold_sv");
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error("sanitize_for_prompt returned " + type_name(text) + " for gold_sv (expected str)");
    py::object entries = dict_get(sig, "formal_invariants_primer", py::none());
    if (!truthy(entries)) return py::reinterpret_borrow<py::str>(text);

    py::object render =
        from_import("orvane.sec.closed_loop._primer_inject", "render_primer_to_procedural_assume_block");
    std::string blocks;
    size_t index = 0;
    for (auto entry : entries) {
        if (!PyDict_Check(entry.ptr()))
            throw py::type_error("formal_invariants_primer entry " + std::to_string(index) +
                                 " is not a mapping (got " + type_name(entry) + ")");
        py::object name = sanitize(py::str(dict_get(entry, "name", py::str("primer"))), py::arg("context") = "primer_name");
        py::str kind(dict_get(entry, "kind", py::str("")));
        py::object expr = sanitize(py::str(dict_get(entry, "expr", py::str(""))), py::arg("context") = "primer_expr");
        py::object block = render(py::arg("name") = name, py::arg("kind") = kind, py::arg("expr") = expr,
                                  py::arg("reset_port") = reset_port, py::arg("reset_active_low") = reset_active_low);
        if (truthy(block)) blocks += text_of(block);
        ++index;
    }
    if (blocks.empty()) return py::reinterpret_borrow<py::str>(text);
    const std::string gold = text_of(text);
    const size_t at = gold.rfind("endmodule");
    if (at == std::string::npos) return py::reinterpret_borrow<py::str>(text);
    return py::str(gold.substr(0, at) + kPrimerComment + blocks + gold.substr(at));
}

// The first line of a failed run's error output (of its standard output
// when it wrote no error), for the warning.
std::string first_error_line(const RunResult& r) {
    for (const std::string* stream : {&r.err, &r.out}) {
        for (const std::string& line : split(universal_newlines(*stream), '\n')) {
            std::string shown = strip_ascii(line);
            if (!shown.empty()) return py::str(head(decode_text(shown, "replace"), kSummaryChars));
        }
    }
    return "no output";
}

// The `claude` command-line client; its standard output, or "" when it is
// absent, cannot take the prompt on its command line, runs out of time or
// fails (a run that ends with a failure status is no reply, whatever it
// printed).
py::str ask_claude(const std::string& full_prompt, const py::int_& timeout_sec) {
    py::object safe_env = from_import("orvane.sec.closed_loop.claude_proposer", "_safe_env");
    RunOptions opt;
    opt.env = env_from_mapping(safe_env());
    opt.new_session = true;
    opt.stdin_devnull = true;
    opt.timeout_sec = limit_seconds(timeout_sec);
    opt.kill_grace_sec = kKillGraceSec;
    const std::vector<std::string> argv = {"claude", "-p", full_prompt, "--output-format", "text", "--max-turns", "1"};
    if (full_prompt.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    RunResult r = run_nogil(argv, opt);
    if (r.spawn_errno == ENOENT) return py::str("");
    if (r.spawn_errno == E2BIG) {
        warn("premise_harvest: a prompt of %s bytes is too long for the claude command line; asking the model "
             "client instead",
             py::int_(full_prompt.size()));
        return py::str("");
    }
    if (r.spawn_errno != 0) raise_os_error(r.spawn_errno, "claude");
    if (r.timed_out) {
        warn("premise_harvest: claude gave no answer within %s s and was stopped; asking the model client instead",
             timeout_sec);
        return py::str("");
    }
    if (!r.status_known || r.exit_code != 0) {
        warn("premise_harvest: claude failed (%s); asking the model client instead",
             py::str(status_text(r) + ": " + first_error_line(r)));
        return py::str("");
    }
    return decode_text(r.out, "replace");
}

// The one fallback call of the host's model client. Every failure is
// absorbed: the reply stays "" and `client` keeps what get_client gave.
py::str ask_model_client(const py::object& model, const std::string& user_prompt, const py::int_& timeout_sec,
                         py::object& client) {
    py::str reply("");
    auto failure = catch_exception([&] {
        py::object get_client = from_import("orvane.model_client", "get_client");
        client = get_client(model);
        py::object messages =
            client.attr("format_messages")(py::str(kSystemPrompt.data(), kSystemPrompt.size()), py::str(user_prompt));
        py::object response = client.attr("call")(py::arg("messages") = messages, py::arg("timeout") = timeout_sec);
        if (truthy(py::getattr(response, "error", py::none()))) return;
        py::object content = py::getattr(response, "content", py::str(""));
        if (content.is_none()) return;
        reply = PyUnicode_Check(content.ptr()) ? py::reinterpret_borrow<py::str>(content) : py::str(content);
    });
    if (failure) reply = py::str("");
    return reply;
}

// The guard condition of the gold proofs: the assertion is checked while
// the reset is released, so an active-high reset is negated. (Guarded by the
// port itself, an active-high block would be checked only during reset.)
py::object proof_guard(const py::object& reset_port, const py::object& reset_active_low) {
    if (truthy(reset_active_low) || !PyUnicode_Check(reset_port.ptr()) || PyUnicode_GET_LENGTH(reset_port.ptr()) == 0)
        return reset_port;
    return py::str("!" + text_of(reset_port));
}

py::object make_result(const py::object& bundle, const py::object& target, const py::object& model,
                       const py::int_& max_assertions, const py::int_& max_retries, const py::int_& k_bound,
                       const py::list groups[4], double t0, const std::string& started_at) {
    return mining_result_type()(py::str(bundle), target, model, max_assertions, max_retries, k_bound,
                                py::tuple(groups[0]), py::tuple(groups[1]), py::tuple(groups[2]),
                                py::tuple(groups[3]), monotonic_seconds() - t0, started_at);
}

py::object premise_harvest(py::args args, py::kwargs kwargs) {
    Bound b(*g_sig, args, kwargs);
    expect_str(b["target_module"], "target_module");
    expect_str(b["model"], "model");
    py::int_ max_assertions = to_int(b["max_assertions"], "max_assertions");
    py::int_ max_retries = to_int(b["max_inner_retries"], "max_inner_retries");
    py::int_ k_bound = to_int(b["k_bound"], "k_bound");
    py::int_ timeout_sec = to_int(b["timeout_sec"], "timeout_sec");
    py::object target = b["target_module"], model = b["model"];

    // 1-3. Start time, bundle and signature.
    const std::string started_at = utc_text();
    const double t0 = monotonic_seconds();
    py::object bundle = path_of(b["bundle_path"]).attr("resolve")();
    py::object sig_path = bundle.attr("__truediv__")("signature.json");
    if (!truthy(sig_path.attr("is_file")()))
        raise_builtin("FileNotFoundError", "signature.json missing in bundle: " + std::string(py::str(bundle)));
    // 4-5. The signature and the gold file.
    py::object sig = json_loads(read_text(fspath(sig_path)));
    if (!PyDict_Check(sig.ptr()))
        raise_builtin("ValueError", "signature.json of bundle " + std::string(py::str(bundle)) +
                                        " is not a JSON object");
    py::object gold_path = gold_file(bundle, sig);

    // 6-7. Sanitised ports and gold text, with the primer blocks.
    py::object sanitize = from_import("orvane.security.prompt_sanitize", "sanitize_for_prompt");
    py::object clock_port = sanitize(dict_get(sig, "clock_port", py::str("clk")), py::arg("context") = "clock_port");
    py::object reset_port = sanitize(dict_get(sig, "reset_port", py::str("rst_n")), py::arg("context") = "reset_port");
    py::object reset_active_low = dict_get(sig, "reset_active_low", py::bool_(true));
    py::str gold_text = prompt_gold_text(sig, sanitize, gold_path, reset_port, reset_active_low);

    // 8. The user prompt.
    const std::string user_prompt = py::str(late(kModule, "_build_user_prompt")(
        py::arg("rtl_text") = gold_text, py::arg("target_module") = target, py::arg("clock_port") = clock_port,
        py::arg("reset_port") = reset_port, py::arg("reset_active_low") = reset_active_low,
        py::arg("max_assertions") = max_assertions, py::arg("prior_attempts") = py::none()));

    // 9-12. One model consultation inside the tracing context.
    py::str reply("");
    py::object client = py::none();
    py::object context = late(kModule, "trace_llm_call")("premise_harvest", "propose_assertions",
                                                         py::arg("model") = model);
    py::object exit = context.attr("__exit__");
    py::object record = context.attr("__enter__")();
    bool left = false;
    try {
        try {
            reply = ask_claude(std::string(kSystemPrompt) + "\n\n" + user_prompt, timeout_sec);
            if (PyUnicode_GET_LENGTH(reply.ptr()) == 0)
                reply = ask_model_client(model, user_prompt, timeout_sec, client);
            record[py::str("output_summary")] =
                py::reinterpret_steal<py::object>(PySequence_GetSlice(reply.ptr(), 0, kSummaryChars));
            record[py::str("token_count")] = py::int_(PyUnicode_GET_LENGTH(reply.ptr()) / 4);
            left = true;
        } catch (py::builtin_exception& e) {
            e.set_error();
            throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        // The context may absorb the error; the run then goes on with the
        // reply it has.
        if (!truthy(exit(e.type(), e.value(), e.trace()))) throw;
    }
    if (left) exit(py::none(), py::none(), py::none());
    py::list groups[4];

    // 13. No reply: nothing to prove, nothing to announce.
    if (PyUnicode_GET_LENGTH(reply.ptr()) == 0)
        return make_result(bundle, target, model, max_assertions, max_retries, k_bound, groups, t0, started_at);

    // 14-15. Every proposal within the cap, proved on the gold in turn.
    py::object proposals = late(kModule, "_parse_assertions_from_llm")(reply);
    py::object cut = py::reinterpret_steal<py::object>(PySlice_New(nullptr, max_assertions.ptr(), nullptr));
    if (!cut) throw py::error_already_set();
    py::object chosen = proposals[cut];
    py::object verify = late(kModule, "_verify_one_assertion");
    py::object guard = proof_guard(reset_port, reset_active_low);
    for (auto pair : chosen) {
        auto [id, sva] = unpack_pair(pair);
        py::object outcome = verify(
            py::arg("gold_path") = gold_path, py::arg("target_module") = target, py::arg("assertion_id") = id,
            py::arg("sva_text") = sva, py::arg("k_bound") = k_bound, py::arg("timeout_sec") = timeout_sec,
            py::arg("max_inner_retries") = max_retries, py::arg("client") = client,
            py::arg("user_prompt_base") = py::str(user_prompt), py::arg("reset_port") = guard);
        py::object status = outcome.attr("status");
        const int group = status.equal(py::str("PROVED"))         ? 0
                          : status.equal(py::str("REFUTED"))      ? 1
                          : status.equal(py::str("INCONCLUSIVE")) ? 2
                                                                  : 3;
        groups[group].append(outcome);
    }

    // 16-17. The result, announced.
    py::object result = make_result(bundle, target, model, max_assertions, max_retries, k_bound, groups, t0, started_at);
    late(kModule, "_maybe_emit_assumption_mining_event")(result);
    return result;
}

py::object maybe_emit_event(py::args args, py::kwargs kwargs) {
    static Signature sig("_maybe_emit_assumption_mining_event", {arg("result")});
    Bound b(sig, args, kwargs);
    py::object emit;
    if (catch_exception([&] { emit = from_import("orvane.observe", "emit"); })) return py::none();
    catch_exception([&] {
        py::object payload = b["result"].attr("to_dict")();
        emit("assumption_mining_complete", py::arg("payload") = payload, py::arg("silent_if_no_session") = true);
    });
    return py::none();
}

}  // namespace

void register_driver(py::module_& m, py::object default_model) {
    g_sig = new Signature("premise_harvest", {arg("bundle_path"), arg("target_module"), kwonly("model", default_model),
                                              kwonly("max_assertions", py::int_(8)),
                                              kwonly("max_inner_retries", py::int_(2)), kwonly("k_bound", py::int_(32)),
                                              kwonly("timeout_sec", py::int_(60))});
    m.def("premise_harvest", &premise_harvest);
    m.def("_maybe_emit_assumption_mining_event", &maybe_emit_event);
}

}  // namespace orvane::premise
