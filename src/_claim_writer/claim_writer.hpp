#pragma once

#include <pybind11/pybind11.h>

namespace orvane::claims {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop._claim_writer";

// The Lean identifier of an engine property label (label must be a str).
py::str sanitize_to_lean_identifier(py::handle label);
// The whole text of a witness's Lean file.
py::str build_lean_file(py::handle witness);

// ProvedWitness, ClaimWriterResult, LeanArtifactKind, the sanitiser and the renderer.
void register_witness(py::module_& m);
// formalize_witness and the Lean presence probe.
void register_formalize(py::module_& m);

}  // namespace orvane::claims
