// The witness formaliser: writes a witness's Lean file into the caller's
// directory and, when Lean is installed, has the host's Lean runner
// type-check it. Trouble inside the check is a false verdict with its reason;
// trouble before it raises.
#include "args.hpp"
#include "claim_writer.hpp"
#include "clock.hpp"
#include "files.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "text.hpp"

namespace orvane::claims {

using namespace orvane::pyx;

namespace {

constexpr size_t kDetailChars = 500;
const char* const kNoLean = "lean binary not found; skipping verify_proof";

bool lean_present() {
    py::object which = host_attr("shutil", "which");
    return !which("lean").is_none() || !which("lake").is_none();
}

[[noreturn]] void expected_bool(py::handle got) {
    throw py::type_error("Expected bool, got " + cp_prefix(type_name(got), 200));
}

struct Check {
    py::object verdict = py::none();
    py::object detail = py::none();
};

// The host's type check of the file as it lies on disk.
Check run_check(const std::string& lean_path, const py::int_& timeout) {
    Check out;
    py::object verdict, detail;
    auto failure = catch_exception([&] {
        py::object verify_proof = from_import("orvane.lean", "verify_proof");
        int err = 0;
        auto raw = read_file(lean_path, err);
        if (!raw) raise_os_error(err, lean_path);
        py::str source = decode_text(*raw, "strict", false);
        py::object result = verify_proof(source, py::arg("timeout") = timeout);

        py::object compiles = attr_or(result, "compiles", py::bool_(false));
        if (truthy(compiles)) {
            if (compiles.ptr() != Py_True) expected_bool(compiles);
            verdict = py::bool_(true);
        } else {
            py::object verified = attr_or(result, "verified", py::bool_(false));
            if (!verified.is_none() && !PyBool_Check(verified.ptr())) expected_bool(verified);
            verdict = verified;
        }
        py::object stderr_text = attr_or(result, "stderr", py::str(""));
        detail = truthy(stderr_text) ? head(py::str(stderr_text), kDetailChars) : py::str("");
    });
    if (failure) {
        out.verdict = py::bool_(false);
        // Built as host text: the error's message may hold any character.
        py::object text = py::str("verify_proof raised ") + py::type::handle_of(*failure).attr("__name__") +
                          py::str(": ") + py::str(*failure);
        out.detail = head(text, kDetailChars);
    } else {
        out.verdict = verdict;
        out.detail = detail;
    }
    return out;
}

py::object formalize_witness(py::handle witness, py::handle output_dir, py::handle verify, const py::int_& timeout) {
    const double start = monotonic_seconds();
    py::object dir = host_attr("pathlib", "Path")(output_dir).attr("resolve")();
    dir.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);

    py::str theorem = sanitize_to_lean_identifier(witness.attr("property_label"));
    py::str text = build_lean_file(witness);
    // The identifier holds only letters, digits, marks and "_", so the file
    // lies in the directory itself. It replaces an earlier file (or link) of
    // that name at once, and a failed write leaves no part of a file behind.
    std::string name = std::string(theorem) + ".lean";
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw py::value_error("unsafe witness file name " + name);
    py::object path = dir.attr("__truediv__")(py::str(name));
    std::string lean_path = fspath(path);
    atomic_write(lean_path, std::string(text));

    Check check;
    if (truthy(verify)) {
        if (!lean_present()) {
            check.detail = py::str(kNoLean);
        } else {
            check = run_check(lean_path, timeout);
        }
    }
    py::object engine = witness.attr("engine");
    py::dict fields;
    fields["lean_path"] = py::str(path);
    fields["verified_well_typed"] = check.verdict;
    fields["verify_detail"] = check.detail;
    fields["theorem_name"] = theorem;
    fields["engine"] = engine;
    fields["elapsed_sec"] = py::float_(monotonic_seconds() - start);
    return late(kModule, "ClaimWriterResult")(**fields);
}

}  // namespace

void register_formalize(py::module_& m) {
    static const Signature lean_sig("_lean_present", {});
    m.def("_lean_present", [](py::args a, py::kwargs k) {
        Bound b(lean_sig, a, k);
        return lean_present();
    }, "True when `lean`, or failing that `lake`, is on the search path.");

    static const Signature sig("formalize_witness", {arg("witness"), arg("output_dir"),
                                                     kwonly("verify", py::bool_(true)),
                                                     kwonly("verify_timeout_sec", py::int_(60))});
    m.def("formalize_witness", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        py::int_ timeout = to_int(b["verify_timeout_sec"], "verify_timeout_sec");
        return formalize_witness(b["witness"], b["output_dir"], b["verify"], timeout);
    }, "Write the witness's Lean file into output_dir and type-check it when Lean is there.");
}

}  // namespace orvane::claims
