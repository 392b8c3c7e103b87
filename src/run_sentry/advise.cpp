// advise_flow: the advisory tool's answer on a proposed flow (run settings
// and prompt text), checked before the customer's agent runs it.
#include "args.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "sentry.hpp"

namespace orvane::run_sentry {

using namespace orvane::pyx;

namespace {

void extend(py::list& into, py::handle from) {
    for (auto item : from) into.append(item);
}

py::dict advise(py::object config_dict, py::object prompt_text) {
    // Taken afresh on every call, so that the host's current loader answers.
    py::object load_run_settings = from_import("orvane.sec.closed_loop.run_settings", "load_run_settings");

    bool valid = true;
    py::list errors, suggestions;

    if (!config_dict.is_none()) {
        // Every entry is an override; a "config_path" entry names no field and
        // never makes the loader read a file.
        py::dict overrides;
        for (auto item : py::reinterpret_borrow<py::dict>(config_dict)) {
            if (!PyUnicode_Check(item.first.ptr())) throw py::type_error("keywords must be strings");
            if (PyUnicode_CompareWithASCIIString(item.first.ptr(), "config_path") == 0) continue;
            overrides[item.first] = item.second;
        }
        try {
            py::object settings = load_run_settings(**overrides);
            py::object verdict = check_flow(settings);
            if (!truthy(verdict.attr("valid"))) valid = false;
            extend(errors, verdict.attr("errors"));
            extend(suggestions, verdict.attr("suggestions"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            valid = false;
            errors.append(cat({py::str("Invalid config: "), e.value()}));
        }
    }

    if (!prompt_text.is_none()) {
        py::object verdict = check_prompt(prompt_text);
        if (!truthy(verdict.attr("valid"))) valid = false;
        extend(errors, verdict.attr("errors"));
        extend(suggestions, verdict.attr("suggestions"));
    }

    py::dict result;
    result["valid"] = py::bool_(valid);
    result["errors"] = errors;
    result["suggestions"] = suggestions;
    result["message"] = py::str(valid ? "Flow is safe to execute."
                                      : "Flow REJECTED. Fix the errors above before running. orvane enforces "
                                        "these safety constraints structurally \u2014 they cannot be bypassed.");
    return result;
}

}  // namespace

void register_advise(py::module_& m) {
    static Signature sig("advise_flow", {arg("config_dict", py::none()), arg("prompt_text", py::none())});
    m.def("advise_flow", [](py::args args, py::kwargs kwargs) {
        Bound b(sig, args, kwargs);
        expect_dict(b["config_dict"], "config_dict", true);
        expect_str(b["prompt_text"], "prompt_text", true);
        return advise(b["config_dict"], b["prompt_text"]);
    }, "advise_flow(config_dict=None, prompt_text=None) -> dict\n\n"
       "The advisory tool orvane_advise_flow: valid, errors, suggestions and a closing message.");
}

}  // namespace orvane::run_sentry
