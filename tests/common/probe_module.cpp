// Test-only module: exposes the host-facing helpers of the shared layer so
// that pytest can compare them with the host interpreter itself.
#include <pybind11/stl.h>

#include "args.hpp"
#include "gate_admission.hpp"
#include "host.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "module_entry.hpp"
#include "numbers.hpp"
#include "record.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace py = pybind11;
using namespace orvane;
using namespace orvane::pyx;

// Gives Python ((start, end), groups), or None without a match. The regex works on UTF-8 bytes
// while Python indexes by code point, so both offsets are converted: in "é1" the match of "1"
// starts at byte 2 but is reported at 1.
static py::object match_to_py(const std::string& s, const std::optional<Match>& m) {
    if (!m) return py::none();
    py::list groups;
    // The bound is inclusive because index 0 is the whole match: the pattern (a)(b) yields three
    // entries.
    for (size_t i = 0; i <= m->groups(); ++i) {
        // A group that took no part becomes None, which keeps it apart from one that matched an
        // empty string.
        if (m->matched(i)) groups.append(m->group(i));
        else groups.append(py::none());
    }
    return py::make_tuple(py::make_tuple(byte_to_cp(s, m->start()), byte_to_cp(s, m->end())), groups);
}

ORVANE_MODULE(_orvane_probe, m) {
    // Mixes required and defaulted arguments, positional and keyword-only. demo(1, c=3) gives (1,
    // 2, 3, None), as the values come back in declaration order.
    static Signature demo_sig("demo", {arg("a"), arg("b", py::int_(2)), kwonly("c"), kwonly("d", py::none())});
    m.def("demo", [](py::args a, py::kwargs k) {
        auto v = demo_sig.bind(a, k);
        return py::make_tuple(v[0], v[1], v[2], v[3]);
    });
    // Here the values are read by name through Bound. ratio and tags are bound but not returned;
    // they add a float and a list default to the signature.
    static Signature kw_sig("kw_only_fn", {kwonly("gold_path"), kwonly("timeout_sec", py::int_(120)),
                                           kwonly("ratio", py::float_(20.5)), kwonly("tags", py::list())});
    m.def("kw_only_fn", [](py::args a, py::kwargs k) {
        Bound b(kw_sig, a, k);
        return py::make_tuple(b["gold_path"], to_int(b["timeout_sec"], "timeout_sec"));
    });
    m.def("expect", [](const std::string& kind, py::object v, bool allow_none) {
        if (kind == "str") expect_str(v, "x", allow_none);
        else if (kind == "dict") expect_dict(v, "x", allow_none);
        else if (kind == "list") expect_list(v, "x", allow_none);
        else if (kind == "tuple") expect_tuple(v, "x", allow_none);
        else if (kind == "bool") expect_bool(v, "x", allow_none);
        // Reached when the chosen check did not throw. A kind not listed above also ends here with
        // nothing checked, so tests must spell it exactly.
        return true;
    }, py::arg("kind"), py::arg("v"), py::arg("allow_none") = false);
    m.def("to_int", [](py::object v) { return to_int(v, "x"); });
    m.def("to_double", [](py::object v) { return to_double(v, "x"); });

    // Built without options, so it shows the defaults of make_record_type; the two records below
    // each change one option.
    py::object frozen = make_record_type(m, "FrozenRec", {field("a"), field("b", py::int_(1)), field_new_list("items")});
    // Combines a field's length with another field: two items and b left at 1 give 3.
    add_method(frozen, "total", [](py::object self) {
        return py::int_(py::len(self.attr("items"))) + self.attr("b");
    });
    RecordOptions mutable_opts;
    mutable_opts.frozen = false;
    make_record_type(m, "MutableRec", {field("x"), field("y", py::none())}, mutable_opts);
    RecordOptions checked;
    // The hook refuses a record by throwing: n = -1 raises ValueError, while 0 is accepted.
    checked.post_init = [](py::object self) {
        if (py::int_(self.attr("n")).cast<long long>() < 0) throw py::value_error("n must not be negative");
    };
    make_record_type(m, "CheckedRec", {field("n")}, checked);
    m.def("fields_dict", [](py::object r) { return record_fields_dict(r); });

    m.def("re_search", [](const std::string& p, const std::string& s, int flags) {
        return match_to_py(s, Regex(p, flags).search(s));
    }, py::arg("p"), py::arg("s"), py::arg("flags") = 0);
    m.def("re_match", [](const std::string& p, const std::string& s, int flags) {
        return match_to_py(s, Regex(p, flags).match(s));
    }, py::arg("p"), py::arg("s"), py::arg("flags") = 0);
    m.def("re_fullmatch", [](const std::string& p, const std::string& s, int flags) {
        return match_to_py(s, Regex(p, flags).fullmatch(s));
    }, py::arg("p"), py::arg("s"), py::arg("flags") = 0);
    m.def("re_findall_spans", [](const std::string& p, const std::string& s, int flags) {
        py::list out;
        // last_b is the byte offset converted so far and last_cp the code points before it. Each
        // call counts only the bytes since the previous offset, so a long text is not rescanned
        // from its start for every match.
        size_t last_b = 0, last_cp = 0;  // convert offsets incrementally
        // Offsets must be passed in ascending order, since a smaller one would make the unsigned b
        // - last_b wrap around. Matches found from left to right keep to this.
        auto cp_at = [&](size_t b) {
            last_cp += byte_to_cp(std::string_view(s).substr(last_b), b - last_b);
            last_b = b;
            return last_cp;
        };
        for (const auto& mm : Regex(p, flags).finditer(s)) {
            // The start is converted in its own statement because C++ does not fix the order in
            // which function arguments are evaluated, and cp_at depends on order. For "a" in "éa",
            // bytes 2 and 3 become 1 and 2.
            size_t a = cp_at(mm.start());
            out.append(py::make_tuple(a, cp_at(mm.end())));
        }
        return out;
    }, py::arg("p"), py::arg("s"), py::arg("flags") = 0);
    m.def("re_count", [](const std::string& p, const std::string& s) {
        Regex r(p);
        // The GIL can be dropped here because the pattern and the text are C++ values, and no
        // Python object is touched until the count is returned.
        py::gil_scoped_release release;
        return r.finditer(s).size();
    });
    // The parameters follow the order of Python's re.sub, with the text after the replacement,
    // whereas Regex::sub takes the text first.
    m.def("re_sub", [](const std::string& p, const std::string& repl, const std::string& s, size_t count, int flags) {
        return Regex(p, flags).sub(s, repl, count);
    }, py::arg("p"), py::arg("repl"), py::arg("s"), py::arg("count") = 0, py::arg("flags") = 0);
    m.def("re_split", [](const std::string& p, const std::string& s) { return Regex(p).split(s); });
    m.def("re_escape", [](const std::string& s) { return Regex::escape(s); });
    // Exported as plain integers, so that Python can combine them with | and pass the result as
    // `flags`.
    m.attr("DOTALL") = static_cast<int>(Regex::DOTALL);
    m.attr("MULTILINE") = static_cast<int>(Regex::MULTILINE);
    m.attr("IGNORECASE") = static_cast<int>(Regex::IGNORECASE);

    m.def("round_half_even", &round_half_even);
    m.def("float_repr", &float_repr);
    m.def("format_signed_1f", &format_signed_1f);
    m.def("format_fixed", &format_fixed);
    m.def("format_percent0", &format_percent0);
    m.def("cp_prefix", [](const std::string& s, size_t n) { return cp_prefix(s, n); });
    m.def("count_splitlines", [](const std::string& s) { return count_splitlines(s); });
    m.def("split_lines", [](py::object s, bool keep_ends) {
        std::string text = utf8(s);
        py::list out;
        for (auto line : split_lines(text, keep_ends)) out.append(to_text(line));
        return out;
    });
    m.def("host_strip", [](py::object s, bool left, bool right) {
        // Both strings outlive the to_text call, so a result that refers to either is still valid
        // while it is converted.
        std::string scratch, text = utf8(s);
        return to_text(host_strip(text, scratch, left, right));
    });
    m.def("one_line", [](py::object s) { return to_text(one_line(utf8(s))); });

    m.def("json_file_text", [](py::object o) { return json_file_text(o); });
    m.def("json_loads_str", [](py::object t) { return json_loads_str(t); });
    m.def("json_indented", [](py::object o, int indent, int level) { return json_dumps_indented(o, indent, level); },
          py::arg("o"), py::arg("indent"), py::arg("level") = 0);
    m.def("json_line_text", [](py::object o) { return json_line_text(o); });
    // The bytes are copied by length, so embedded zero bytes reach decode_text.
    m.def("decode_text", [](py::bytes b, const char* errors) { return decode_text(std::string(b), errors); });
    m.def("read_text", [](const std::string& p, const char* errors) { return read_text(p, errors); });
    m.def("guard_call", [](py::object fn) {
        // The error text comes back as a return value, with None for success, so a test can
        // compare it without catching anything.
        auto err = guard([&] { fn(); });
        return err ? py::object(py::str(*err)) : py::object(py::none());
    });
    // Returned as bytes because pybind11 would decode a std::string as UTF-8 and raise on a path
    // that is not valid UTF-8.
    m.def("fspath", [](py::object p) { return py::bytes(fspath(p)); });
    // The surrogates value has to travel with the bytes, as str_of_utf8 needs both to rebuild the
    // string. Returning all three lets a test check the intermediate form as well as the result.
    m.def("utf8_roundtrip", [](py::object s) {
        Utf8Text t = utf8_of(s);
        return py::make_tuple(py::bytes(t.bytes), t.surrogates, str_of_utf8(t.bytes, t.surrogates));
    });
    m.def("utf8_re_findall", [](const std::string& pattern, py::object s) {
        Utf8Text t = utf8_of(s);
        py::list out;
        // Each piece is rebuilt with the surrogates value of the whole text, not one worked out
        // for the piece.
        for (const Match& mm : Regex(pattern, Regex::DOTALL).finditer(t.bytes)) out.append(str_of_utf8(mm.view(), t.surrogates));
        return out;
    });
    m.def("truthy", [](py::object v) { return truthy(v); });
    m.def("contains", [](py::object h, py::object n) { return contains(h, n); });
    m.def("dict_get", [](py::object d, const std::string& k, py::object dflt) { return dict_get(d, k.c_str(), dflt); });
    m.def("item", [](py::object d, const std::string& k) { return item(d, k.c_str()); });
    m.def("equals", [](py::object v, const std::string& t) { return equals(v, t.c_str()); });
    m.def("cat", [](py::object a, py::object b, py::object c) { return cat({a, b, c}); });
    m.def("utf8", [](py::object s, const char* errors) { return py::bytes(utf8(s, errors)); });
    m.def("unpack_pair", [](py::object v) {
        auto [a, b] = unpack_pair(v);
        return py::make_tuple(a, b);
    });
    // Covers a pybind11 exception and a plain C++ one. Any other kind throws nothing and gives
    // None, which is the success path.
    m.def("guard_native", [](const std::string& kind) {
        auto err = guard([&] {
            if (kind == "value") throw py::value_error("bad value");
            if (kind == "std") throw std::runtime_error("native failure");
        });
        return err ? py::object(py::str(*err)) : py::object(py::none());
    });
    m.def("late_attr", [](const char* mod, const char* attr) { return late(mod, attr); });
    m.def("raise_os_error", [](int e, const std::string& f) { raise_os_error(e, f); });
    m.def("run", [](std::vector<std::string> argv, py::object env, double timeout, bool new_session) {
        RunOptions o;
        // None leaves o.env at its default, while an empty mapping is still converted, so the two
        // cases stay distinct.
        if (!env.is_none()) o.env = env_from_mapping(env);
        o.timeout_sec = timeout;
        o.new_session = new_session;
        // By now the arguments, environment and options are all C++ values, so the run itself
        // needs no Python object.
        RunResult r = run_nogil(argv, o);
        py::dict d;
        // A failed start, a timeout and an exit code are reported under separate keys, so a test
        // can tell the outcomes apart.
        d["spawn_errno"] = r.spawn_errno;
        d["timed_out"] = r.timed_out;
        d["exit_code"] = r.exit_code;
        d["status_known"] = r.status_known;
        d["status_text"] = status_text(r);
        // A child's output need not be valid UTF-8; "replace" substitutes a marker character for
        // bad bytes instead of raising.
        d["stdout"] = decode_text(r.out, "replace");
        d["stderr"] = decode_text(r.err, "replace");
        return d;
    }, py::arg("argv"), py::arg("env") = py::none(), py::arg("timeout") = -1.0, py::arg("new_session") = false);
    m.def("admit_gate", [](py::object gold, py::object gate, py::object gold_module, py::object gate_module,
                           py::object parameters, bool combinational, double timeout, py::object gate_source) {
        AdmissionRequest rq;
        rq.gate_source = gate_source;
        rq.gold_path = gold;
        rq.gate_path = gate;
        rq.gold_module = gold_module;
        rq.gate_module = gate_module;
        rq.parameters = parameters;
        rq.combinational = combinational;
        rq.timeout_sec = timeout;
        admission::Result r = admit_gate(rq);
        py::dict d;
        // Any status other than Admitted or TimedOut is reported as refused, so a value added to
        // the enum needs its own branch here to be told apart.
        d["status"] = r.status == admission::Status::Admitted ? "admitted"
                      : r.status == admission::Status::TimedOut ? "timed_out" : "refused";
        d["reason"] = r.reason;
        d["gold_defined"] = r.gold_defined;
        d["gate_defined"] = r.gate_defined;
        return d;
    }, py::arg("gold"), py::arg("gate"), py::arg("gold_module"), py::arg("gate_module"),
       py::arg("parameters") = py::none(), py::arg("combinational") = false, py::arg("timeout") = 60.0,
       py::arg("gate_source") = py::none());
    // Lists three names only; the other helpers are still set on m and are reached as module
    // attributes.
    set_all(m, {"demo", "FrozenRec", "MutableRec"});
}
