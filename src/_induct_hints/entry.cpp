// generate_invariant: reads the iteration bundle, builds the injection target
// and finds the property's assertion line, then runs the loop inside one
// observe session between a start and a result event.
#include "args.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "induct_hints.hpp"
#include "once.hpp"
#include "sv_expression.hpp"

namespace orvane::induct {

using namespace orvane::pyx;

namespace {

// The model preset as it stood when the module was loaded.
Kept g_default_model;

py::object type_of(py::handle v) { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(v.ptr()))); }

// A str that is a plain Verilog identifier.
bool is_identifier(py::handle v) {
    if (!PyUnicode_Check(v.ptr())) return false;
    const Py_ssize_t n = PyUnicode_GetLength(v.ptr());
    if (n <= 0 || !identifier_start(PyUnicode_ReadChar(v.ptr(), 0))) return false;
    for (Py_ssize_t i = 1; i < n; ++i)
        if (!identifier_char(PyUnicode_ReadChar(v.ptr(), i))) return false;
    return true;
}

// The condition under which the reset is held: "!rst_n" for an active-low
// port. The port name becomes part of the engine's reset expression and of
// the miter text, so only a plain identifier is taken.
py::object reset_disable_expr(py::handle sig) {
    py::object active_low = sig.attr("get")("reset_active_low", true);
    py::object port = sig.attr("__getitem__")("reset_port");
    if (!is_identifier(port))
        throw py::value_error("generate_invariant: the signature's reset_port " + std::string(py::repr(port)) +
                              " must be a plain identifier");
    if (truthy(active_low)) return py::str("!") + py::str(port);
    return port;
}

// The first miter line that, with leading blanks removed, begins with the
// property's last name component and a colon; trimmed. "" when none does.
py::str assertion_line(const py::str& miter_text, const py::str& target_property) {
    py::str prefix = py::str(target_property.attr("rsplit")(".", 1)[py::int_(-1)]) + py::str(":");
    for (auto line : miter_text.attr("splitlines")())
        if (truthy(line.attr("lstrip")().attr("startswith")(prefix))) return line.attr("strip")();
    return py::str("");
}

py::object generate_invariant(py::args args, py::kwargs kwargs) {
    static Signature sig("generate_invariant",
                         {arg("bundle_path"), arg("target_property"),
                          kwonly("model", g_default_model.get()),
                          kwonly("max_attempts", py::int_(3)), kwonly("timeout_sec", py::int_(60)),
                          kwonly("bound", py::int_(12))});
    Bound b(sig, args, kwargs);
    expect_str(b["target_property"], "target_property");
    expect_str(b["model"], "model");
    py::int_ max_attempts = to_int(b["max_attempts"], "max_attempts");
    py::int_ timeout_sec = to_int(b["timeout_sec"], "timeout_sec");
    py::int_ bound = to_int(b["bound"], "bound");
    py::str target_property = b["target_property"];
    py::object model = b["model"];

    py::object get_client = from_import("orvane.model_client", "get_client");
    py::object emit = from_import("orvane.observe", "emit");
    py::object observe = from_import("orvane.observe", "observe");
    py::object default_sink_from_env = from_import("orvane.trace", "default_sink_from_env");

    py::object bundle = import("pathlib").attr("Path")(b["bundle_path"]);
    py::object signature = import("json").attr("loads")(read_whole(bundle.attr("__truediv__")("signature.json")));
    py::str gold_text = read_whole(bundle_member(bundle, signature, "gold_sv", "generate_invariant"));
    py::str gate_text = read_whole(bundle_member(bundle, signature, "gate_v", "generate_invariant"));

    py::object clock = signature.attr("get")("clock_port", "clk");
    py::object reset = reset_disable_expr(signature);
    py::object target = late(kModuleName, "InjectionTarget")(
        py::arg("miter_module_name") = kMiterTop, py::arg("clock_signal") = clock, py::arg("reset_disable_expr") = reset);

    py::str miter_text = read_whole(bundle.attr("__truediv__")("_sec_work").attr("__truediv__")("miter.sv"));
    py::str property_sv = assertion_line(miter_text, target_property);

    py::object client = get_client(model);
    py::list attempts;
    py::object sink = default_sink_from_env();
    py::object session_cm = observe(py::arg("sink") = sink, py::arg("run_type") = "sdk_orchestration",
                                    py::arg("run_subtype") = "autoformalize",
                                    py::arg("vertical") = "tamsel_sec_closed_loop");
    py::object cm_type = type_of(session_cm);
    py::object enter = cm_type.attr("__enter__");
    py::object leave = cm_type.attr("__exit__");
    py::object session = enter(session_cm);

    py::object result;
    try {
        py::object run_id = session.attr("run_id");
        py::dict start;
        start["bundle_path"] = py::str(bundle);
        start["target_property"] = target_property;
        start["target_property_sv"] = property_sv;
        start["max_attempts"] = max_attempts;
        start["model"] = model;
        start["bound_k"] = bound;
        emit("induct_hints_start", start);

        py::object loop = late(kModuleName, "_run_induct_hints_loop")(
            py::arg("target_property") = target_property, py::arg("target_property_sv") = property_sv,
            py::arg("gold_sv") = gold_text, py::arg("gate_v") = gate_text, py::arg("target") = target,
            py::arg("client") = client, py::arg("bundle") = bundle, py::arg("timeout_sec") = timeout_sec,
            py::arg("bound") = bound, py::arg("max_attempts") = max_attempts, py::arg("attempts") = attempts);

        result = result_type()(py::arg("closed") = loop.attr("closed"),
                               py::arg("target_property") = loop.attr("target_property"),
                               py::arg("chosen") = loop.attr("chosen"), py::arg("attempts") = loop.attr("attempts"),
                               py::arg("halt_reason") = loop.attr("halt_reason"), py::arg("run_id") = run_id);

        py::dict done;
        done["closed"] = loop.attr("closed");
        done["target_property"] = loop.attr("target_property");
        done["halt_reason"] = loop.attr("halt_reason");
        done["attempts_count"] = py::int_(py::len(loop.attr("attempts")));
        py::object chosen = loop.attr("chosen");
        done["chosen"] = chosen.is_none() ? py::object(py::none()) : late(kModuleName, "_candidate_to_dict")(chosen);
        done["assumption_stack"] = loop.attr("assumption_stack")();
        emit("induct_hints_result", done);
    } catch (py::error_already_set& e) {
        // The session sees the error; one that it handles ends the call with None.
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        if (truthy(leave(session_cm, e.type(), e.value(), tb))) return py::none();
        throw;
    } catch (const std::exception&) {
        py::object exc = current_exception_object();
        if (truthy(leave(session_cm, type_of(exc), exc, exc.attr("__traceback__")))) return py::none();
        throw;
    }
    leave(session_cm, py::none(), py::none(), py::none());
    return result;
}

}  // namespace

void register_entry(py::module_& m) {
    // The default model is the preset as it stands now; a later change of the
    // preset does not move it.
    py::object preset = m.attr("DEFAULT_SEC_REASONING_MODEL");
    if (!preset.is_none() && !PyUnicode_Check(preset.ptr()))
        throw py::type_error("DEFAULT_SEC_REASONING_MODEL must be str or None, got " + type_name(preset));
    g_default_model.set(preset);
    m.def("generate_invariant", &generate_invariant);
}

}  // namespace orvane::induct
