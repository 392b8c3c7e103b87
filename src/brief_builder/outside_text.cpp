// Outside text inside the prompt: it keeps its words but not the power to
// start a line that reads as one of the composer's own.
#include "brief_builder.hpp"
#include "host.hpp"
#include "text.hpp"

namespace orvane::brief {

using namespace orvane::pyx;

namespace {

std::string text_form(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return utf8(value);
    return utf8(py::str(value));
}

bool only(std::string_view s, char c) {
    std::string scratch;
    std::string_view t = host_strip(s, scratch);
    return !t.empty() && t.find_first_not_of(c) == std::string_view::npos;
}

// `s` begins with no white space. A heading ("#" marks, then white space or
// nothing), the underline of one ("---", "==="), a code fence ("```", "~~~")
// or a line of a diff's frame ("--- ", "+++ ", "@@").
bool structural(std::string_view s) {
    if (s.empty()) return false;
    if (starts_with(s, "```") || starts_with(s, "~~~") || starts_with(s, "@@") || starts_with(s, "--- ") ||
        starts_with(s, "+++ ") || only(s, '-') || only(s, '=') || only(s, '+'))
        return true;
    size_t marks = s.find_first_not_of('#');
    if (marks == 0) return false;
    if (marks == std::string_view::npos) return true;
    std::string scratch;
    return host_strip(s.substr(marks), scratch, true, false).size() < s.size() - marks;
}

}  // namespace

py::object slice_of(py::handle value, py::handle start, py::handle stop) {
    py::object s = py::reinterpret_steal<py::object>(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    if (!s) throw py::error_already_set();
    PyObject* r = PyObject_GetItem(value.ptr(), s.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

std::string item_text(py::handle value) { return one_line(text_form(value)); }

std::string block_text(py::handle value) {
    std::string text = text_form(value);
    auto lines = split_lines(text, false);
    auto ended = split_lines(text, true);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string scratch;
        size_t lead = lines[i].size() - host_strip(lines[i], scratch, true, false).size();
        if (structural(lines[i].substr(lead))) {
            out.append(ended[i].substr(0, lead));
            out.push_back('\\');
            out.append(ended[i].substr(lead));
        } else {
            out.append(ended[i]);
        }
    }
    return out;
}

}  // namespace orvane::brief
