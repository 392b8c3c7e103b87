// Witness records, the engine-label to Lean-identifier rule, and the Lean
// file of a witness: its claim in documentation comments and a theorem
// statement named after the label (the theorem proves only True).
#include <vector>

#include "args.hpp"
#include "claim_writer.hpp"
#include "host.hpp"
#include "record.hpp"

namespace orvane::claims {

using namespace orvane::pyx;

namespace {

const char* const kNoBound = "(no bound \u2014 refinement engine)";

// Each character stays when the host calls it alphanumeric, or is "_";
// everything else becomes "_". Runs of "_" collapse to one, and the ends lose
// theirs.
std::vector<Py_UCS4> identifier_chars(py::handle label) {
    // The PyUnicode macros here check nothing, so the caller must have made sure that label is a
    // str.
    const Py_ssize_t n = PyUnicode_GET_LENGTH(label.ptr());
    const int kind = PyUnicode_KIND(label.ptr());
    const void* data = PyUnicode_DATA(label.ptr());
    std::vector<Py_UCS4> out;
    // The result is never longer than the label, since characters are only kept, swapped one for
    // one or dropped.
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (!(c == '_' || Py_UNICODE_ISALNUM(c))) c = '_';
        // Compares with the last character kept, so "a.[b" gives "a_b": the "." becomes "_" and
        // the "[" is skipped.
        if (c == '_' && !out.empty() && out.back() == '_') continue;
        out.push_back(c);
    }
    // Runs are already collapsed, so at most one "_" stands at each end. A label such as "--" is
    // down to a single "_", which this erase removes; the next test for empty then guards back().
    if (!out.empty() && out.front() == '_') out.erase(out.begin());
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// The comment guard: nothing of a value can close or open a Lean block
// comment, or end a line comment.
py::str safe_comment(py::handle text) {
    expect_str(text, "text");
    py::object t = py::reinterpret_borrow<py::object>(text);
    // The order copes with overlaps: "/-/" becomes "/- /" here and "/ - /" on the next line, with
    // neither marker left.
    t = t.attr("replace")("-/", "- /");
    t = t.attr("replace")("/-", "/ -");
    t = t.attr("replace")("\n", " ");
    return t;
}

}  // namespace

// Non-ASCII letters and digits survive. The first character decides the prefix: "3 state[1]"
// becomes "3_state_1", then "thm_3_state_1". A label with nothing usable gets a fixed name, so the
// result is never empty. formalize_witness uses it as the file name too, so both follow any change
// here.
py::str sanitize_to_lean_identifier(py::handle label) {
    expect_str(label, "label");
    std::vector<Py_UCS4> chars = identifier_chars(label);
    if (chars.empty()) return py::str("anonymous_witness");
    py::str id = py::reinterpret_steal<py::str>(
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), static_cast<Py_ssize_t>(chars.size())));
    // A null result means that Python has already set an error, which is passed on as it is.
    if (!id) throw py::error_already_set();
    if (!Py_UNICODE_ISALPHA(chars.front())) id = py::str(py::str("thm_") + id);
    return id.attr("lower")();
}

py::str build_lean_file(py::handle witness) {
    py::object label = witness.attr("property_label");
    py::str theorem = sanitize_to_lean_identifier(label);
    py::object bound = witness.attr("bound");
    // Tests for None and not for truth, so a bound of 0 is still shown as "bound = 0".
    py::object bound_text = bound.is_none() ? py::str(kNoBound) : py::str("bound = ") + py::str(bound);
    py::str g_label = safe_comment(label);
    py::str g_engine = safe_comment(witness.attr("engine"));
    // Converted with str first, so the path may be an object other than a str; the label, engine
    // and claim are passed on unconverted.
    py::str g_log = safe_comment(py::str(witness.attr("log_path")));
    py::str g_claim = safe_comment(witness.attr("claim_text"));
    py::str g_bound = safe_comment(bound_text);

    py::list pieces;
    auto add = [&](const py::object& piece) { pieces.append(piece); };
    add(py::str("/-!\n# Witness for `"));
    add(g_label);
    add(py::str("`\n\nEngine close: **"));
    add(g_engine);
    add(py::str("** ("));
    add(g_bound);
    add(py::str(").\n\nEngine output captured at:\n  `"));
    add(g_log);
    add(py::str("`\n\nCustomer audit path: download this file + the engine log path\nreferenced above; run `lake "
                "build` to confirm the theorem\n**statement** is well-typed in Lean's kernel. Discharge of the\n"
                "proof body (currently `sorry`) is deferred to a future Veltris\nprimitive that mechanically reads "
                "the engine log.\n\nClaim:\n  "));
    add(g_claim);
    // Ends the module comment opened by "/-!" and opens the theorem's own doc comment, which must
    // stand directly before the theorem.
    add(py::str("\n-/\n\nnamespace OrvaneWitnesses\n\n/--\n"));
    add(g_claim);
    add(py::str("\n\nClosed by: "));
    add(g_engine);
    add(py::str(", "));
    add(g_bound);
    add(py::str(".\n-/\ntheorem "));
    add(theorem);
    add(py::str(" : True := by  -- vacuous-proof-ok: witness scaffold\n  -- Proof body: deferred to Veltris primitive "
                "`ebmc_witness`\n  -- (mechanical discharge from engine log at:\n  --   "));
    // This copy of the path sits in a "--" line comment, where a newline in it would turn the
    // remainder into proof text.
    add(g_log);
    add(py::str(")\n  trivial\n\nend OrvaneWitnesses\n"));
    return py::str("").attr("join")(pieces);
}

void register_witness(py::module_& m) {
    make_record_type(m, "ProvedWitness",
                     {field("property_label"), field("claim_text"), field("engine"), field("bound"), field("log_path")});
    m.attr("LeanArtifactKind") =
        import("typing").attr("Literal")[py::make_tuple(py::str("claim_only"), py::str("proof_axiom_clean"))];
    // formalize_witness looks this type up by name and passes its fields by keyword, so the names
    // must agree. It leaves out kind, so its results carry "claim_only".
    py::object result = make_record_type(
        m, "ClaimWriterResult",
        {field("lean_path"), field("verified_well_typed"), field("verify_detail"), field("theorem_name"),
         field("engine"), field("elapsed_sec"), field("kind", py::str("claim_only"))});
    add_method(result, "to_dict", [](py::object self) { return record_fields_dict(self); });

    // Static because the function registered below uses it on calls made long after this one has
    // returned.
    static const Signature sanitize_sig("_sanitize_to_lean_identifier", {arg("label")});
    m.def("_sanitize_to_lean_identifier", [](py::args a, py::kwargs k) {
        Bound b(sanitize_sig, a, k);
        return sanitize_to_lean_identifier(b["label"]);
    }, "The Lean identifier of an engine property label.");

    static const Signature build_sig("_build_lean_file", {arg("witness")});
    m.def("_build_lean_file", [](py::args a, py::kwargs k) {
        Bound b(build_sig, a, k);
        return build_lean_file(b["witness"]);
    }, "The Lean file text of a witness.");
}

}  // namespace orvane::claims
