// Argument binding and exact-type checks with the host's TypeError wording.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <variant>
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
    // By the parameter's place in the signature.
    py::object& at(size_t i) { return values_.at(i); }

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

// How a bound argument is checked, or converted in place, before it is used:
// any value; an integer (to_int); an integer or None; exactly a str, a dict, a
// list, or a list or None (expect_*). A failing check is the host's TypeError
// naming the argument.
enum class Conv { Any, Int, IntOrNone, Str, Dict, List, ListOrNone };

struct Check {
    std::string name;
    Conv conv;
};

// Apply the checks in the order given: the first that fails raises.
void apply_checks(Bound& b, const std::vector<Check>& checks);

// The keyword arguments of a function that gathers them into one record R:
// its parameters, each with the member of R that stores it (none: the caller
// reads it from the Bound that into() returns), and the checks, in the order
// in which the function makes them. Like a Signature, it may live in a
// function-level static.
template <typename R>
class Unpack {
public:
    using Member = std::variant<std::monostate, py::object R::*, py::dict R::*>;
    struct Field {
        Param param;
        Member member;
    };

    Unpack(std::string function_name, const std::vector<Field>& fields, std::vector<Check> checks)
        : sig_(std::move(function_name), params_of(fields)), checks_(std::move(checks)) {
        for (const auto& f : fields) {
            members_.push_back(f.member);
            names_.push_back(f.param.name);
        }
    }

    // Bind the arguments, check them, and store each into its member of `rec`.
    Bound into(R& rec, const py::args& args, const py::kwargs& kwargs) const {
        Bound b(sig_, args, kwargs);
        apply_checks(b, checks_);
        for (size_t i = 0; i < members_.size(); ++i) {
            if (auto* obj = std::get_if<py::object R::*>(&members_[i])) {
                rec.*(*obj) = b.at(i);
            } else if (auto* dict = std::get_if<py::dict R::*>(&members_[i])) {
                expect_dict(b.at(i), names_[i]);
                rec.*(*dict) = py::reinterpret_borrow<py::dict>(b.at(i));
            }
        }
        return b;
    }

private:
    static std::vector<Param> params_of(const std::vector<Field>& fields) {
        std::vector<Param> params;
        for (const auto& f : fields) params.push_back(f.param);
        return params;
    }

    Signature sig_;
    std::vector<Member> members_;
    std::vector<std::string> names_;
    std::vector<Check> checks_;
};

}  // namespace orvane::pyx
