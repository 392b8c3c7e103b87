/*
 * Builds Python dataclasses at run time from a C++ field table and gives them methods written in
 * C++. make_record_type turns each Field into an entry for dataclasses.make_dataclass, puts the
 * optional post_init hook into the class namespace and stores the finished class on the module;
 * the overload with a slot keeps it there too. Methods are attached afterwards, since
 * add_plain_method reads the qualified name that make_record_type has set.
 */
#include "record.hpp"

#include <memory>

#include "args.hpp"

namespace orvane::pyx {

// None_ means that there is no default at all, so the constructor requires the argument; a default
// of Python's None is a Value field holding py::none().
Field field(std::string name) { return Field{std::move(name), Field::Default::None_, py::object()}; }
Field field(std::string name, py::object v) { return Field{std::move(name), Field::Default::Value, std::move(v)}; }
Field field_new_list(std::string name) { return Field{std::move(name), Field::Default::NewList, py::object()}; }
Field field_new_dict(std::string name) { return Field{std::move(name), Field::Default::NewDict, py::object()}; }

py::object make_record_type(py::module_& m, const std::string& name, const std::vector<Field>& fields,
                            RecordOptions opts) {
    py::module_ dc = py::module_::import("dataclasses");
    py::object any = py::module_::import("typing").attr("Any");
    py::object dc_field = dc.attr("field");
    // The order of the table is the constructor's positional order. dataclasses raises TypeError
    // when a required field follows one with a default.
    py::list field_table;
    for (const auto& f : fields) {
        switch (f.kind) {
            case Field::Default::None_:
                field_table.append(py::make_tuple(f.name, any));
                break;
            case Field::Default::Value:
                // All records share this one object. dataclasses raises ValueError for a list,
                // dict or set here, which is why those have factory kinds of their own.
                field_table.append(py::make_tuple(f.name, any, dc_field(py::arg("default") = f.value)));
                break;
            case Field::Default::NewList:
                field_table.append(py::make_tuple(f.name, any,
                                           dc_field(py::arg("default_factory") = py::module_::import("builtins").attr("list"))));
                break;
            case Field::Default::NewDict:
                field_table.append(py::make_tuple(f.name, any,
                                           dc_field(py::arg("default_factory") = py::module_::import("builtins").attr("dict"))));
                break;
        }
    }
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    if (opts.post_init) {
        // The generated __init__ calls __post_init__ only when the class has
        // it at creation, so it goes into the namespace, bound as a method.
        py::cpp_function hook([h = opts.post_init](py::object self) { h(self); }, py::name("__post_init__"));
        // A C function object does not bind to an instance on attribute lookup; this wrapper makes
        // it receive the record as self. PyInstanceMethod_New returns a new reference, so it is
        // stolen rather than borrowed.
        ns["__post_init__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(hook.ptr()));
    }
    py::object cls = dc.attr("make_dataclass")(name, field_table, py::arg("namespace") = ns,
                                               py::arg("frozen") = opts.frozen, py::arg("eq") = opts.eq);
    cls.attr("__qualname__") = name;
    m.attr(name.c_str()) = cls;
    return cls;
}

py::object make_record_type(Kept& slot, py::module_& m, const std::string& name, const std::vector<Field>& fields,
                            RecordOptions opts) {
    py::object cls = make_record_type(m, name, fields, std::move(opts));
    slot.set(cls);
    return cls;
}

void add_plain_method(py::object& cls, const char* name, std::function<py::object(py::object)> f) {
    const std::string qualname = py::str(cls.attr("__qualname__"));
    auto sig = std::make_shared<Signature>(qualname + "." + name, std::vector<Param>{arg("self")});
    // Taking args and kwargs leaves the argument check to Bound and the signature instead of
    // pybind11's overload matching, whose error text differs.
    add_method(cls, name, [sig, f = std::move(f)](py::args a, py::kwargs k) {
        Bound b(*sig, a, k);
        return f(b["self"]);
    });
}

py::dict record_fields_dict(py::handle record) {
    py::dict out;
    py::tuple fs = py::module_::import("dataclasses").attr("fields")(record);
    // fields() also fixes the order of the dict. Values are read as attributes, so a change made
    // by the post_init hook shows here.
    for (auto f : fs) {
        py::str n = f.attr("name");
        out[n] = record.attr(n);
    }
    return out;
}

py::object make_record(py::handle cls, py::dict kwargs) { return cls(**kwargs); }

}  // namespace orvane::pyx
