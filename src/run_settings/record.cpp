// RunSettings: 22 defaulted fields, checked by eleven rules whenever a record
// is built or validate() is called.
#include "host.hpp"
#include "imports.hpp"
#include "record.hpp"
#include "settings.hpp"

namespace orvane::run_settings {

using namespace orvane::pyx;

namespace {

// Accepted built-in names.
Kept g_valid_combo, g_valid_seq, g_valid_modes;

py::set make_set(std::initializer_list<const char*> names) {
    py::set s;
    for (const char* n : names) s.add(py::str(n));
    return s;
}

// True when `value` is not `op` `bound`. A rule is written as the negation of
// what it accepts, so that a NaN (which compares false with everything) is
// refused rather than slipping past every bound.
bool fails(py::handle value, long bound, int op) { return !compare(value, py::int_(bound), op); }

// A custom engine name counts when the host's engine registry holds it. The
// registry is imported only when a name outside the built-in set is seen.
bool known_engine(py::handle name, const Kept& builtin) {
    // An unhashable name, such as a list, makes PySet_Contains return -1 with a TypeError set.
    // That must be thrown first, since -1 would otherwise read as a yes.
    int r = PySet_Contains(builtin.ptr(), name.ptr());
    if (r < 0) throw py::error_already_set();
    if (r) return true;
    py::object get_registry = from_import("orvane.sec.closed_loop.engine_registry", "get_registry");
    py::object registry = get_registry();
    // None from the registry means the name is unknown; any other answer accepts it.
    return !registry.attr("get")(name).is_none();
}

// Python randomises string hashes between runs, so the names may appear in a different order each
// time; nothing should match the message text exactly.
std::string set_text(const Kept& s) { return py::str(py::repr(s.get())); }

// Gathers every broken rule instead of stopping at the first, and returns an empty list when all
// hold. It only reports; the post_init hook in register_record turns a list with entries into an
// exception.
py::list validate(py::object self) {
    py::list out;
    auto add = [&](const std::string& msg) { out.append(py::str(msg)); };

    py::object threshold = self.attr("toggle_power_threshold_pct");
    // Both ends are allowed, so 0 and 100 pass. A NaN fails both tests and adds both messages.
    if (fails(threshold, 0, Py_GE)) add("toggle_power_threshold_pct must be >= 0");
    if (fails(threshold, 100, Py_LE)) add("toggle_power_threshold_pct must be <= 100");
    py::object proposals = self.attr("max_proposals");
    // The range is 1 to 20 inclusive: 0 breaks this rule and 21 the next.
    if (fails(proposals, 1, Py_GE)) add("max_proposals must be >= 1");
    if (fails(proposals, 20, Py_LE)) add("max_proposals must be <= 20");
    if (fails(self.attr("max_inner_retries"), 0, Py_GE)) add("max_inner_retries must be >= 0");
    if (fails(self.attr("max_cost_usd"), 0, Py_GE)) add("max_cost_usd must be >= 0");
    if (fails(self.attr("max_wall_time_sec"), 60, Py_GE)) add("max_wall_time_sec must be >= 60");
    if (fails(self.attr("k_induction_bound"), 1, Py_GE)) add("k_induction_bound must be >= 1");
    if (!known_engine(self.attr("combo_engine"), g_valid_combo))
        add("combo_engine must be one of " + set_text(g_valid_combo) + " or a registered custom engine");
    if (!known_engine(self.attr("sequential_engine"), g_valid_seq))
        add("sequential_engine must be one of " + set_text(g_valid_seq) + " or a registered custom engine");
    // Modes are a closed set, with no registry to extend it as for engines. The py::object wrapper
    // resolves the attribute to a value whose pointer can be passed on.
    int mode_ok = PySet_Contains(g_valid_modes.ptr(), py::object(self.attr("proposer_mode")).ptr());
    if (mode_ok < 0) throw py::error_already_set();
    if (!mode_ok) add("proposer_mode must be one of " + set_text(g_valid_modes));
    return out;
}

}  // namespace

// Fills the name sets before the type exists, because validate reads them as globals whenever a
// record is built.
void register_record(py::module_& m, py::object proposer_model) {
    g_valid_combo.set(make_set({"yosys_dual_engine", "comb_prover", "yosys_sat"}));
    g_valid_seq.set(make_set({"ebmc_bmc_kinduction", "ebmc_bmc_only"}));
    g_valid_modes.set(make_set({"full", "preserve_datapath", "diff"}));

    // A tuple cannot be altered in place, and load_run_settings converts a list to this same type.
    py::tuple models = py::make_tuple(proposer_model, "azure_ai/kimi-k2.6-1", "azure_ai/kimi-k2.6-1",
                                      "azure/gpt-5.5-1", "gemini/gemini-2.5-flash");
    std::vector<Field> fields = {
        field("combo_engine", py::str("yosys_dual_engine")),
        field("sequential_engine", py::str("ebmc_bmc_kinduction")),
        field("confirmatory_engine", py::str("ebmc_60s")),
        field("require_multi_engine", py::bool_(true)),
        field("verification_timeout_sec", py::int_(0)),
        field("proposer_timeout_sec", py::int_(600)),
        field("ebmc_confirmatory_timeout_sec", py::int_(60)),
        field("structural_gate_enabled", py::bool_(true)),
        field("toggle_power_gate_enabled", py::bool_(true)),
        field("toggle_power_threshold_pct", py::float_(20.0)),
        field("models", models),
        field("max_proposals", py::int_(3)),
        field("max_inner_retries", py::int_(3)),
        field("proposer_mode", py::str("full")),
        field("max_cost_usd", py::float_(10.0)),
        field("max_wall_time_sec", py::int_(3600)),
        field("mine_before_propose", py::bool_(false)),
        field("elaborate_gold", py::bool_(true)),
        field("detect_patterns", py::bool_(true)),
        field("cegar_escalation", py::bool_(true)),
        field("k_induction_bound", py::int_(32)),
        field("liberty_file", py::none()),
    };
    // The loaders filter by kFields, so this table must match it in names and order. A new field
    // goes at the same position in both; a mismatch throws while the module is being imported.
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name != kFields[i]) throw std::logic_error("run settings field table out of order");

    RecordOptions opts;
    // Fields can be assigned after construction, and assigning runs no rules. Call validate()
    // again after changing one.
    opts.frozen = false;
    opts.post_init = [](py::object self) {
        // Goes through the Python attribute and not the C++ function, so a subclass that defines
        // its own validate is honoured.
        py::object errors = self.attr("validate")();
        if (py::len(errors) == 0) return;
        // All messages go into one error: max_proposals=0 with k_induction_bound=0 gives "Invalid
        // flow config: max_proposals must be >= 1; k_induction_bound must be >= 1".
        std::string joined = py::str(py::str("; ").attr("join")(errors));
        throw py::value_error("Invalid flow config: " + joined);
    };
    py::object cls = make_record_type(m, "RunSettings", fields, opts);
    // May be added after the type is made, since the hook above looks validate up only when a
    // record is built.
    add_method(cls, "validate", [](py::object self) { return validate(self); });
}

}  // namespace orvane::run_settings
