// The EBMC audit capture: one ebmc run of a miter, kept as four text files
// (command line, standard output, standard error, exit status) for the
// certificate tarball. A time-out or a failed start is recorded, not raised.
// The command line is written as a user can paste it into a shell: the
// engine's path as it was found, each word quoted where a shell would read
// it otherwise (`!rst_n`, a blank in a path).
#include <algorithm>
#include <cerrno>

#include "args.hpp"
#include "files.hpp"
#include "host.hpp"
#include "process.hpp"
#include "regex.hpp"
#include "stages.hpp"
#include "text.hpp"

namespace orvane::stages {

namespace {

using pyx::kwonly;

// Child output that ended in time: strict UTF-8 (the host's error when it is
// not), then universal newlines.
py::str decode_strict(const std::string& raw) {
    PyObject* s = PyUnicode_DecodeUTF8(raw.data(), static_cast<Py_ssize_t>(raw.size()), "strict");
    if (!s) throw py::error_already_set();
    Py_DECREF(s);
    return pyx::decode_text(raw, "strict", true);
}

// Partial output kept at a time-out: UTF-8 without newline translation. Bytes
// that are not UTF-8 are replaced, so that the audit files are still written.
py::str decode_partial(const std::string& raw) { return pyx::decode_text(raw, "replace", false); }

std::string safe_label(const std::string& label) {
    static const Regex unsafe("[^a-zA-Z0-9_-]");
    return cp_prefix(unsafe.sub(label, "_"), 64);
}

}  // namespace

void register_ebmc_capture(py::module_& m) {
    static pyx::Signature sig("capture_ebmc_subprocess",
                              {kwonly("miter_path"), kwonly("gold_path"), kwonly("gate_path"), kwonly("work_dir"),
                               kwonly("mode"), kwonly("bound"), kwonly("top_module"), kwonly("reset_expr"),
                               kwonly("timeout_sec"), kwonly("label")});
    m.def("capture_ebmc_subprocess", [](py::args a, py::kwargs k) {
        pyx::Bound b(sig, a, k);
        pyx::expect_str(b["mode"], "mode");
        py::int_ bound = pyx::to_int(b["bound"], "bound");
        pyx::expect_str(b["top_module"], "top_module");
        pyx::expect_str(b["reset_expr"], "reset_expr");
        py::int_ timeout = pyx::to_int(b["timeout_sec"], "timeout_sec");
        pyx::expect_str(b["label"], "label");

        std::vector<std::string> cmd = {"ebmc",
                                        py::str(b["miter_path"]),
                                        py::str(b["gold_path"]),
                                        py::str(b["gate_path"]),
                                        "--bound",
                                        py::str(bound),
                                        "--module",
                                        b["top_module"].cast<std::string>(),
                                        "--reset",
                                        b["reset_expr"].cast<std::string>()};
        if (b["mode"].cast<std::string>() == "k_induction") cmd.push_back("--k-induction");
        mkdirs(b["work_dir"]);
        std::vector<std::string> shown = cmd;

        std::string timeout_text = py::str(timeout);
        py::str out(""), err("");
        std::string exit_text;
        auto failure = pyx::guard([&] {
            RunOptions opt;
            opt.env = pyx::design_tool_env_from(service("safe_env_for_ebmc")());
            opt.timeout_sec = std::max(0.0, timeout.cast<double>());  // a limit already passed ends at once
            opt.new_session = true;  // a time-out ends ebmc and every tool it started
            // The engine's temporary files (its work folder: links to the
            // designs, scripts, logs) go into a folder of the capture's own,
            // removed when the run ends: also after a time-out, when the
            // engine is killed before it can remove them.
            ScratchDir scratch("orvane-ebmc-");
            (*opt.env)["TMPDIR"] = scratch.path();
            // The command as a user can paste it: the engine found, every word quoted for a shell.
            const std::string found = which(cmd[0], opt.env);
            if (!found.empty()) shown[0] = absolute_path(found);
            RunResult r = pyx::run_nogil(cmd, opt);
            if (r.spawn_errno) pyx::raise_os_error(r.spawn_errno, cmd[0]);
            if (r.timed_out) {
                out = decode_partial(r.out);
                err = py::str(std::string(decode_partial(r.err)) + "\n[capture] subprocess.TimeoutExpired after " +
                              timeout_text + "s\n");
                exit_text = "-1";
                return;
            }
            // A run stopped at the output limit, or whose exit status was
            // lost, is a failed run, not a status.
            if (r.output_limited) throw std::runtime_error(cmd[0] + " " + status_text(r));
            if (!r.status_known) pyx::raise_os_error(ECHILD, cmd[0]);
            out = decode_strict(r.out);
            err = decode_strict(r.err);
            exit_text = std::to_string(r.exit_code);
        });
        if (failure) {
            out = py::str("");
            err = py::str("[capture] subprocess error: " + *failure + "\n");
            exit_text = "-2";
        }

        std::string base = path_text(b["work_dir"]) + "/ebmc_" + safe_label(b["label"].cast<std::string>());
        std::vector<std::string> words;
        for (const std::string& w : shown) words.push_back(shell_quote(w));
        write_text(base + ".cmdline", join(words, " ") + "\n");
        write_text(base + ".stdout", out.cast<std::string>());
        write_text(base + ".stderr", err.cast<std::string>());
        write_text(base + ".exitcode", exit_text + "\n");
    }, "Run ebmc on a miter and keep its command line, output, error output and exit status as audit files.");
}

}  // namespace orvane::stages
