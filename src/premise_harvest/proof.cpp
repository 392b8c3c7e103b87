// Bounded proof of one mined assertion: the assertion is injected into a
// copy of the module's source in a fresh private directory, the copy is
// checked by the host's EBMC wrapper, and the outcome of every attempt goes
// into the assertion's history. An inconclusive attempt is repeated while
// attempts remain; a proof, a refutation or a failed run ends the proof.
//
// An assertion that cannot be placed (not one expression, no such module in
// the source, a label the source already uses, an id too long to name its
// working folder) or whose verdict the verifier does not report ends as a
// parse error: a verdict on the file's other properties never stands for it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "args.hpp"
#include "clock.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "premise.hpp"
#include "text.hpp"

namespace orvane::premise {

using namespace orvane::pyx;

namespace {

constexpr size_t kSummaryChars = 200;

// The attempt directory, removed with everything in it when the attempt ends.
// A name too long for the file system leaves `too_long` set and no directory
// (the id is the model's, and its proof ends there); any other failure is
// the host's OSError.
class AttemptDir {
public:
    AttemptDir(const std::string& tmp_root, const std::string& prefix) {
        std::string tmpl = tmp_root + "/" + prefix + "XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            if (errno == ENAMETOOLONG) {
                too_long = true;
                return;
            }
            raise_os_error(errno, tmpl);
        }
        path_ = buf.data();
    }
    bool too_long = false;
    ~AttemptDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    AttemptDir(const AttemptDir&) = delete;
    AttemptDir& operator=(const AttemptDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A working file of the attempt (new, owner-only, not synced: it is read
// back at once and removed with its directory); failures as the host's
// OSError.
void write_working_file(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) raise_os_error(errno, path);
    for (size_t done = 0; done < data.size();) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            int err = errno;
            ::close(fd);
            raise_os_error(err, path);
        }
        done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0) raise_os_error(errno, path);
}

py::object summary_of(py::handle text) { return py::str(cp_prefix(std::string(py::str(text)), kSummaryChars)); }

// The counterexample summary of a refutation: null when there is none.
py::object counterexample_summary(py::handle result) {
    py::object cex = result.attr("counterexample");
    if (!truthy(cex)) return py::none();
    return summary_of(cex);
}

// Whether the verifier's verdict map names the injected property `label`
// (as "<module>.<label>" or bare).
bool reports_property(py::handle verdicts, const std::string& label) {
    if (!PyMapping_Check(verdicts.ptr()) || PySequence_Check(verdicts.ptr())) return false;
    const std::string dotted = "." + label;
    for (auto key : verdicts) {
        if (!PyUnicode_Check(key.ptr())) continue;
        const std::string k = py::str(key);
        if (k == label || ends_with(k, dotted)) return true;
    }
    return false;
}

struct Proof {
    py::handle sva;
    std::vector<py::object> history;

    void add(long long index, const char* status, py::object summary, double elapsed) {
        history.push_back(inner_retry_attempt_type()(py::int_(index), status, sva, py::none(), summary, elapsed));
    }
};

py::object verify_one_assertion(py::args args, py::kwargs kwargs) {
    static Signature sig("_verify_one_assertion",
                         {kwonly("gold_path"), kwonly("target_module"), kwonly("assertion_id"), kwonly("sva_text"),
                          kwonly("k_bound"), kwonly("timeout_sec"), kwonly("max_inner_retries"), kwonly("client"),
                          kwonly("user_prompt_base"), kwonly("reset_port", py::str("reset_n"))});
    Bound b(sig, args, kwargs);
    for (const char* name : {"target_module", "assertion_id", "sva_text", "user_prompt_base", "reset_port"})
        expect_str(b[name], name);
    py::int_ k_bound = to_int(b["k_bound"], "k_bound");
    py::int_ timeout_sec = to_int(b["timeout_sec"], "timeout_sec");
    const long long max_retries = to_ll(b["max_inner_retries"], "max_inner_retries");
    py::object gold_path = b["gold_path"], target = b["target_module"], id_obj = b["assertion_id"];
    py::object sva = b["sva_text"], reset_obj = b["reset_port"];

    // 1. The host's EBMC wrapper, on every call.
    py::object verify = from_import("orvane.ebmc", "verify");
    py::object run_failure = from_import("orvane.ebmc", "EbmcRunFailure");
    py::object run_timeout = from_import("orvane.ebmc", "EbmcRunTimeoutError");

    // The id names directories and the label: it must be a plain id.
    const std::string id = py::str(id_obj);
    if (!valid_assertion_id(id))
        throw py::value_error("assertion id must match ^[a-z][a-z0-9_]*$, got " + std::string(py::repr(id_obj)));
    const std::string label = id + "_check";
    const std::string target_name = py::str(target);
    const std::string reset = py::str(reset_obj);

    Proof proof{sva, {}};
    const double start = monotonic_seconds();
    auto finish = [&](const char* status, py::object summary) {
        py::tuple history(proof.history.size());
        for (size_t i = 0; i < proof.history.size(); ++i) history[i] = proof.history[i];
        return mined_assumption_type()(id_obj, sva, status, py::none(), summary, history,
                                       monotonic_seconds() - start);
    };

    const std::string source = fspath(gold_path);
    const std::string injected_name =
        std::string(py::str(make_path(source).attr("stem"))) + "_with_assertion.sv";
    const std::string tmp_root = fspath(py::module_::import("tempfile").attr("gettempdir")());
    const std::string expr = clean_expression(sva);

    for (long long i = 0; i <= max_retries; ++i) {
        AttemptDir dir(tmp_root, "mine_" + id + "_a" + std::to_string(i) + "_");
        if (dir.too_long) {
            py::object summary = summary_of(py::str("assertion id of " + std::to_string(id.size()) +
                                                    " characters is too long to name its working folder"));
            proof.add(i, "PARSE_ERROR", summary, 0.0);
            return finish("PARSE_ERROR", summary);
        }
        py::list roots;
        roots.append(py::str(dir.path()));
        py::object sandboxed = from_import("orvane.security.path_sanitizer", "sandbox_path")(
            py::str(dir.path() + "/" + injected_name), py::arg("allowed_roots") = roots);
        const std::string injected_path = fspath(sandboxed);
        py::str gold_text = read_text(source);
        const std::string gold = gold_text;

        std::optional<std::string> refusal;
        if (auto f = expression_fault(std::string(expr)))
            refusal = "assertion " + id + " is not one expression (" + *f + "): " + std::string(expr);
        else if (!reset.empty() && expression_fault(reset))
            refusal = "reset guard is not one expression (" + *expression_fault(reset) + "): " + reset;
        else if (!target_module_end(gold, target_name))
            refusal = "target module " + target_name + " not found in " + source;
        else if (uses_word(gold, label))
            refusal = "the source already uses the name " + label;
        if (refusal) {
            py::object summary = summary_of(py::str(*refusal));
            proof.add(i, "PARSE_ERROR", summary, 0.0);
            return finish("PARSE_ERROR", summary);
        }

        py::object text = late(kModule, "_inject_assertion_into_module")(gold_text, target, id_obj, sva,
                                                                           py::arg("reset_port") = reset_obj);
        write_working_file(injected_path, py::str(text));

        const double t0 = monotonic_seconds();
        py::object result;
        try {
            py::list files;
            files.append(py::str(injected_path));
            result = verify(files, py::arg("top_module") = target, py::arg("bound") = k_bound,
                            py::arg("mode") = "bmc", py::arg("timeout_sec") = timeout_sec);
        } catch (py::error_already_set& e) {
            const double elapsed = monotonic_seconds() - t0;
            if (e.matches(run_failure)) {
                py::object summary = summary_of(e.value());
                proof.add(i, "EBMC_RUN_FAILURE", summary, elapsed);
                return finish("PARSE_ERROR", summary);
            }
            if (e.matches(run_timeout)) {
                proof.add(i, "INCONCLUSIVE", summary_of(e.value()), elapsed);
                continue;
            }
            throw;
        }
        const double elapsed = monotonic_seconds() - t0;

        if (!reports_property(result.attr("property_verdicts"), label)) {
            py::object summary = summary_of(py::str("the verifier reported no verdict for " + label));
            proof.add(i, "PARSE_ERROR", summary, elapsed);
            return finish("PARSE_ERROR", summary);
        }
        py::object verdict = late(kModule, "_classify_ebmc_verdict")(result);
        if (verdict.equal(py::str("PROVED"))) {
            proof.add(i, "PROVED", py::none(), elapsed);
            return finish("PROVED", py::none());
        }
        if (verdict.equal(py::str("REFUTED"))) {
            py::object summary = counterexample_summary(result);
            proof.add(i, "REFUTED", summary, elapsed);
            return finish("REFUTED", summary);
        }
        proof.add(i, "INCONCLUSIVE", py::none(), elapsed);
        if (i < max_retries) proof.add(i, "REVISED_AFTER", py::none(), 0.0);
    }
    return finish("INCONCLUSIVE", py::none());
}

py::object classify_ebmc_verdict(py::args args, py::kwargs kwargs) {
    static Signature sig("_classify_ebmc_verdict", {arg("raw")});
    Bound b(sig, args, kwargs);
    py::object classify = from_import("orvane.verdict_invariants", "classify_property_verdicts");
    py::object status = classify(b["raw"].attr("property_verdicts")).attr("status");
    if (!PyUnicode_Check(status.ptr()))
        throw py::type_error("verdict status must be text, got " + type_name(status));
    return status.attr("upper")();
}

}  // namespace

void register_proof(py::module_& m) {
    m.def("_verify_one_assertion", &verify_one_assertion);
    m.def("_classify_ebmc_verdict", &classify_ebmc_verdict);
}

}  // namespace orvane::premise
