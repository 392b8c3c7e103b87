// FIFO encoding detection: one-hot pointer declarations and rotate
// concatenations recognised in the gold text (no parsing), the binary width
// of the same pointers and the comment-only bridge-invariant text.
#include <pybind11/pybind11.h>

#include "args.hpp"
#include "host.hpp"
#include "regex.hpp"

namespace py = pybind11;
using namespace orvane;
using namespace orvane::pyx;

namespace {

// A range declaration ending in ":0]" whose first identifier names a pointer.
const Regex& declaration_re() {
    // Group 1 is the text before ":0]" and group 2 the name: "reg [7:0] wr_ptr" gives "7" and
    // "wr_ptr". The match is case-sensitive.
    static const Regex r(R"((?:reg|wire)\s+\[([^]]+):0\]\s+(\w*(?:ptr|pointer)\w*))");
    return r;
}
// {x[...:0], x[...]}: a rotate of one register.
const Regex& rotate_re() {
    // The back-reference makes both parts read the same register, as in {rd_ptr[6:0], rd_ptr[7]};
    // a concatenation of two different registers does not match.
    static const Regex r(R"(\{(\w+)\[.*?:0\]\s*,\s*\1\[.*?\]\})");
    return r;
}

// A new reference from the C API, or the error it set.
py::object checked(PyObject* r) {
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

bool less_than(py::handle a, long b) {
    int r = PyObject_RichCompareBool(a.ptr(), py::int_(b).ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool equal(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// name -> the value used for verification (concrete_for_sec, else default).
py::dict parameter_table(py::handle sig) {
    // A parameter with neither key maps to None, and a repeated name keeps its last value. The
    // key's presence decides, so a concrete_for_sec of None still hides the default.
    py::dict table;
    py::object params = dict_get(sig, "parameters", py::list());
    for (py::handle entry : py::iter(params)) {
        py::object name = entry["name"];
        py::object value = py::none();
        if (contains(entry, "concrete_for_sec"))
            value = entry["concrete_for_sec"];
        else if (contains(entry, "default"))
            value = entry["default"];
        table[name] = value;
    }
    return table;
}

// This dict carries no depth, width or pointer list, so a reader has to test swap_recommended
// first, as generate_binary_fifo_gate does.
py::dict negative(const char* reason) {
    py::dict d;
    d["swap_recommended"] = false;
    d["reason"] = reason;
    return d;
}

py::dict pointer(py::handle name, py::handle width) {
    py::dict d;
    d["name"] = name;
    d["width"] = width;
    return d;
}

// int(text) as the host reads it, or nothing when the text is no integer.
std::optional<py::object> integer_text(py::handle text) {
    // A ValueError is the expected answer for text such as "DEPTH-1" and is cleared before
    // returning; a different error propagates.
    PyObject* v = PyLong_FromUnicodeObject(text.ptr(), 10);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
}

}  // namespace

py::str generate_bridge_invariant(py::handle ptrs) {
    py::list elements;
    py::str form("// Bridge invariant: {0} one-hot maps to binary\n// $onehot({0}) && (binary_{0} == $clog2({0}))");
    for (py::handle entry : ptrs) elements.append(form.attr("format")(py::str(py::object(entry["name"]))));
    return py::str("\n").attr("join")(elements);
}

py::dict detect_fifo_encoding(py::handle gold_sv, py::handle sig) {
    py::dict table = parameter_table(sig);
    py::object depth = contains(table, "FIFO_DEPTH") ? table["FIFO_DEPTH"] : dict_get(table, "DEPTH", py::int_(0));
    // The truth test comes first so that a depth of None or 0 is answered here, before the
    // ordering comparison, which would raise a TypeError for None.
    if (!truthy(depth) || less_than(depth, 4)) return negative("depth too small");

    Utf8Text gold = utf8_of(gold_sv);
    auto text = [&](const Match& m, size_t g) { return str_of_utf8(m.view(g), gold.surrogates); };
    py::list ptrs;
    py::set seen;
    for (const Match& m : declaration_re().finditer(gold.bytes)) {
        py::object expr = text(m, 1).attr("strip")();
        py::str name = text(m, 2);
        if (contains(seen, name)) continue;
        // The name is marked before its width is judged. A pointer turned down below is therefore
        // not picked up again by a later declaration or by the rotate search.
        seen.add(name);
        if (auto value = integer_text(expr)) {
            py::object width = checked(PyNumber_Add(value->ptr(), py::int_(1).ptr()));
            // One-hot needs one bit per entry: at depth 8, "7" gives width 8 and is kept, while a
            // binary pointer's "2" gives 3 and is left out.
            if (equal(width, depth)) ptrs.append(pointer(name, width));
        } else if (contains(expr, "FIFO_DEPTH") || contains(expr, "DEPTH")) {
            ptrs.append(pointer(name, depth));
        }
    }
    // Rotates are a fallback for texts where no declaration qualified. They show no usable width,
    // so depth is assumed, and the name test ignores case here.
    if (py::len(ptrs) == 0) {
        for (const Match& m : rotate_re().finditer(gold.bytes)) {
            py::str name = text(m, 1);
            if (contains(name.attr("lower")(), "ptr") && !contains(seen, name)) {
                seen.add(name);
                ptrs.append(pointer(name, depth));
            }
        }
    }
    if (py::len(ptrs) == 0) return negative("no one-hot pointers detected");

    // The width holds the largest index, depth - 1: depth 8 gives 7 and so 3 bits, depth 5 gives 4
    // and also 3 bits.
    py::object binary_width = checked(PyNumber_Subtract(depth.ptr(), py::int_(1).ptr())).attr("bit_length")();
    py::object saved = py::int_(0);
    // The estimate sums the register bits dropped per pointer: two pointers of width 8 narrowed to
    // 3 save 5 + 5 = 10.
    for (py::handle p : ptrs)
        saved = checked(PyNumber_Add(saved.ptr(), checked(PyNumber_Subtract(py::object(p["width"]).ptr(), binary_width.ptr())).ptr()));

    py::dict d;
    d["swap_recommended"] = true;
    d["encoding"] = "one_hot";
    d["target_encoding"] = "binary";
    d["depth"] = depth;
    d["onehot_pointers"] = ptrs;
    d["onehot_width"] = depth;
    d["binary_width"] = binary_width;
    d["estimated_cells_saved"] = saved;
    d["bridge_invariant"] = generate_bridge_invariant(ptrs);
    return d;
}

void register_detect(py::module_& m) {
    static Signature detect_sig("detect_fifo_encoding", {arg("gold_sv"), arg("sig")});
    m.def("detect_fifo_encoding", [](py::args a, py::kwargs k) {
        Bound b(detect_sig, a, k);
        expect_str(b["gold_sv"], "gold_sv");
        expect_dict(b["sig"], "sig");
        return detect_fifo_encoding(b["gold_sv"], b["sig"]);
    });
    static Signature bridge_sig("_generate_bridge_invariant", {arg("ptrs"), arg("depth")});
    m.def("_generate_bridge_invariant", [](py::args a, py::kwargs k) {
        Bound b(bridge_sig, a, k);
        expect_list(b["ptrs"], "ptrs");
        // The depth is required and type-checked for the caller's sake, but the invariant text
        // does not depend on it.
        to_int(b["depth"], "depth");
        return generate_bridge_invariant(b["ptrs"]);
    });
}
