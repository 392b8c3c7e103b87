// The proposer's system prompt for one block: a base prompt and the optional
// sections, each added only when something is known, in a fixed order.
#include "args.hpp"
#include "brief_builder.hpp"
#include "digest.hpp"
#include "host.hpp"
#include "imports.hpp"

namespace orvane::brief {

using namespace orvane::pyx;

namespace {

// Each section function gets the same Sections list and either appends to it or returns without a
// trace; compose_system_prompt checks the inputs first, runs the functions in order and joins the
// list at the end. The block class is settled midway, by the caller or by the module's detector,
// and steers the fifo, lessons and guidance sections. Errors in the fifo and memory sections are
// swallowed, while elsewhere a Python error ends the composition, apart from the base prompt's one
// fallback.
constexpr const char* kPrompts = "orvane.sec.closed_loop.prompts";
constexpr const char* kProposer = "orvane.sec.closed_loop._proposer";
constexpr const char* kQueueRecode = "orvane.sec.closed_loop.queue_recode";
constexpr const char* kLessonStore = "orvane.sec.closed_loop.lesson_store";
constexpr const char* kPatternInvariants = "orvane.sec.closed_loop.pattern_invariants";

constexpr Py_ssize_t kAssumptionsShown = 8;
// Counted from the end of the list, while the assumptions are counted from its start.
constexpr Py_ssize_t kHintsShown = 5;

// Filled by position in register_compose; all fields share one type, so the compiler would not
// notice a changed order.
struct Inputs {
    py::object gold_sv, sig, synth_report, pattern_invariants, prior_attempts, block_class;
};

class Sections {
public:
    // Appends the object unconverted, so a wrong type shows up only in joined().
    void add(py::handle text) { list_.append(text); }
    void add(const std::string& text) { list_.append(to_text(text)); }
    // The sections, one line feed between neighbours (a base prompt that is
    // not text fails here, as the host's join fails).
    py::str joined() const { return py::str("\n").attr("join")(list_); }

private:
    py::list list_;
};

std::string str_of(py::handle v) { return utf8(py::str(v)); }

py::object get(py::handle sig, const char* key, py::handle default_value) { return dict_get(sig, key, default_value); }

// Python equality, so a value that is not text compares unequal instead of failing.
bool is_text(py::handle v, const char* text) { return py::str(text).equal(v); }

void base_prompt(Sections& out) {
    py::object text;
    try {
        text = from_import(kPrompts, "load_prompt")("proposer_system");
    } catch (py::error_already_set& e) {
        // The call sits inside the try too, so an ImportError raised while load_prompt runs also
        // leads to the built-in prompt. Other errors pass through.
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_FileNotFoundError)) throw;
        text = from_import(kProposer, "_PROPOSER_SYSTEM_PROMPT");
    }
    out.add(text);
}

// A port without a name or direction raises and ends the composition; only the width has a
// default. An entry with name clk and direction input reads "clk (input, w=1)".
void port_contract(Sections& out, const Inputs& in) {
    py::object ports = get(in.sig, "ports", py::list());
    if (!truthy(ports)) return;
    std::string list;
    bool first = true;
    for (py::handle p : ports) {
        std::string name = str_of(p[py::str("name")]);
        std::string direction = str_of(p[py::str("direction")]);
        std::string width = str_of(p.attr("get")("width", 1));
        if (!first) list += ", ";
        first = false;
        list += name + " (" + direction + ", w=" + width + ")";
    }
    out.add("\n## MANDATORY PORT INTERFACE (copy verbatim)\n"
            "Your gate module MUST preserve these exact port names, directions, and widths: " + list +
            "\nThe verification miter binds gold and gate by port name. Any port rename, removal, or width change "
            "causes verification failure. Copy the module header from gold.");
}

void synthesis_baseline(Sections& out, const Inputs& in) {
    // None and an empty report both leave the section out.
    if (!truthy(in.synth_report)) return;
    out.add("\n## Synthesis baseline (yosys synth_stat on gold)\n" + utf8(in.synth_report) +
            "\nYour gate MUST have fewer cells than the gold after synthesis. The structural gate enforces this "
            "before verification.");
}

// Swallowed whole: a failed import or analysis, a missing key, a name that is
// not text leave the section out.
void fifo_pointers(Sections& out, const Inputs& in) {
    catch_exception([&] {
        py::object analysis = from_import(kQueueRecode, "detect_fifo_encoding")(in.gold_sv, in.sig);
        if (!truthy(analysis.attr("get")("swap_recommended", py::none()))) return;
        py::list names;
        // Names are gathered and joined before the single add, so an error partway leaves no
        // half-written section.
        for (py::handle p : analysis[py::str("onehot_pointers")]) names.append(p[py::str("name")]);
        py::object joined = py::str(", ").attr("join")(names);
        out.add("\n## DETECTED ONE-HOT POINTERS (auto-analyzed)\nThese pointers are one-hot encoded at width " +
                str_of(analysis[py::str("onehot_width")]) + ": " + utf8(joined) + "\nBinary encoding needs only " +
                str_of(analysis[py::str("binary_width")]) + " bits.\nSWAP THESE to binary. Use transformation_class: "
                "impl_swap.\n");
    });
}

// Swallowed whole; what was added before an error stays.
void memory_and_lessons(Sections& out, const Inputs& in, const py::object& detected) {
    catch_exception([&] {
        py::object scoped = from_import(kLessonStore, "format_for_proposer_scoped");
        // The length macro does no type check; it relies on expect_str having run in
        // compose_system_prompt. An empty gold skips the lessons as well as the scoped memory.
        if (PyUnicode_GET_LENGTH(in.gold_sv.ptr()) == 0) return;
        Py_ssize_t n = 0;
        const char* gold = PyUnicode_AsUTF8AndSize(in.gold_sv.ptr(), &n);  // a lone surrogate fails here
        if (!gold) throw py::error_already_set();
        // The path is made from the content, the first 16 hex digits of its SHA-256, so the same
        // gold text asks for the same block wherever it came from.
        std::string block_path = "<content:" + sha256_hex(std::string(gold, static_cast<size_t>(n))).substr(0, 16) + ">";
        // An empty class and "generic" both count as unclassified: the scoped lookup gets None and
        // the lessons are skipped.
        bool classed = truthy(detected) && !is_text(detected, "generic");
        py::object ctx = scoped(py::arg("block_path") = block_path,
                                py::arg("block_class") = classed ? detected : py::none());
        if (truthy(ctx)) out.add("\n" + str_of(ctx));
        if (!classed) return;
        py::object lessons = from_import(kLessonStore, "cross_design_lessons")(detected);
        if (!truthy(lessons)) return;
        // Built up locally and added after the loop, so a bad lesson drops the whole list but
        // keeps the scoped context added above. An entry with impl_swap, -12 and abc reads "-
        // impl_swap: -12% via abc".
        std::string text = "## LESSONS FROM SIMILAR DESIGNS";
        for (py::handle l : lessons)
            text += "\n- " + item_text(l[py::str("transformation_class")]) + ": " +
                    item_text(l[py::str("measured_delta_pct")]) + "% via " + item_text(l[py::str("engine")]);
        out.add(text);
    });
}

void class_guidance(Sections& out, const py::object& detected) {
    // The result is a borrowed reference. Null alone means no hint for this class; null with an
    // error set, as for an unhashable class, must be thrown.
    PyObject* hint = PyDict_GetItemWithError(class_hints().ptr(), detected.ptr());
    if (!hint && PyErr_Occurred()) throw py::error_already_set();
    if (hint && truthy(hint)) out.add("\n## Block-class optimization guidance\n" + str_of(hint));
}

void proved_assumptions(Sections& out, const Inputs& in) {
    py::object mined = get(in.sig, "mined_assumptions", py::list());
    if (!truthy(mined)) return;
    py::object shown = slice_of(mined, py::none(), py::int_(kAssumptionsShown));
    out.add("\n## PROVED ASSUMPTIONS (you may rely on these)");
    // item_text folds the entry into one line, so its text cannot open a heading of its own.
    for (py::handle entry : shown) out.add("- " + item_text(entry));
    out.add("\nThese properties are formally proved to hold on the gold design. Your optimization may ASSUME them "
            "\u2014 they narrow the verification space and allow transformations that are correct under normal "
            "operating conditions.");
}

void datapath_focus(Sections& out, const Inputs& in) {
    py::object decomposed = get(in.sig, "decomposed_prompt", py::none());
    if (!truthy(decomposed)) return;
    // block_text keeps the line structure and puts a backslash before lines that look like
    // headings, fences or diff frames: "# top" becomes "\# top".
    out.add("\n## DATAPATH FOCUS (from decomposition)\nThe design exceeds single-shot complexity. Focus your "
            "optimization on the datapath expressions below. The control FSM is unchanged.\n\n" +
            block_text(decomposed));
}

// No catch: a failed import or formatter reaches the caller.
void pattern_invariants(Sections& out, const Inputs& in) {
    if (!truthy(in.pattern_invariants)) return;
    py::object text = from_import(kPatternInvariants, "format_for_proposer")(in.pattern_invariants);
    if (truthy(text)) out.add("\n" + str_of(text));
}

void agent_hints(Sections& out, const Inputs& in) {
    py::object hints = get(in.sig, "proposer_hints", py::list());
    if (!truthy(hints)) return;
    // With seven hints this is [-5:], the entries at index 2 to 6; a shorter list is shown whole.
    py::object shown = slice_of(hints, py::int_(-kHintsShown), py::none());
    out.add("\n## AGENT HINTS (from customer agent mid-flow)");
    for (py::handle entry : shown) out.add("- " + item_text(entry));
    // The empty entry makes the join end the hints with a line feed, even when no section follows.
    out.add("");
}

void prior_attempts(Sections& out, const Inputs& in) {
    if (!truthy(in.prior_attempts)) return;
    // Looked up on the module at each call, so a replacement set there takes effect.
    py::object feedback = late(kModule, "_format_prior_attempts")(in.prior_attempts);
    if (truthy(feedback)) out.add("\n## Prior attempts (DO NOT repeat these)\n" + str_of(feedback));
}

// The type checks come first because later steps read these values as text or dict without
// checking again. This function only sets the memory flag; clearing it is left to
// reset_memory_flag.
py::str compose_system_prompt(const Inputs& in) {
    expect_str(in.gold_sv, "gold_sv");
    expect_dict(in.sig, "sig");
    expect_str(in.synth_report, "synth_report", true);
    expect_list(in.pattern_invariants, "pattern_invariants", true);
    expect_list(in.prior_attempts, "prior_attempts", true);
    expect_str(in.block_class, "block_class", true);

    Sections out;
    base_prompt(out);
    port_contract(out, in);
    synthesis_baseline(out, in);
    // None or an empty class runs the detector; any other text is taken as given, without a check
    // against known classes.
    py::object detected = truthy(in.block_class) ? in.block_class
                                                 : late(kModule, "_detect_block_class")(in.gold_sv, in.sig);
    if (is_text(detected, "fifo")) fifo_pointers(out, in);
    // The flag says the composition reached the memory step, found or not.
    set_memory_flag(true);
    memory_and_lessons(out, in, detected);
    class_guidance(out, detected);
    proved_assumptions(out, in);
    datapath_focus(out, in);
    pattern_invariants(out, in);
    agent_hints(out, in);
    prior_attempts(out, in);
    return out.joined();
}

}  // namespace

void register_compose(py::module_& m) {
    // Static, so the lambda can use it without a capture after registration has returned.
    static Signature sig("compose_system_prompt",
                         {kwonly("gold_sv"), kwonly("sig"), kwonly("synth_report", py::none()),
                          kwonly("pattern_invariants", py::none()), kwonly("prior_attempts", py::none()),
                          kwonly("block_class", py::none())});
    m.def("compose_system_prompt", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return compose_system_prompt(Inputs{b["gold_sv"], b["sig"], b["synth_report"], b["pattern_invariants"],
                                            b["prior_attempts"], b["block_class"]});
    });
}

}  // namespace orvane::brief
