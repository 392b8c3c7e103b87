// Citation lookup: by the exact class, else by the first keyword of a fixed
// list found in the lower-cased rationale; the certificate's entry of a
// citation; the NKI theorems by their key.
#include "args.hpp"
#include "host.hpp"
#include "proof_references.hpp"

namespace orvane::refs {

using namespace orvane::pyx;

namespace {

// Keywords in the order they are tried, each with the class it cites. The
// place in this list decides, not the place of the keyword in the text.
const char* const kKeywords[][2] = {
    {"shared add", "arithmetic_sharing"},
    {"complement", "arithmetic_sharing"},
    {"xor tree", "xor_tree_restructuring"},
    {"xor sharing", "xor_tree_restructuring"},
    {"hamming", "xor_tree_restructuring"},
    {"din & (~din", "find_first_set_algebraic"},
    {"find first", "find_first_set_algebraic"},
    {"isolate lowest", "find_first_set_algebraic"},
    {"one-hot", "onehot_to_binary"},
    {"onehot", "onehot_to_binary"},
    {"operand isolation", "operand_isolation"},
    {"and-gate", "operand_isolation"},
    {"gating", "operand_isolation"},
    {"opcode factor", "opcode_factoring"},
    {"group decode", "opcode_factoring"},
    {"mux simpl", "mux_simplification"},
    {"mux reduc", "mux_simplification"},
    {"fp8", "fp8_conversion"},
    {"fp32", "fp8_conversion"},
    {"abc", "abc_synthesis"},
    {"resyn", "abc_synthesis"},
    {"aig rewrite", "abc_synthesis"},
    {"toggle power", "toggle_power"},
    {"fewer gates", "toggle_power"},
    {"decompose", "decompose_recompose"},
    {"recompose", "decompose_recompose"},
    {"sub-block", "decompose_recompose"},
    {"pipeline hazard", "pipeline_hazard"},
    {"forwarding", "pipeline_hazard"},
    {"data forward", "pipeline_hazard"},
};

// table.get(key): the table's own record, or None.
py::object row(const char* table, py::handle key) {
    return late(kModule, table).attr("get")(key);
}

py::object cite_optimization(py::handle transformation_class, py::handle rationale) {
    py::object table = late(kModule, "OPTIMIZATION_CLASS_CITATIONS");
    if (contains(table, transformation_class)) return table[transformation_class];
    py::object lowered = rationale.attr("lower")();
    for (const auto& kw : kKeywords)
        if (contains(lowered, kw[0])) return row("OPTIMIZATION_CLASS_CITATIONS", py::str(kw[1]));
    return py::none();
}

py::dict format_citation(py::handle citation) {
    py::dict entry;
    entry["lean_theorem"] = citation.attr("theorem_name");
    entry["lean_module"] = citation.attr("module_path");
    entry["lean_statement"] = citation.attr("statement_summary");
    return entry;
}

}  // namespace

void register_lookup(py::module_& m) {
    static const Signature cite_sig("cite_optimization", {arg("transformation_class"), arg("rationale", py::str(""))});
    m.def("cite_optimization", [](py::args a, py::kwargs k) {
        Bound b(cite_sig, a, k);
        expect_str(b["transformation_class"], "transformation_class");
        expect_str(b["rationale"], "rationale");
        return cite_optimization(b["transformation_class"], b["rationale"]);
    }, "The LeanCitation of an optimisation class (exact key, else a rationale keyword), or None.");

    static const Signature format_sig("format_citation_for_cert", {arg("citation")});
    m.def("format_citation_for_cert", [](py::args a, py::kwargs k) {
        Bound b(format_sig, a, k);
        return format_citation(b["citation"]);
    }, "The certificate's entry of a citation: lean_theorem, lean_module, lean_statement.");

    static const Signature nki_sig("cite_nki_theorem", {arg("theorem_key")});
    m.def("cite_nki_theorem", [](py::args a, py::kwargs k) {
        Bound b(nki_sig, a, k);
        expect_str(b["theorem_key"], "theorem_key");
        return row("NKI_THEOREM_CITATIONS", b["theorem_key"]);
    }, "The LeanCitation of an NKI theorem key, or None.");
}

}  // namespace orvane::refs
