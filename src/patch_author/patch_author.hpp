// What the two halves of diff mode share: the parsed hunks and the module's
// error types.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvane::patch {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.patch_author";

// One hunk as the parser reads it. The numbers are the host's integers as
// written in the header; the body lines (prefix included, no line end) are
// views into the diff text the parser was given.
struct Hunk {
    py::object gold_start, gold_count, gate_start, gate_count;
    std::vector<std::string_view> lines;
};

// The hunks of a diff text (UTF-8), in the order of their headers; raises
// DiffParseError when there is none.
std::vector<Hunk> parse_hunks(std::string_view diff);

// The module's two error types (both kinds of ValueError).
py::handle diff_parse_error();
py::handle diff_apply_error();
[[noreturn]] void raise_error(py::handle type, const std::string& message);

// A text argument (a str, or a subclass of it) as UTF-8.
std::string text_arg(py::handle v, const char* name);

void register_diff_parse(py::module_& m);
void register_diff_apply(py::module_& m);

}  // namespace orvane::patch
