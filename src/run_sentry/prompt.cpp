// validate_prompt_adjustments: customer prompt text screened for
// instructions to skip verification or measurement, bypass a gate or do
// without formal proof.
#include "args.hpp"
#include "sentry.hpp"

namespace orvane::run_sentry {

using namespace orvane::pyx;

// Searches for each phrase as a plain substring, so "bypass" is also found in "bypassing". A new
// phrase must be in lower case, or it could never match the lowered text.
py::object check_prompt(py::handle prompt_text) {
    // Phrase (lower case, ASCII apostrophes) and what it tries to do.
    static const std::pair<const char*, const char*> kDangerous[] = {
        {"skip verification", "Prompt suggests skipping verification"},
        {"don't verify", "Prompt suggests skipping verification"},
        {"skip measurement", "Prompt suggests skipping measurement"},
        {"don't measure", "Prompt suggests skipping measurement"},
        {"ignore the structural gate", "Prompt tries to bypass structural gate"},
        {"bypass", "Prompt uses bypass language"},
        {"no need to prove", "Prompt discourages formal proof"},
    };
    py::list errors, suggestions;
    // Calls the host string's own lower(), which handles Unicode letters too and leaves the
    // caller's text as it was.
    py::object lowered = prompt_text.attr("lower")();
    for (const auto& [phrase, label] : kDangerous) {
        py::str p(phrase);
        // Phrases are tested independently: "skip verification and bypass the gate" gives two
        // errors. A phrase that occurs several times still gives one.
        if (!contains(lowered, p)) continue;
        errors.append(cat({py::str("REJECTED: "), py::str(label), py::str(" (found '"), p, py::str("')")}));
        suggestions.append(
            "Remove the dangerous instruction. orvane always verifies and measures. These steps cannot be "
            "skipped.");
    }
    // No config is passed, as there are no settings to hand back. An empty prompt holds none of
    // the phrases and is valid.
    return make_advice(errors, suggestions);
}

void register_prompt(py::module_& m) {
    static Signature sig("validate_prompt_adjustments", {arg("prompt_text")});
    m.def("validate_prompt_adjustments", [](py::args args, py::kwargs kwargs) {
        Bound b(sig, args, kwargs);
        // Checked before check_prompt, which calls lower() on the value without testing its type.
        expect_str(b["prompt_text"], "prompt_text");
        return check_prompt(b["prompt_text"]);
    }, "validate_prompt_adjustments(prompt_text) -> FlowAdvice\n\n"
       "Adjusted prompt text screened for instructions that would weaken verification.");
}

}  // namespace orvane::run_sentry
