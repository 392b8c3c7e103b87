// Shared by the topic files of orvane.sec.closed_loop.parity_factor.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::parity_factor {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.parity_factor";

// The generator-matrix rows of a gold text, each as its base-2 digits (most
// significant first, underscores removed), in the order of the literals;
// nullopt when the text declares no generator matrix. A digit run of
// underscores alone is the host's ValueError, as int("", 2) gives it.
std::optional<std::vector<std::string>> generator_rows(std::string_view gold);

void register_xor_sharing(py::module_& m);
void register_hamming_gate(py::module_& m);
void register_abc_resynth(py::module_& m);

}  // namespace orvane::parity_factor
