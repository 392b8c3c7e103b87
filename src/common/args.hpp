// Argument binding and exact-type checks with the host's TypeError wording.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace orvane::pyx {

namespace py = pybind11;

enum class Kind { PosOrKw, KwOnly };

struct Param {
    std::string name;
    Kind kind = Kind::PosOrKw;
    bool has_default = false;
    py::object default_value;
};

// A required parameter, by position or keyword.
Param arg(std::string name);
// An optional parameter with its default, by position or keyword.
Param arg(std::string name, py::object default_value);
// A required keyword-only parameter.
Param kwonly(std::string name);
Param kwonly(std::string name, py::object default_value);

// One function's parameter table. bind() places positional and keyword
// arguments, fills defaults and raises TypeError in the host's words:
//   "f() missing 1 required keyword-only argument: 'a'"
//   "f() got an unexpected keyword argument 'b'"
//   "f() takes 2 positional arguments but 3 were given"
//   "f() got multiple values for argument 'a'"
//
// A Signature may live in a function-level static: at process exit it lets go
// of its default values without touching the interpreter, which is gone by then.
class Signature {
public:
    Signature(std::string function_name, std::vector<Param> params);
    ~Signature();
    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;
    std::vector<py::object> bind(const py::args& args, const py::kwargs& kwargs) const;
    const std::string& name() const { return name_; }
    size_t index(const std::string& param) const;

private:
    std::string name_;
    std::vector<Param> params_;
    size_t n_positional_ = 0;
};

// Bound values by name.
class Bound {
public:
    Bound(const Signature& sig, const py::args& args, const py::kwargs& kwargs)
        : sig_(sig), values_(sig.bind(args, kwargs)) {}
    py::object& operator[](const std::string& name) { return values_[sig_.index(name)]; }
    const py::object& operator[](const std::string& name) const { return values_[sig_.index(name)]; }

private:
    const Signature& sig_;
    std::vector<py::object> values_;
};

// "Argument 'x' has incorrect type (expected int, got str)"
[[noreturn]] void raise_arg_type(const std::string& name, const std::string& expected, py::handle got);
std::string type_name(py::handle obj);

// Exact-type checks (subclasses refused); `allow_none` admits None.
void expect_str(py::handle v, const std::string& name, bool allow_none = false);
void expect_dict(py::handle v, const std::string& name, bool allow_none = false);
void expect_list(py::handle v, const std::string& name, bool allow_none = false);
void expect_tuple(py::handle v, const std::string& name, bool allow_none = false);
void expect_bool(py::handle v, const std::string& name, bool allow_none = false);

bool is_number(py::handle v);  // int (bool included), float or another real number
// Integer parameter: any real number, truncated toward zero (True -> 1).
py::int_ to_int(py::handle v, const std::string& name);
long long to_ll(py::handle v, const std::string& name);
// Float parameter: any real number, integers included.
double to_double(py::handle v, const std::string& name);

}  // namespace orvane::pyx
