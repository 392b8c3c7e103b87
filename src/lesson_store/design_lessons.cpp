// Lessons proved on other designs of the same class, from the current
// namespace, in directory-listing and recording order.
#include "args.hpp"
#include "lesson_store.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

// The class stored for a block, lower-cased; nullopt when there is none to use.
std::optional<py::object> stored_class(const std::string& dir) {
    std::string path = join_path(dir, "block_class.json");
    if (!is_file_checked(path)) return std::nullopt;
    try {
        ReadError err;
        py::object doc = read_json(path, err);
        if (err != ReadError::None) return std::nullopt;
        // A value without lower(), such as null, raises and ends as nullopt. A missing key gives
        // "" instead, which can match only an empty wanted class.
        return py::object(doc.attr("get")("block_class", "").attr("lower")());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;
    } catch (std::exception&) {
        return std::nullopt;
    }
}

// An absent key gives "", while a stored null gives "None", since str() is applied to whatever is
// there. The entry must be a dict, which the caller checks first; the borrowed reference is only
// wrapped, not released.
py::object delta_text(py::handle entry) {
    PyObject* v = PyDict_GetItemString(entry.ptr(), "measured_delta_pct");
    if (!v) return py::str("");
    return py::str(py::handle(v));
}

py::list cross_design_lessons(py::handle block_class, py::handle max_in) {
    expect_str(block_class, "block_class");
    if (max_in.is_none()) raise_arg_type("max_lessons", "int", max_in);
    long long max_lessons = to_ll(max_in, "max_lessons");
    py::object base = memory_base();
    std::string dir = path_text(base);
    py::list out;
    // Without a memory directory there are no lessons, which is an empty list and not an error.
    if (!is_dir_checked(dir)) return out;
    py::object wanted = block_class.attr("lower")();
    py::object fsdecode = py::module_::import("os").attr("fsdecode");
    // Nothing is sorted or weighted here, so the listing order decides which blocks fill the limit
    // first.
    for (const auto& name : list_dir(dir)) {
        std::string sub = join_path(dir, name);
        if (!is_dir_checked(sub)) continue;
        auto cls = stored_class(sub);
        if (!cls || !cls->equal(wanted)) continue;
        std::string sp = join_path(sub, "successes.json");
        if (!is_file_checked(sp)) continue;
        // A file that fails part way keeps the lessons already appended, and the walk goes on with
        // the next directory.
        try {
            ReadError err;
            py::object doc = read_json(sp, err);
            if (err != ReadError::None) continue;
            py::object block_hash = fsdecode(py::bytes(name));
            for (py::handle e : py::iter(doc)) {
                // This check must come before delta_text, which uses the dict C API directly on
                // the entry. The throw is caught by the std::exception handler below, so the rest
                // of this file is skipped.
                if (!PyDict_Check(e.ptr())) throw py::type_error("a success entry must be an object");
                py::object get = e.attr("get");
                py::dict lesson;
                // Another block's texts go to the prompt composer on one line.
                lesson["transformation_class"] = one_line_obj(get("transformation_class", ""));
                lesson["measured_delta_pct"] = delta_text(e);
                lesson["engine"] = one_line_obj(get("engine", ""));
                lesson["block_hash"] = block_hash;
                out.append(lesson);
                // Tested after each append, so with the default of 3 the third lesson ends the
                // whole walk and later directories are not read.
                if (static_cast<long long>(py::len(out)) >= max_lessons) return out;
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        } catch (std::exception&) {
        }
    }
    return out;
}

}  // namespace

void register_design_lessons(py::module_& m) {
    static Signature sig("cross_design_lessons", {arg("block_class"), arg("max_lessons", py::int_(3))});
    m.def("cross_design_lessons", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return cross_design_lessons(b["block_class"], b["max_lessons"]);
    });
}

}  // namespace orvane::lesson
