// What the composer's topic files share.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvane::brief {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.brief_builder";

// _CLASS_HINTS, the table built at load.
py::handle class_hints();

// The calling thread's memory flag.
void set_memory_flag(bool loaded);

// Outside text (hints, assumptions, reasons, other blocks' lessons) as it is
// printed into the prompt, so that it cannot end a section or open one of its
// own: an item's text form stays on its one line (every line break becomes a
// blank); a multi-line text keeps its lines, but a line that would read as a
// heading, a code fence or a diff marker is escaped with a backslash.
std::string item_text(py::handle value);
std::string block_text(py::handle value);

// value[start:stop] as the host slices it: any object that takes a slice
// (a text is cut into characters), the host's errors for any other.
py::object slice_of(py::handle value, py::handle start, py::handle stop);

void register_class_hints(py::module_& m);
void register_memory_flag(py::module_& m);
void register_prior_attempts(py::module_& m);
void register_compose(py::module_& m);

}  // namespace orvane::brief
