// Assumption mining: the model proposes operating-mode assertions about a
// block's gold module, each is proved on the gold by bounded model checking,
// and the proved ones can be re-checked on a gate.
#pragma once

#include "sv_expression.hpp"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::premise {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.premise_harvest";
inline constexpr const char* kLogger = "orvane.premise_harvest";

// records.cpp: AssumptionStatus, InnerAttemptStatus, InnerRetryAttempt,
// MinedAssumption, AssumptionMiningResult (with to_dict).
void register_records(py::module_& m);
py::object inner_retry_attempt_type();
py::object mined_assumption_type();
py::object mining_result_type();
// A value as plain data: records become dicts of their fields, tuples,
// lists and dicts are converted element by element, anything else is kept.
py::object to_plain(py::handle value);

// prompt.cpp: _SYSTEM_PROMPT, _FENCED_JSON_RE, _SVA_ID_RE, _build_user_prompt,
// _parse_assertions_from_llm.
extern const std::string_view kSystemPrompt;
void register_prompt(py::module_& m);
// Whether `id` is an assertion id the system accepts (^[a-z][a-z0-9_]*$).
bool valid_assertion_id(std::string_view id);

// injection.cpp: _inject_assertion_into_module.
void register_injection(py::module_& m);
// Byte offset of the "endmodule" that closes the first definition of
// `target`, as the injector finds it; nullopt when there is none.
std::optional<size_t> target_module_end(std::string_view rtl, std::string_view target);
// The expression the injector checks for `sva_text`: trimmed, trailing
// semicolons dropped, a clocked `assert property (...)` wrapper reduced.
py::str clean_expression(py::handle sva_text);
// Whether `rtl` uses `name` as a whole word.
bool uses_word(std::string_view rtl, std::string_view name);

// proof.cpp: _verify_one_assertion, _classify_ebmc_verdict.
void register_proof(py::module_& m);

// gate_recheck.cpp: verify_assumptions_on_gate.
void register_gate_recheck(py::module_& m);

// driver.cpp: premise_harvest, _maybe_emit_assumption_mining_event.
void register_driver(py::module_& m, py::object default_model);

}  // namespace orvane::premise
