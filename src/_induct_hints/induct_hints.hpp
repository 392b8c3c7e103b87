// Bridge-invariant generation: ask the model for an invariant that lets
// k-induction close one miter property, inject it into a copy of the miter as
// an assumption, re-check with the engine, within a bounded number of tries.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::induct {

namespace py = pybind11;

inline constexpr const char* kModuleName = "orvane.sec.closed_loop._induct_hints";
// The miter's top module, as the host's equivalence check writes it.
inline constexpr const char* kMiterTop = "sec_miter";

// InvariantCandidate, InductHintsAttempt, InductHintsResult (assumption_stack),
// _candidate_to_dict, _CANONICAL_BRIDGE_THEOREMS, _stamp_proves_obligation.
void register_records(py::module_& m);
// _SYSTEM_PROMPT, _FENCED_JSON_RE, _parse_llm_response, _build_user_prompt.
void register_prompt(py::module_& m);
// _verify_with_assume.
void register_recheck(py::module_& m);
// _run_induct_hints_loop.
void register_loop(py::module_& m);
// generate_invariant (reads the model preset for its default).
void register_entry(py::module_& m);

py::object candidate_type();
py::object attempt_type();
py::object result_type();

// The label rule of parsed replies: ^[a-z][a-z0-9_]*$ (ASCII only).
bool is_label(py::handle text);


// The bundle file that a signature entry names: bundle / sig[key], where the
// entry must be a relative path that stays inside the bundle (symbolic links
// resolved). KeyError when the key is missing, ValueError when it leaves.
py::object bundle_member(const py::object& bundle, py::handle sig, const char* key, const char* function);

// A whole text file as the host's Path.read_text() reads it.
py::str read_whole(const py::object& path);

}  // namespace orvane::induct
