// Building RunSettings from defaults, the host's resolved timeouts, a YAML
// run-settings file, named presets and keyword overrides.
#include "args.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "settings.hpp"

namespace orvane::run_settings {

using namespace orvane::pyx;

namespace {

// Tried in this order when neither the file nor an override sets them.
constexpr const char* kTimeoutFields[] = {"verification_timeout_sec", "proposer_timeout_sec",
                                          "ebmc_confirmatory_timeout_sec"};

// Takes a finished Python string, so that callers can build the message with str.format and its !r
// conversion.
[[noreturn]] void raise_type_error(py::object msg) {
    PyErr_SetObject(PyExc_TypeError, msg.ptr());
    throw py::error_already_set();
}

// Parse the file with PyYAML's safe loader. The loader is given the file's
// path as its stream name, so that every error it raises (a refused tag, bad
// syntax, a bad character) says which file and where.
py::object parse_file(py::module_& yaml, const std::string& path) {
    py::str text;
    try {
        text = read_text(path);
    } catch (py::error_already_set& e) {
        // A decoding error gives the byte position but not the file, so the path is added as a
        // note. The note goes on the exception object itself, and the bare throw passes that same
        // object on with its type unchanged.
        if (e.matches(PyExc_UnicodeDecodeError))
            e.value().attr("add_note")("while reading the run-settings file " + path);
        throw;
    }
    // These are the steps of yaml.safe_load done by hand, because the name has to be set between
    // building the loader and parsing.
    py::object loader = yaml.attr("SafeLoader")(text);
    loader.attr("name") = py::str(path);
    py::object data;
    try {
        data = loader.attr("get_single_data")();
    } catch (py::error_already_set&) {
        // C++ has no finally, so dispose is called here for the error path and once more below for
        // success.
        loader.attr("dispose")();
        throw;
    }
    loader.attr("dispose")();
    return data;
}

// The file's settings: an empty mapping for an empty document; a type error
// naming the file and what it held when the top level is not a mapping.
py::dict read_settings_file(py::handle config_path) {
    py::object path = py::module_::import("pathlib").attr("Path")(config_path);
    // A path that is not a regular file, a directory included, gives no settings and no error, so
    // the other sources still apply.
    if (!path.attr("is_file")().cast<bool>()) return py::dict();
    py::module_ yaml;
    try {
        yaml = py::module_::import("yaml");
    } catch (py::error_already_set& e) {
        // Only an ImportError, or its subclass ModuleNotFoundError, counts as having no YAML
        // reader. Anything else raised while yaml loads goes to the caller.
        if (!e.matches(PyExc_ImportError)) throw;
        return py::dict();  // no YAML reader: the file is not used
    }
    std::string p = fspath(path);
    py::object data = parse_file(yaml, p);
    // An empty document parses to None, which must be caught before the mapping test would refuse
    // it. Other falsy values, such as an empty list, leave the same way.
    if (!truthy(data)) return py::dict();
    if (!PyDict_Check(data.ptr()))
        raise_type_error(py::str("run-settings file {!r} must hold a mapping of setting names to values at its "
                                 "top level, not {}")
                             .format(py::str(p), type_name(data)));
    return py::reinterpret_borrow<py::dict>(data);
}

// Only the record's fields, in record order.
py::dict keep_fields(const py::dict& raw) {
    py::dict kept;
    // Walks the known names and not the input, so a key that is no field is dropped without an
    // error. This matters for a misspelt setting, which simply has no effect.
    for (const char* f : kFields) {
        py::str key(f);
        if (raw.contains(key)) kept[key] = raw[key];
    }
    return kept;
}

// Fields missing from `kept` take the record's defaults. Construction also runs the record's
// validation, so a value out of range surfaces here as a ValueError.
py::object build(const py::dict& kept) {
    py::object cls = late(kModule, "RunSettings");
    return cls(**kept);
}

// Layers the sources in one mapping: the file first, overrides on top, host timeouts only for keys
// still absent, and the record's defaults for whatever is left. With max_proposals 5 in the file
// and 2 as an override, the record gets 2.
py::object load_run_settings(py::args args, py::kwargs kwargs) {
    if (args.size() > 1)
        throw py::type_error("load_run_settings() takes from 0 to 1 positional arguments but " +
                             std::to_string(args.size()) + " were given");
    py::object config_path = args.size() == 1 ? py::object(args[0]) : py::object(py::none());
    py::dict overrides;
    for (auto item : kwargs) {
        if (!PyUnicode_Check(item.first.ptr())) throw py::type_error("keywords must be strings");
        // config_path may also come by keyword, so it is picked out here; any other keyword is
        // kept as an override.
        if (PyUnicode_CompareWithASCIIString(item.first.ptr(), "config_path") == 0) {
            if (args.size() == 1)
                throw py::type_error("load_run_settings() got multiple values for argument 'config_path'");
            config_path = py::reinterpret_borrow<py::object>(item.second);
        } else {
            overrides[item.first] = item.second;
        }
    }

    py::dict raw = config_path.is_none() ? py::dict() : read_settings_file(config_path);
    for (auto item : overrides) raw[item.first] = item.second;

    py::object resolve_timeout = from_import("orvane.config_resolver", "resolve_timeout");
    py::int_ zero(0);
    for (const char* f : kTimeoutFields) {
        py::str key(f);
        // Presence decides, not the value: a timeout of 0 from the file or an override stays 0 and
        // is not resolved.
        if (raw.contains(key)) continue;
        py::object value = resolve_timeout(key);
        // A resolved 0 is not stored, so the record's own default applies, for example 600 for
        // proposer_timeout_sec.
        if (compare(value, zero, Py_NE)) raw[key] = value;
    }

    py::str models("models");
    // A YAML sequence arrives as a list, while the record's default for models is a tuple.
    // Converting it gives both the same type; a value that is not a list passes unchanged.
    if (raw.contains(models) && PyList_Check(py::object(raw[models]).ptr()))
        raw[models] = py::tuple(py::object(raw[models]));

    return build(keep_fields(raw));
}

// Reads no file and resolves no host timeouts: the values come from the preset, then the
// overrides, then the record's defaults. The timeouts here are therefore the record's own unless
// overridden.
py::object load_preset(py::args args, py::kwargs kwargs) {
    if (args.size() > 1)
        throw py::type_error("load_preset() takes 1 positional argument but " + std::to_string(args.size()) +
                             " were given");
    // A null handle means that no name was given. It differs from a Python None, which counts as
    // given and goes on to expect_str.
    py::object name = args.size() == 1 ? py::object(args[0]) : py::object();
    py::dict overrides;
    for (auto item : kwargs) {
        if (!PyUnicode_Check(item.first.ptr())) throw py::type_error("keywords must be strings");
        if (PyUnicode_CompareWithASCIIString(item.first.ptr(), "name") == 0) {
            if (args.size() == 1) throw py::type_error("load_preset() got multiple values for argument 'name'");
            name = py::reinterpret_borrow<py::object>(item.second);
        } else {
            overrides[item.first] = item.second;
        }
    }
    if (!name) throw py::type_error("load_preset() missing 1 required positional argument: 'name'");
    expect_str(name, "name");

    py::object presets = late(kModule, "PRESETS");
    if (!presets.contains(name)) {
        // Iterating the mapping yields its keys in insertion order, so the message lists the
        // presets in the order of the table.
        py::list names;
        for (auto k : presets) names.append(k);
        py::object msg = py::str("Unknown preset '{}'. Available: {}").format(name, py::str(", ").attr("join")(names));
        PyErr_SetObject(PyExc_ValueError, msg.ptr());
        throw py::error_already_set();
    }
    // A new mapping: the table is never changed.
    py::dict raw = py::module_::import("builtins").attr("dict")(presets[name]);
    // Overrides are written last and win: abc_only with max_proposals=2 gets 2, although the
    // preset says 1.
    for (auto item : overrides) raw[item.first] = item.second;
    return build(keep_fields(raw));
}

// A preset is partial, and a field it omits comes from the record: conservative sets no
// max_wall_time_sec and so gets 3600. Keys must be spelled as in kFields, since keep_fields drops
// others silently, and values must satisfy the record's rules, which are checked when the preset
// is loaded and not here.
py::dict make_presets() {
    auto preset = [](std::initializer_list<std::pair<const char*, py::object>> entries) {
        py::dict d;
        for (const auto& [k, v] : entries) d[py::str(k)] = v;
        return d;
    };
    py::object T = py::bool_(true), F = py::bool_(false);
    py::str full("full"), dual("yosys_dual_engine");
    py::dict presets;
    presets["conservative"] = preset({{"max_proposals", py::int_(1)},
                                      {"max_inner_retries", py::int_(1)},
                                      {"require_multi_engine", T},
                                      {"k_induction_bound", py::int_(64)},
                                      {"max_cost_usd", py::float_(5.0)},
                                      {"cegar_escalation", F},
                                      {"proposer_mode", py::str("preserve_datapath")}});
    presets["aggressive"] = preset({{"max_proposals", py::int_(5)},
                                    {"max_inner_retries", py::int_(5)},
                                    {"require_multi_engine", T},
                                    {"k_induction_bound", py::int_(32)},
                                    {"max_cost_usd", py::float_(25.0)},
                                    {"max_wall_time_sec", py::int_(7200)},
                                    {"cegar_escalation", T},
                                    {"proposer_mode", full},
                                    {"mine_before_propose", T}});
    presets["ecc_specialist"] = preset({{"max_proposals", py::int_(3)},
                                        {"max_inner_retries", py::int_(3)},
                                        {"require_multi_engine", T},
                                        {"k_induction_bound", py::int_(32)},
                                        {"combo_engine", dual},
                                        {"proposer_mode", full},
                                        {"detect_patterns", T}});
    // Zero retries and zero cost are the lowest values the record's rules accept, so this preset
    // still builds.
    presets["abc_only"] = preset({{"max_proposals", py::int_(1)},
                                  {"max_inner_retries", py::int_(0)},
                                  {"require_multi_engine", T},
                                  {"combo_engine", dual},
                                  {"proposer_mode", full},
                                  {"max_cost_usd", py::float_(0.0)}});
    presets["spec_rtl_refinement"] = preset({{"max_proposals", py::int_(3)},
                                             {"max_inner_retries", py::int_(2)},
                                             {"require_multi_engine", T},
                                             {"k_induction_bound", py::int_(64)},
                                             {"max_cost_usd", py::float_(10.0)},
                                             {"cegar_escalation", T},
                                             {"proposer_mode", full}});
    return presets;
}

}  // namespace

void register_loading(py::module_& m) {
    m.def("load_run_settings", &load_run_settings,
          "load_run_settings(config_path=None, **overrides) -> RunSettings\n\n"
          "Defaults, then the host's resolved timeouts, then the YAML file at config_path, then the overrides.");
    m.def("load_preset", &load_preset,
          "load_preset(name, **overrides) -> RunSettings\n\nA named preset with keyword overrides.");
    // The table holds plain values and no records, so building it does not need RunSettings; the
    // loaders look up the class when they are called.
    m.attr("PRESETS") = make_presets();
}

}  // namespace orvane::run_settings
