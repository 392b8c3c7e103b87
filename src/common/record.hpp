// Record types from a field table. A record type is a host dataclass, so its
// construction errors, equality, hashing (frozen records), repr and
// immutability errors are exactly the host's own.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

#include "once.hpp"

namespace orvane::pyx {

namespace py = pybind11;

struct Field {
    enum class Default { None_, Value, NewList, NewDict };
    std::string name;
    Default kind = Default::None_;
    py::object value;  // for Default::Value
};

// A field with no default (required).
Field field(std::string name);
// A field with a default value.
Field field(std::string name, py::object default_value);
// A field whose default is a new empty list / dict for each record.
Field field_new_list(std::string name);
Field field_new_dict(std::string name);

struct RecordOptions {
    bool frozen = true;
    bool eq = true;
    // Runs at the end of every construction, after the fields are set (the
    // record's __post_init__); an exception it throws ends the construction.
    std::function<void(py::object)> post_init;
};

// Define record type `name` in module `m` (sets __module__ and __qualname__,
// and stores it as m.<name>). Returns the type object.
py::object make_record_type(py::module_& m, const std::string& name, const std::vector<Field>& fields,
                            RecordOptions opts = {});
// The same, and the type kept in `slot` for the module's functions that
// build such records.
py::object make_record_type(Kept& slot, py::module_& m, const std::string& name, const std::vector<Field>& fields,
                            RecordOptions opts = {});

// Attach a method implemented in C++ to a record type.
template <typename F>
void add_method(py::object& cls, const char* name, F&& f) {
    py::cpp_function cf(std::forward<F>(f), py::name(name), py::is_method(cls),
                        py::sibling(py::getattr(cls, name, py::none())));
    py::setattr(cls, name, cf);
}

// Attach a method that takes nothing but the record itself. Any other
// argument is the host's TypeError, named as the host names a method
// ("R.m() takes 1 positional argument but 2 were given", "R.m() missing 1
// required positional argument: 'self'").
void add_plain_method(py::object& cls, const char* name, std::function<py::object(py::object)> f);

// Field values in declaration order, as a new dict (shallow).
py::dict record_fields_dict(py::handle record);

// Build a record by keywords (what a caller gets back from our functions).
py::object make_record(py::handle cls, py::dict kwargs);

}  // namespace orvane::pyx
