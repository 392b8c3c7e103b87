#pragma once

#include <pybind11/pybind11.h>

namespace orvane::refs {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.proof_references";

// LeanCitation and the two citation tables.
void register_citations(py::module_& m);
// cite_optimization, format_citation_for_cert, cite_nki_theorem.
void register_lookup(py::module_& m);

}  // namespace orvane::refs
