/*
 * Turns a Python call's positional and keyword arguments into one vector with a slot per declared
 * parameter, then checks or converts the slots. Signature::bind fills the vector in declaration
 * order, so an index from Signature::index fits it, and Bound keeps the result. apply_checks then
 * works on those stored values in place, through to_int and the expect_ functions. A mismatch
 * leaves as a C++ exception that pybind11 turns into a Python TypeError.
 */
#include "args.hpp"
#include "once.hpp"

#include <climits>
#include <cmath>

namespace orvane::pyx {

Param arg(std::string name) { return Param{std::move(name), Kind::PosOrKw, false, py::object()}; }
Param arg(std::string name, py::object d) { return Param{std::move(name), Kind::PosOrKw, true, std::move(d)}; }
Param kwonly(std::string name) { return Param{std::move(name), Kind::KwOnly, false, py::object()}; }
Param kwonly(std::string name, py::object d) { return Param{std::move(name), Kind::KwOnly, true, std::move(d)}; }

Signature::Signature(std::string function_name, std::vector<Param> params)
    : name_(std::move(function_name)), params_(std::move(params)) {
    // Counts from the member params_, because the params argument has already been moved from.
    for (const auto& p : params_)
        if (p.kind == Kind::PosOrKw) ++n_positional_;
}

Signature::~Signature() {
    if (Py_IsInitialized()) return;  // defaults are released normally
    // release() gives up each pointer without a decref, so the member destructors that run next
    // have no Python object to touch.
    for (auto& p : params_) p.default_value.release();
}

// A linear search by exact name. An unknown name is a mistake in the calling C++ code, so it
// throws std::out_of_range and not a TypeError.
size_t Signature::index(const std::string& param) const {
    for (size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == param) return i;
    throw std::out_of_range("no parameter " + param + " in " + name_);
}

// One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c' with a comma before the
// last "and".
static std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) {
            if (names.size() == 2) out += " and ";
            else if (i + 1 == names.size()) out += ", and ";
            else out += ", ";
        }
        out += "'" + names[i] + "'";
    }
    return out;
}

// Works in a fixed order: positionals, keywords, the check for too many positionals, then defaults
// and missing arguments. The order decides which error a call with several mistakes reports. `set`
// marks filled slots, so a value passed twice is told apart from one left out.
std::vector<py::object> Signature::bind(const py::args& args, const py::kwargs& kwargs) const {
    const size_t nargs = args.size();
    std::vector<py::object> values(params_.size());
    std::vector<bool> set(params_.size(), false);
    size_t pi = 0;
    // Stops when either side runs out. Surplus positionals are left unplaced here and reported
    // after the keywords have been looked at.
    for (size_t i = 0; i < params_.size() && pi < nargs; ++i) {
        if (params_[i].kind != Kind::PosOrKw) continue;
        values[i] = py::reinterpret_borrow<py::object>(args[pi++]);
        set[i] = true;
    }
    for (auto item : kwargs) {
        std::string key = py::str(item.first);
        size_t idx = params_.size();
        for (size_t i = 0; i < params_.size(); ++i)
            if (params_[i].name == key) { idx = i; break; }
        if (idx == params_.size())
            throw py::type_error(name_ + "() got an unexpected keyword argument '" + key + "'");
        if (set[idx]) throw py::type_error(name_ + "() got multiple values for argument '" + key + "'");
        values[idx] = py::reinterpret_borrow<py::object>(item.second);
        set[idx] = true;
    }
    // The host names a bad keyword before it counts the positional arguments.
    if (nargs > n_positional_) {
        // With two positional parameters, one of them with a default, three arguments give "takes
        // from 1 to 2 positional arguments but 3 were given".
        size_t min_pos = 0;
        for (const auto& p : params_)
            if (p.kind == Kind::PosOrKw && !p.has_default) ++min_pos;
        std::string takes;
        if (min_pos != n_positional_)
            takes = "from " + std::to_string(min_pos) + " to " + std::to_string(n_positional_) + " positional arguments";
        else
            takes = std::to_string(n_positional_) + (n_positional_ == 1 ? " positional argument" : " positional arguments");
        // Keyword-only arguments are mentioned only when some were passed, as in "takes 1
        // positional argument but 2 positional arguments (and 1 keyword-only argument) were
        // given".
        size_t kw_given = 0;
        for (auto item : kwargs) {
            std::string key = py::str(item.first);
            for (const auto& p : params_)
                if (p.kind == Kind::KwOnly && p.name == key) ++kw_given;
        }
        std::string given = std::to_string(nargs);
        if (kw_given)
            given += std::string(nargs == 1 ? " positional argument" : " positional arguments") + " (and " +
                     std::to_string(kw_given) + (kw_given == 1 ? " keyword-only argument)" : " keyword-only arguments)");
        given += nargs == 1 && !kw_given ? " was given" : " were given";
        throw py::type_error(name_ + "() takes " + takes + " but " + given);
    }
    // Missing names are gathered first so that one error lists them all; positional ones are
    // reported before keyword-only ones.
    std::vector<std::string> missing_pos, missing_kw;
    for (size_t i = 0; i < params_.size(); ++i) {
        if (set[i]) continue;
        if (params_[i].has_default) {
            // Every call that omits the argument receives this same default object, so changing it
            // in place would show in later calls.
            values[i] = params_[i].default_value;
            continue;
        }
        (params_[i].kind == Kind::PosOrKw ? missing_pos : missing_kw).push_back(params_[i].name);
    }
    auto missing = [&](const std::vector<std::string>& names, const char* kind) {
        throw py::type_error(name_ + "() missing " + std::to_string(names.size()) + " required " + kind +
                             (names.size() == 1 ? " argument: " : " arguments: ") + quoted_list(names));
    };
    if (!missing_pos.empty()) missing(missing_pos, "positional");
    if (!missing_kw.empty()) missing(missing_kw, "keyword-only");
    return values;
}

std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

void raise_arg_type(const std::string& name, const std::string& expected, py::handle got) {
    throw py::type_error("Argument '" + name + "' has incorrect type (expected " + expected + ", got " +
                         type_name(got) + ")");
}

#define ORVANE_EXPECT(fn, check, label)                                  \
    void fn(py::handle v, const std::string& name, bool allow_none) {    \
        if (allow_none && v.is_none()) return;                           \
        if (!(check(v.ptr()))) raise_arg_type(name, label, v);           \
    }
ORVANE_EXPECT(expect_str, PyUnicode_CheckExact, "str")
ORVANE_EXPECT(expect_dict, PyDict_CheckExact, "dict")
ORVANE_EXPECT(expect_list, PyList_CheckExact, "list")
ORVANE_EXPECT(expect_tuple, PyTuple_CheckExact, "tuple")
ORVANE_EXPECT(expect_bool, PyBool_Check, "bool")
#undef ORVANE_EXPECT

bool is_number(py::handle v) {
    // Settles ints, bools and floats without needing the numbers module.
    if (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) return true;
    static Once<py::handle> real;  // constant-initialised: no guard of its own
    // A negative result means that a Python exception is already set, which must be passed on and
    // not read as "no".
    int r = PyObject_IsInstance(v.ptr(), once_attr(real, "numbers", "Real").ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// An exact int comes back as the same object. Everything else goes through PyNumber_Long, which
// turns 2.9 into 2, -2.9 into -2 and True into 1; NaN and infinity raise Python's own error there.
py::int_ to_int(py::handle v, const std::string& name) {
    if (PyLong_CheckExact(v.ptr())) return py::reinterpret_borrow<py::int_>(v);
    if (!is_number(v)) raise_arg_type(name, "int", v);
    PyObject* r = PyNumber_Long(v.ptr());  // int() truncates toward zero
    if (!r) throw py::error_already_set();
    // PyNumber_Long returns a new reference, so it is stolen; borrowing would leak it.
    return py::reinterpret_steal<py::int_>(r);
}

long long to_ll(py::handle v, const std::string& name) {
    py::int_ i = to_int(v, name);
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    // Values outside the range saturate: 2**63 becomes LLONG_MAX. The overflow flag is needed
    // because the call returns -1 then, which is also a valid value.
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}

double to_double(py::handle v, const std::string& name) {
    if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    if (!is_number(v)) raise_arg_type(name, "float", v);
    double d = PyFloat_AsDouble(v.ptr());
    // -1.0 can be a real value, so only a pending exception marks failure, for example an int too
    // large for a double.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

void apply_checks(Bound& b, const std::vector<Check>& checks) {
    for (const auto& c : checks) {
        // A reference into the Bound, so the converted values below replace the originals for
        // later readers.
        py::object& v = b[c.name];
        switch (c.conv) {
            case Conv::Any: break;
            case Conv::Int: v = to_int(v, c.name); break;
            case Conv::IntOrNone:
                if (!v.is_none()) v = to_int(v, c.name);
                break;
            case Conv::Str: expect_str(v, c.name); break;
            case Conv::Dict: expect_dict(v, c.name); break;
            case Conv::List: expect_list(v, c.name); break;
            case Conv::ListOrNone: expect_list(v, c.name, /*allow_none=*/true); break;
        }
    }
}

}  // namespace orvane::pyx
