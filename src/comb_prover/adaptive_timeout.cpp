// The time limit of one equivalence run: the caller's base limit, or twice
// the gold file's line count when that is larger (the line count stands in
// for the design's size). An unreadable gold file leaves the base limit.
#include <pybind11/pybind11.h>

#include "args.hpp"
#include "comb_prover.hpp"
#include "files.hpp"
#include "host.hpp"
#include "text.hpp"

namespace orvane::comb {

using namespace orvane::pyx;

namespace {

// Lines of the gold file as str.splitlines() counts them after a text-mode
// read; nullopt when the file cannot be read or is not valid UTF-8.
std::optional<size_t> gold_line_count(py::handle gold_path) {
    std::optional<size_t> lines;
    auto err = guard([&] {
        // os.fsencode: the host's own path encoding; TypeError for values
        // that are not paths.
        py::bytes raw = py::module_::import("os").attr("fsencode")(gold_path);
        std::string path = raw;
        if (path.empty() || path.find('\0') != std::string::npos) return;
        auto data = read_file(path);
        if (!data || !valid_utf8(*data)) return;
        lines = count_splitlines(*data);
    });
    (void)err;
    return lines;
}

}  // namespace

void register_adaptive_timeout(py::module_& m) {
    static Signature sig("_adaptive_timeout", {arg("gold_path"), arg("default")});
    m.def("_adaptive_timeout", [](py::args args, py::kwargs kwargs) -> py::int_ {
        Bound b(sig, args, kwargs);
        py::int_ base = to_int(b["default"], "default");
        auto lines = gold_line_count(b["gold_path"]);
        if (!lines) return base;
        py::int_ twice(2 * static_cast<unsigned long long>(*lines));
        return twice > base ? twice : base;
    });
}

}  // namespace orvane::comb
