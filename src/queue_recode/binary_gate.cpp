// The binary-pointer FIFO gate: the gold module's text under the gate's
// name, each one-hot pointer narrowed to the binary width, its rotate turned
// into an increment and its one-hot reset into zero. A text rewrite, not an
// RTL transformation: every read of the pointers' bits stays as it is, so the
// result is only a candidate that the formal engines still have to check.
#include <pybind11/pybind11.h>

#include <string>

#include "args.hpp"
#include "host.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace py = pybind11;
using namespace orvane;
using namespace orvane::pyx;

namespace {

py::str name_text(py::handle v, const char* what) {
    if (!PyUnicode_Check(v.ptr()))
        throw py::type_error(std::string(what) + " must be a str, not " + type_name(v));
    return py::reinterpret_borrow<py::str>(v);
}

// str(a - 1) in the host's arithmetic (a TypeError for a non-number).
py::str minus_one_text(py::handle a) {
    PyObject* r = PyNumber_Subtract(a.ptr(), py::int_(1).ptr());
    if (!r) throw py::error_already_set();
    return py::str(py::reinterpret_steal<py::object>(r));
}

}  // namespace

py::object generate_binary_fifo_gate(py::handle gold_sv, py::handle sig, py::handle analysis) {
    if (!truthy(dict_get(analysis, "swap_recommended", py::none()))) return py::none();

    py::str module = name_text(dict_get(sig, "target_module", py::str("")), "sig['target_module']");
    py::object gate_default = py::str("{}_gate").format(module);
    py::str gate = name_text(dict_get(sig, "gate_module", gate_default), "sig['gate_module']");
    static_cast<void>(py::object(analysis["depth"]));  // required, though the gate does not depend on it
    py::object binary_width = analysis["binary_width"];

    Utf8Text gold = utf8_of(gold_sv), mod = utf8_of(module), gate_name = utf8_of(gate);
    // A module is found by its whole name only: "fifo" is not the "fifo" of
    // "fifo_ctrl", and no name at all names no module.
    if (mod.bytes.empty()) return py::none();
    const Regex header_re("(\\bmodule\\s+" + Regex::escape(mod.bytes) + "(?![A-Za-z0-9_$]).*?\\);)", Regex::DOTALL);
    auto header_match = header_re.search(gold.bytes);
    if (!header_match) return py::none();

    std::string header = header_match->group(1);
    const std::string old_head = "module " + mod.bytes;
    if (size_t at = find_whole(header, old_head); at != std::string::npos)
        header.replace(at, old_head.size(), "module " + gate_name.bytes);

    std::string body = gold.bytes.substr(header_match->end());
    size_t last = body.rfind("endmodule");
    if (last == std::string::npos) return py::none();
    body.resize(last);

    // The pointers are read only once there is a body to rewrite.
    py::object pointers = analysis["onehot_pointers"];
    std::vector<Utf8Text> names;
    for (py::handle entry : py::iter(pointers)) {
        py::str n = name_text(py::object(entry["name"]), "pointer name");
        py::object width = entry["width"];
        Utf8Text name = utf8_of(n);
        std::string esc = Regex::escape(name.bytes);
        std::string one_hot_top = utf8_of(minus_one_text(width)).bytes;
        std::string binary_top = utf8_of(minus_one_text(binary_width)).bytes;
        std::string binary = utf8_of(py::str(binary_width)).bytes;

        const Regex declaration("reg\\s+\\[" + Regex::escape(one_hot_top) + ":0\\]\\s+" + esc);
        const Regex rotate(esc + "\\s*<=\\s*\\{.*?\\}");
        const Regex reset(esc + "\\s*<=\\s*\\d+'b0*1\\s*;");
        body = declaration.sub(body, "reg [" + binary_top + ":0] " + name.bytes);
        body = rotate.sub(body, name.bytes + " <= " + name.bytes + " + 1");
        body = reset.sub(body, name.bytes + " <= " + binary + "'b0;");
        names.push_back(std::move(name));
    }

    std::vector<const Utf8Text*> inputs{&gold, &mod, &gate_name};
    for (const Utf8Text& n : names) inputs.push_back(&n);
    return str_of_utf8(header + "\n" + body + "\nendmodule\n", joint_surrogates(inputs));
}

void register_binary_gate(py::module_& m) {
    static Signature sig("generate_binary_fifo_gate", {arg("gold_sv"), arg("sig"), arg("analysis")});
    m.def("generate_binary_fifo_gate", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        expect_str(b["gold_sv"], "gold_sv");
        expect_dict(b["sig"], "sig");
        expect_dict(b["analysis"], "analysis");
        return generate_binary_fifo_gate(b["gold_sv"], b["sig"], b["analysis"]);
    });
}
