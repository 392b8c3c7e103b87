// Facts stored beside a block's memory: its class, as the prompt composer's
// classifier sees the gold text, and its encoding conventions.
#include "args.hpp"
#include "host.hpp"
#include "lesson_store.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

py::object tag_block_class(py::handle inputs_dir, py::handle sig) {
    expect_dict(sig, "sig");
    // The classifier is fetched before the gold file is looked for, so trouble in finding it shows
    // up even for a block without gold text.
    py::object detect = host_attr("orvane.sec.closed_loop.brief_builder", "_detect_block_class");
    PyObject* gold_sv = PyDict_GetItemString(sig.ptr(), "gold_sv");
    // PyDict_GetItemString gives a borrowed reference, or null for an absent key. An absent, None
    // or empty gold_sv ends here with None.
    if (!gold_sv || !pyx::truthy(gold_sv)) return py::none();
    py::object gold = path_div(inputs_dir, gold_sv);
    std::string path = path_text(gold);
    if (!is_file_checked(path)) return py::none();
    py::object text = read_text(path);
    py::object cls = detect(text, sig);
    // Only a non-empty string is stored, under the gold path as text. Whatever else the classifier
    // answers is still returned to the caller, just not saved.
    if (PyUnicode_Check(cls.ptr()) && PyUnicode_GET_LENGTH(cls.ptr()) > 0) own("save_block_class")(py::str(gold), cls);
    return cls;
}

// Both arguments are checked before the directory is worked out, so nothing is written for a wrong
// type.
void save_encoding_conventions(py::handle block_path, py::handle conventions) {
    expect_str(block_path, "block_path");
    expect_dict(conventions, "conventions");
    std::string dir = path_text(own("_memory_dir")(block_path));
    store_write(dir, "encoding_conventions.json", json_file_text(conventions), FileKind::AnyJson);
}

}  // namespace

void register_class_tags(py::module_& m) {
    // Static, so that the captureless lambda below can use it and it outlives this registration
    // call.
    static Signature tag_sig("tag_block_class", {arg("inputs_dir"), arg("sig")});
    m.def("tag_block_class", [](py::args a, py::kwargs k) {
        Bound b(tag_sig, a, k);
        return tag_block_class(b["inputs_dir"], b["sig"]);
    });
    static Signature conv_sig("save_encoding_conventions", {arg("block_path"), arg("conventions")});
    m.def("save_encoding_conventions", [](py::args a, py::kwargs k) {
        Bound b(conv_sig, a, k);
        save_encoding_conventions(b["block_path"], b["conventions"]);
    });
}

}  // namespace orvane::lesson
