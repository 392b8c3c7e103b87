// The per-iteration bundle: signature copy, SVA-stripped gold, pre-elaborated
// gold, header-prefixed gate and dependency copies in W/iter_<i>_bundle, then
// a content check that reports leftover assertions and duplicate modules.
#include "args.hpp"
#include "host.hpp"
#include "regex.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

using pyx::kwonly;

py::object path_of(py::handle p) { return pyx::import("pathlib").attr("Path")(p); }

// Signature entries name files relative to the inputs and bundle directories;
// one that is absolute or climbs out with ".." could read or write anywhere.
void confine(py::handle value, const char* what) {
    // A str or any object with __fspath__ counts as a path here. The type test comes first because
    // PurePosixPath would raise its own error on other values.
    bool pathlike = PyUnicode_Check(value.ptr()) || py::hasattr(value, "__fspath__");
    if (!pathlike) return;  // not a path at all: the join itself reports it
    // PurePosixPath works on the text alone and keeps ".." as a part of its own: "rtl/../top.sv"
    // gives the parts rtl, .., top.sv and is refused, while "a..b.sv" is one ordinary part and
    // passes.
    py::object pure = pyx::import("pathlib").attr("PurePosixPath")(value);
    bool escapes = truthy(pure.attr("is_absolute")());
    for (auto part : py::iter(pure.attr("parts")))
        if (py::str(part).cast<std::string>() == "..") escapes = true;
    if (escapes)
        throw py::value_error(std::string("prepare_iteration_bundle: ") + what + " " + std::string(py::repr(value)) +
                              " must be a relative path inside its directory (absolute paths and '..' are refused)");
}

// None and an empty list pass, since these signature keys are optional. The first entry that
// escapes raises, so later ones are not looked at.
void confine_list(py::handle list, const char* what) {
    if (!truthy(list)) return;
    for (auto entry : py::iter(list)) confine(entry, what);
}

// An entry may carry subdirectories: "rtl/a.v" needs bundle/rtl to exist before the copy can land
// there.
void copy_into(const py::object& src, const py::object& dst) {
    mkdirs(dst.attr("parent"));
    copy_file(path_text(src), path_text(dst));
}

}  // namespace

// Write one iteration's bundle directory; (bundle path, bundle-side dependency
// paths). Every signature entry is checked before anything is written.
py::tuple prepare_iteration_bundle(const py::dict& sig, py::handle inputs_dir, py::handle work_dir,
                                   py::handle index, py::handle proposed_gate_text) {
    // A signature without gold_sv passes this check; the __getitem__ further down is what raises
    // KeyError for it.
    if (sig.contains("gold_sv")) confine(sig["gold_sv"], "gold_sv");
    py::object elab_sv = pyx::dict_get(sig, "_gold_elab_sv");
    if (truthy(elab_sv)) confine(elab_sv, "_gold_elab_sv");
    py::object deps = pyx::dict_get(sig, "dep_files");
    if (!truthy(deps)) deps = py::list();
    confine_list(deps, "dep_files entry");
    confine_list(pyx::dict_get(sig, "_original_dep_files"), "_original_dep_files entry");

    py::object inputs = path_of(inputs_dir);
    py::object bundle = path_of(work_dir).attr("__truediv__")("iter_" + std::string(py::str(index)) + "_bundle");
    mkdirs(bundle);

    // The copy is shallow, which is enough because only the top-level gate_v key is replaced.
    // Writing to sig itself would change the caller's signature.
    py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(sig.ptr()));
    if (!copy) throw py::error_already_set();
    copy["gate_v"] = "gate.v";
    std::string sig_text = pyx::json_file_text(copy);
    write_text(path_text(bundle.attr("__truediv__")("signature.json")), sig_text);

    py::object gold_sv = sig.attr("__getitem__")("gold_sv");
    // The gold keeps its relative path inside the bundle, so the signature's gold_sv names it in
    // both directories.
    py::object gold_dst = bundle.attr("__truediv__")(gold_sv);
    mkdirs(gold_dst.attr("parent"));
    py::object strip = from_import("orvane.sec.preprocess", "_strip_sva_for_yosys");
    py::str gold_text = pyx::read_text(path_text(inputs.attr("__truediv__")(gold_sv)));
    write_text(path_text(gold_dst), py::str(strip(gold_text)).cast<std::string>());

    // The pre-elaborated gold is copied as it is, without the SVA strip that the gold above goes
    // through.
    if (truthy(elab_sv)) copy_into(inputs.attr("__truediv__")(elab_sv), bundle.attr("__truediv__")(elab_sv));

    // The strip runs on the proposal alone, before the headers go in front, so header text enters
    // gate.v just as it was read.
    std::string gate_text = py::str(strip(proposed_gate_text));
    for (auto dep : py::iter(deps)) {
        py::object src = inputs.attr("__truediv__")(dep);
        if (!truthy(src.attr("is_file")())) continue;
        std::string suffix = py::str(src.attr("suffix"));
        // Header text is placed inside gate.v so that its macros are defined before the gate uses
        // them: with "defs.vh" as a dependency, gate.v holds that file, a line break, then the
        // proposal. The break keeps a header without a final newline from running into the gate's
        // first line.
        if (suffix == ".inc" || suffix == ".vh" || suffix == ".svh")
            gate_text = std::string(pyx::read_text(path_text(src))) + "\n" + gate_text;
    }
    write_text(path_text(bundle.attr("__truediv__")("gate.v")), gate_text);

    py::list copied;
    py::object gold_name = path_of(gold_sv).attr("name");
    for (auto dep : py::iter(deps)) {
        // Compared by file name only, so "rtl/top.sv" is left out when the gold is "top.sv". At an
        // equal path, the raw copy would overwrite the stripped gold written above.
        if (py::object(path_of(dep).attr("name")).equal(gold_name)) continue;
        py::object dst = bundle.attr("__truediv__")(dep);
        copy_into(inputs.attr("__truediv__")(dep), dst);
        copied.append(dst);
    }

    // Runs only when the loop above copied nothing and the gold is marked as pre-elaborated. The
    // sources come from _original_dep_files or, when that is absent or empty, from a search of the
    // inputs.
    if (copied.empty() && truthy(pyx::dict_get(sig, "_gold_pre_elaborated", py::bool_(false)))) {
        py::object sources = pyx::dict_get(sig, "_original_dep_files");
        if (!truthy(sources)) {
            // A nested "inputs" directory is preferred when there is one. The glob does not
            // descend into subdirectories, and sorting makes the order of the copies repeatable.
            py::object search = inputs.attr("__truediv__")("inputs");
            if (!truthy(search.attr("is_dir")())) search = inputs;
            py::list found;
            py::list matches = py::module_::import("builtins").attr("sorted")(search.attr("glob")("*.v"));
            for (auto p : matches) {
                if (py::object(p.attr("name")).equal(gold_name)) continue;
                // Stored relative to the inputs directory so that the same entry joins onto both
                // roots: inputs/inputs/a.v becomes "inputs/a.v" and is copied to
                // bundle/inputs/a.v.
                found.append(py::str(p.attr("relative_to")(inputs)));
            }
            sources = found;
        }
        for (auto entry : py::iter(sources)) {
            py::object src = inputs.attr("__truediv__")(entry);
            // An entry that is not a regular file is passed over, so it does not appear in the
            // returned list either.
            if (!truthy(src.attr("is_file")())) continue;
            py::object dst = bundle.attr("__truediv__")(entry);
            copy_into(src, dst);
            copied.append(dst);
        }
    }

    // Comes last because it reads the files the steps above have written. Nothing is taken back
    // from it: its findings are log warnings and do not change the returned tuple.
    service("_validate_bundle_content")(bundle, sig);
    return py::make_tuple(bundle, copied);
}

// Warn about leftover SVA assertions and modules defined in more than one
// bundle file.
void validate_bundle_content(py::handle iter_bundle, const py::dict& sig) {
    // The leading \b keeps "endmodule" from matching; without it, the word after an endmodule
    // would be taken for a module name.
    static const Regex module_re(R"(\bmodule\s+(\w+))");
    py::object log = pyx::logger(kLogger);
    py::object bundle = path_of(iter_bundle);
    py::list candidates;
    // Only the top level of the bundle is searched, so files in its subdirectories take no part in
    // either warning.
    for (const char* pattern : {"*.sv", "*.v"})
        for (auto p : py::iter(bundle.attr("glob")(pattern))) candidates.append(p);
    py::object gold_sv = pyx::dict_get(sig, "gold_sv");
    py::dict definer;
    for (auto p : candidates) {
        std::string text = pyx::read_text(path_text(p), "replace");
        py::object name = p.attr("name");
        if (text.find("assert property") != std::string::npos && !name.equal(gold_sv))
            pyx::log_warning(log, "MRW-1761: SVA assertion found in bundle file %s (should have been stripped)",
                             name);
        for (const auto& mm : module_re.finditer(text)) {
            py::str module(mm.group(1));
            // The same name found twice in one file gives no warning; only a different file counts
            // as a duplicate.
            if (definer.contains(module) && !py::reinterpret_borrow<py::object>(definer[module]).equal(name))
                pyx::log_warning(log, "MRW-1761: duplicate module '%s' in bundle: %s and %s", module,
                                 definer[module], name);
            // The latest file replaces the earlier one. With a module in a.v, b.v and c.v, read in
            // that order, the warnings name a.v and b.v, then b.v and c.v.
            definer[module] = name;
        }
    }
}

void register_bundle(py::module_& m) {
    // Static, so the lambda can use it without a capture and it is still alive when Python calls
    // the function after registration has returned.
    static pyx::Signature prep_sig("prepare_iteration_bundle",
                                   {kwonly("sig"), kwonly("inputs_dir"), kwonly("work_dir"), kwonly("iteration_index"),
                                    kwonly("proposed_gate_text")});
    m.def("prepare_iteration_bundle", [](py::args a, py::kwargs k) {
        pyx::Bound b(prep_sig, a, k);
        // Must come before the reinterpret_borrow below, which does not check the type itself.
        pyx::expect_dict(b["sig"], "sig");
        py::int_ index = pyx::to_int(b["iteration_index"], "iteration_index");
        pyx::expect_str(b["proposed_gate_text"], "proposed_gate_text");
        return prepare_iteration_bundle(py::reinterpret_borrow<py::dict>(b["sig"]), b["inputs_dir"], b["work_dir"], index,
                                        b["proposed_gate_text"]);
    }, "Write one iteration's bundle directory; returns (bundle path, bundle-side dependency paths).");

    static pyx::Signature check_sig("_validate_bundle_content", {pyx::arg("iter_bundle"), pyx::arg("sig")});
    m.def("_validate_bundle_content", [](py::args a, py::kwargs k) {
        // Values are read by position here, so v[0] and v[1] depend on the order of the arguments
        // in check_sig.
        auto v = check_sig.bind(a, k);
        pyx::expect_dict(v[1], "sig");
        validate_bundle_content(v[0], py::reinterpret_borrow<py::dict>(v[1]));
    }, "Warn about leftover SVA assertions and modules defined in more than one bundle file.");
}

}  // namespace orvane::stages
