// The feedback on earlier attempts: the first five, each reported as a failure.
#include "args.hpp"
#include "brief_builder.hpp"
#include "host.hpp"

namespace orvane::brief {

using namespace orvane::pyx;

namespace {

// Turns the attempts into numbered lines and registers the function under the name by which the
// composer looks it up. An empty list gives an empty text, on which the composer drops its
// section.
constexpr Py_ssize_t kShown = 5;
constexpr Py_ssize_t kReasonCut = 150;

py::str format_prior_attempts(py::handle attempts) {
    expect_list(attempts, "attempts");
    std::string out;
    Py_ssize_t i = 0;
    for (py::handle a : slice_of(attempts, py::none(), py::int_(kShown))) {
        py::object get = a.attr("get");
        py::object reason = get("outcome_reason", "unknown");
        py::object delta = get("claimed_area_delta_pct", 0);
        // The reason is cut to 150 characters before it is folded into one line. A first entry
        // with -12 and "timeout" reads "1. Claimed -12% but FAILED: timeout".
        std::string line = std::to_string(++i) + ". Claimed " + item_text(delta) +
                           "% but FAILED: " + item_text(slice_of(reason, py::none(), py::int_(kReasonCut)));
        if (i > 1) out.push_back('\n');
        out += line;
    }
    return to_text(out);
}

}  // namespace

void register_prior_attempts(py::module_& m) {
    static Signature sig("_format_prior_attempts", {arg("attempts")});
    m.def("_format_prior_attempts", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return format_prior_attempts(b["attempts"]);
    });
}

}  // namespace orvane::brief
