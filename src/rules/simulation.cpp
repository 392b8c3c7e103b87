#include "simulation.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "ast_value.hpp"
#include "text.hpp"

namespace orvane::simulation {

namespace {

using ast_value::Value;
using yosys_ast::Node;
using yosys_ast::Tree;

// Deeper statements or expressions than this are not followed (a block the
// check cannot judge).
constexpr int kMaxDepth = 2000;
// Constant selects wider than this are followed as unknown selects.
constexpr long kMaxBits = 1 << 16;
// The statements the check runs while it follows loops, over one design:
// past them, a loop is judged as one whose trip count it does not know.
constexpr long kLoopBudget = 1 << 18;

std::string name_of(const std::string& id) { return id.size() > 1 && id[0] == '\\' ? id.substr(1) : id; }

bool is_system(const std::string& id) { return starts_with(id, "$") || starts_with(id, "\\$"); }

// A node as text without its place: two selects are the same when equal.
void signature(const Tree& t, const Node& n, std::string& out, std::set<std::string>& names, int depth = 0) {
    out += n.type;
    if (!n.str.empty()) out += "'" + n.str + "'";
    if (!n.bits.empty()) out += "=" + n.bits;
    if (n.type == "IDENTIFIER") names.insert(n.str);
    if (depth > 64) {
        out += "...";
        return;
    }
    out += "(";
    for (int c : n.children) signature(t, t.at(c), out, names, depth + 1), out += ",";
    out += ")";
}

// Which bits of a variable an identifier names.
struct Select {
    enum Kind { Whole, Bits, Unknown } kind = Whole;
    long lo = 0, hi = 0;          // Bits
    std::string text;             // Unknown: the select's signature
    std::set<std::string> names;  // Unknown: the identifiers its indices read
};

// What a block has assigned for certain so far, per variable.
struct Written {
    bool whole = false;
    std::set<long> bits;
    std::map<std::string, std::set<std::string>> selects;  // signature -> the names its indices read
};
using Defs = std::map<std::string, Written>;

Defs intersect(const Defs& a, const Defs& b) {
    Defs out;
    for (const auto& [name, wa] : a) {
        auto it = b.find(name);
        if (it == b.end()) continue;
        const Written& wb = it->second;
        if (wa.whole) {
            out[name] = wb;
            continue;
        }
        if (wb.whole) {
            out[name] = wa;
            continue;
        }
        Written w;
        std::set_intersection(wa.bits.begin(), wa.bits.end(), wb.bits.begin(), wb.bits.end(),
                              std::inserter(w.bits, w.bits.end()));
        for (const auto& [sig, names] : wa.selects)
            if (wb.selects.count(sig)) w.selects[sig] = names;
        if (w.bits.empty() && w.selects.empty()) continue;
        out[name] = std::move(w);
    }
    return out;
}

// The variables a block has given values it knows, as a simulator runs it
// (loop variables, mostly).
using Env = std::map<std::string, Value>;

bool same_value(const Value& a, const Value& b) {
    return a.bits == b.bits && a.width == b.width && a.is_signed == b.is_signed && a.either_sign == b.either_sign;
}

// What both environments know alike.
Env common(const Env& a, const Env& b) {
    Env out;
    for (const auto& [name, v] : a) {
        auto it = b.find(name);
        if (it != b.end() && same_value(v, it->second)) out.emplace(name, v);
    }
    return out;
}

struct Decl {
    bool memory = false;
    bool is_signed = false;
    std::optional<std::pair<long, long>> range;  // the declared bits (a memory: its words), low to high
};

struct FunctionInfo {
    bool done = false, busy = false;
    std::string problem;                  // its own reason, "" for none
    std::set<std::string> reads, writes;  // variables of the module it reads / assigns
};

struct Module {
    Module(const Tree& t, const Node& n, std::string w, long& b) : tree(t), node(n), what(std::move(w)), budget(b) {}

    const Tree& tree;
    const Node& node;
    std::set<std::string> constants;  // parameters, localparams, genvars, enum items
    // The parameters and localparams declared once, at the module's own
    // level, whose value the check may follow; the values set from outside
    // (a top's overrides, name -> value text) and whether an instance or a
    // defparam sets them (their values are then unknown).
    std::map<std::string, const Node*> parameters;
    std::map<std::string, std::string> overrides;
    bool set_by_instances = false;
    std::map<std::string, std::optional<Value>> parameter_values;  // once evaluated
    std::set<std::string> evaluating;
    std::map<std::string, Decl> decls;
    std::map<std::string, const Node*> functions, tasks;
    std::map<std::string, FunctionInfo> info;  // functions and tasks, once judged
    std::vector<const Node*> always;
    std::vector<const Node*> continuous;  // assignments, port connections, primitives
    std::vector<const Node*> declarations;  // of the module and its generate constructs
    std::set<std::string> instantiated;
    std::string what;
    std::string problem;  // the first reason found
    long& budget;         // what is left of kLoopBudget
};

std::optional<Value> parameter_value(Module& m, const std::string& name);

// Identifiers as the module's own level reads them: its parameters.
ast_value::Lookup parameter_lookup(Module& m) {
    return [&m](const Node& id) { return parameter_value(m, id.str); };
}

// A value as a number both readings agree on (an index, a count).
std::optional<int64_t> number_of(const std::optional<Value>& v) {
    if (!v) return std::nullopt;
    const bool top = (v->bits >> (v->width - 1)) & 1;
    if (top && (v->either_sign || (!v->is_signed && v->width == 64))) return std::nullopt;
    return v->number();
}

std::optional<long> index_value(const Tree& t, const Node& n, const ast_value::Lookup& lookup) {
    std::optional<int64_t> v = number_of(ast_value::evaluate(t, n, lookup));
    if (!v) return std::nullopt;
    return static_cast<long>(*v);
}

std::optional<std::pair<long, long>> range_of(const Tree& t, const Node& range, const ast_value::Lookup& lookup) {
    if (range.children.size() != 2) return std::nullopt;
    auto a = index_value(t, t.child(range, 0), lookup), b = index_value(t, t.child(range, 1), lookup);
    if (!a || !b || std::abs(*a - *b) > kMaxBits) return std::nullopt;
    return std::make_pair(std::min(*a, *b), std::max(*a, *b));
}

std::optional<Value> parameter_value(Module& m, const std::string& name) {
    auto it = m.parameters.find(name);
    if (it == m.parameters.end()) return std::nullopt;
    auto known = m.parameter_values.find(name);
    if (known != m.parameter_values.end()) return known->second;
    if (!m.evaluating.insert(name).second) return std::nullopt;  // defined through itself
    const Node& p = *it->second;
    const Node* range = nullptr;
    for (int c : p.children)
        if (m.tree.at(c).type == "RANGE") range = &m.tree.at(c);
    auto set = m.overrides.find(name);
    std::optional<Value> v;
    bool from_outside = false;
    if (p.type == "PARAMETER" && m.set_by_instances) {
        // Each instance may give it another value.
    } else if (set != m.overrides.end()) {
        // A localparam named by an override: whether yosys applies it is not
        // the check's to guess.
        if (p.type == "PARAMETER") v = ast_value::number_text(set->second), from_outside = true;
    } else if (!p.children.empty() && m.tree.child(p, 0).type != "RANGE") {
        v = ast_value::evaluate(m.tree, m.tree.child(p, 0), parameter_lookup(m));
    }
    if (v && range) {
        // Of the declared range: unsigned unless declared signed.
        auto r = range_of(m.tree, *range, parameter_lookup(m));
        if (r && r->second - r->first < 64) v = ast_value::resized(*v, static_cast<int>(r->second - r->first + 1), p.is_signed);
        else v.reset();
    } else if (v && p.is_signed) {
        v = ast_value::resized(*v, v->width, true);
    } else if (v && from_outside) {
        // Of no declared type: a simulator takes the value as it is given
        // (an integer is signed), yosys's chparam as unsigned.
        v->either_sign = v->is_signed;
    }
    m.evaluating.erase(name);
    m.parameter_values[name] = v;
    return v;
}

void declare(Module& m, const Node& n) {
    Decl d;
    d.memory = n.type == "MEMORY";
    d.is_signed = n.is_signed;
    const Node* range = nullptr;
    size_t ranges = 0, others = 0;
    for (int c : n.children) {
        if (m.tree.at(c).type == "RANGE") range = &m.tree.at(c), ++ranges;  // a memory: the last is its words
        else ++others;
    }
    // A variable of a declared type (a typedef, a struct) has bits the
    // check cannot place.
    if (others > 0 || (!d.memory && ranges > 1)) d.range.reset();
    else if (!range) d.range = std::make_pair(0L, 0L);
    else d.range = range_of(m.tree, *range, parameter_lookup(m));
    // One name declared twice (in two generate blocks, in a block and in
    // the module): its bits are not known for certain.
    auto before = m.decls.find(n.str);
    if (before != m.decls.end() &&
        (before->second.range != d.range || before->second.memory != d.memory || before->second.is_signed != d.is_signed))
        d.range.reset(), d.memory = d.memory || before->second.memory;
    m.decls[n.str] = d;
}

// The parameters a module declares, with how often and where: only those
// declared once, at the module's own level, are followed (one declared in a
// generate construct, a function or a block may stand for another value).
void find_parameters(const Tree& t, const Node& n, std::map<std::string, int>& count, int depth = 0) {
    if (depth > kMaxDepth) return;
    for (int c : n.children) {
        const Node& k = t.at(c);
        if (k.type == "PARAMETER" || k.type == "LOCALPARAM") ++count[k.str];
        find_parameters(t, k, count, depth + 1);
    }
}

// The items of a module, through its generate constructs.
void collect(Module& m, const Node& n, int depth = 0) {
    if (depth > kMaxDepth) {
        m.problem = m.what + " nests generate constructs too deeply to be judged";
        return;
    }
    for (int c : n.children) {
        const Node& k = m.tree.at(c);
        const std::string& t = k.type;
        if (t == "WIRE" || t == "MEMORY") m.declarations.push_back(&k);
        else if (t == "PARAMETER" || t == "LOCALPARAM" || t == "GENVAR" || t == "ENUM_ITEM") {
            m.constants.insert(k.str);
            if (depth == 0 && (t == "PARAMETER" || t == "LOCALPARAM")) m.parameters[k.str] = &k;
        } else if (t == "FUNCTION") m.functions[k.str] = &k;
        else if (t == "TASK") m.tasks[k.str] = &k;
        else if (t == "ALWAYS") m.always.push_back(&k);
        else if (t == "ASSIGN" || t == "PRIMITIVE") m.continuous.push_back(&k);
        else if (t == "CELL") {
            m.continuous.push_back(&k);
            for (int a : k.children)
                if (m.tree.at(a).type == "CELLTYPE") m.instantiated.insert(m.tree.at(a).str);
        } else if (t == "GENBLOCK" || t == "GENFOR" || t == "GENIF" || t == "GENCASE" || t == "COND" || t == "ENUM" ||
                   t == "TYPEDEF") {
            collect(m, k, depth + 1);
        }
    }
}

// "gate.v:3": where a node stands (the first place found in it).
std::string place(const Tree& t, const Node& n, int depth = 0) {
    if (n.line > 0) {
        size_t slash = n.file.rfind('/');
        return (slash == std::string::npos ? n.file : n.file.substr(slash + 1)) + ":" + std::to_string(n.line);
    }
    if (depth > 64) return "?";
    for (int c : n.children) {
        std::string p = place(t, t.at(c), depth + 1);
        if (p != "?") return p;
    }
    return "?";
}

std::string select_text(const Tree& t, const Node& id, const ast_value::Lookup& lookup) {
    std::string out = name_of(id.str);
    for (int c : id.children) {
        const Node& r = t.at(c);
        if (r.type != "RANGE") continue;
        std::vector<std::string> ends;
        for (int e : r.children) {
            auto v = index_value(t, t.at(e), lookup);
            ends.push_back(v ? std::to_string(*v) : "...");
        }
        out += "[" + join(ends, ":") + "]";
    }
    return out;
}

std::string event_text(const Tree& t, const Node& always, const ast_value::Lookup& lookup) {
    if (always.has_attribute("\\always_comb")) return "always_comb";
    if (always.has_attribute("\\always_latch")) return "always_latch";
    std::vector<std::string> events;
    for (int c : always.children) {
        const Node& e = t.at(c);
        if (e.type != "EDGE" && e.type != "POSEDGE" && e.type != "NEGEDGE") continue;
        std::string what = e.children.empty() ? "..." : t.child(e, 0).type == "IDENTIFIER"
                                                            ? select_text(t, t.child(e, 0), lookup)
                                                            : "...";
        events.push_back(e.type == "EDGE" ? what : (e.type == "POSEDGE" ? "posedge " : "negedge ") + what);
    }
    std::string head = always.has_attribute("\\always_ff") ? "always_ff" : "always";
    return events.empty() ? head + " @*" : head + " @(" + join(events, " or ") + ")";
}

enum class Kind { Combinational, Clocked, Function };

// One walk through a block (or a function or task body), in the order a
// simulator runs it.
class Walk {
public:
    Walk(Module& m, Kind kind, std::string who) : m_(m), t_(m.tree), kind_(kind), who_(std::move(who)) {}

    std::string problem;
    std::set<std::string> own;       // what the block assigns, and its own declarations
    std::set<std::string> declared;  // its own declarations alone
    std::set<std::string> nonblocking;  // what it assigns with <=
    std::set<std::string> blocking_own;  // what it assigns with = (a task's outputs too)
    std::set<std::string> reads;     // Clocked, Function: the variables of the module it reads
    std::set<std::string> writes;    // Function: the variables of the module it assigns
    std::set<std::string> blocking_assigned;  // Clocked: what it assigns with =
    std::vector<const Node*> events;  // the level events of an explicit list
    bool explicit_list = false;
    // always_comb, always_latch: a simulator also wakes the block when what
    // its functions read changes.
    bool function_contents = false;
    bool continuous = false;  // a continuous assignment or port connection, not a block
    std::string listed;  // the list, for reasons

    // Everything the body assigns or declares.
    void find_own(const Node& n, int depth = 0) {
        if (depth > kMaxDepth) return;
        const std::string& t = n.type;
        if (t == "WIRE" || t == "MEMORY") {
            own.insert(n.str);
            declared.insert(n.str);
            declare(m_, n);
        } else if ((t == "ASSIGN_EQ" || t == "ASSIGN_LE") && !n.children.empty()) {
            assigned_names(t_.child(n, 0), t == "ASSIGN_LE");
        } else if (t == "TCALL") {
            auto task = m_.tasks.find(n.str);
            if (task != m_.tasks.end()) {
                std::vector<const Node*> ports = task_ports(*task->second);
                for (size_t k = 0; k < n.children.size() && k < ports.size(); ++k)
                    if (ports[k]->is_output) assigned_names(t_.child(n, k), false);
            }
        }
        for (int c : n.children) find_own(t_.at(c), depth + 1);
    }

    void statement(const Node& s, Defs& d, int depth = 0) {
        if (!problem.empty()) return;
        if (depth > kMaxDepth) return fail(who_ + " nests its statements too deeply to be judged");
        if (following_ > 0) --m_.budget;
        const std::string& t = s.type;
        if (t == "BLOCK") {
            // Its own declarations hide the names outside it until it ends.
            std::map<std::string, std::pair<std::optional<Written>, std::optional<Value>>> outside;
            for (int c : s.children) {
                const Node& k = t_.at(c);
                if (k.type != "WIRE" && k.type != "MEMORY") continue;
                auto w = d.find(k.str);
                auto v = env_.find(k.str);
                outside[k.str] = {w == d.end() ? std::nullopt : std::optional<Written>(w->second),
                                  v == env_.end() ? std::nullopt : std::optional<Value>(v->second)};
                d.erase(k.str);
                env_.erase(k.str);
            }
            for (int c : s.children) statement(t_.at(c), d, depth + 1);
            for (const auto& [name, before] : outside) {
                d.erase(name);
                env_.erase(name);
                if (before.first) d[name] = *before.first;
                if (before.second) env_[name] = *before.second;
            }
        } else if (t == "ASSIGN_EQ" || t == "ASSIGN_LE") {
            if (s.children.size() != 2) return cannot_follow(s);
            expression(t_.child(s, 1), d, depth + 1);
            assign(t_.child(s, 0), d, t == "ASSIGN_EQ", depth + 1, &t_.child(s, 1));
        } else if (t == "CASE") {
            case_statement(s, d, depth);
        } else if (t == "FOR" || t == "WHILE" || t == "REPEAT") {
            loop(s, d, depth);
        } else if (t == "TCALL") {
            call_task(s, d, depth + 1);
        } else if (t == "ASSERT" || t == "ASSUME" || t == "COVER" || t == "LIVE" || t == "FAIR") {
            for (int c : s.children) expression(t_.at(c), d, depth + 1);
        } else if (t == "WIRE" || t == "MEMORY" || t == "PARAMETER" || t == "LOCALPARAM" || t == "NONE") {
        } else {
            cannot_follow(s);
        }
    }

    // A case statement (an if too): the item that runs where the check
    // knows the values, else each item from what holds before, and after it
    // what every way through it assigns.
    void case_statement(const Node& s, Defs& d, int depth) {
        if (s.children.empty()) return cannot_follow(s);
        const Node& selector = t_.child(s, 0);
        expression(selector, d, depth + 1);
        std::vector<std::vector<const Node*>> labels;
        bool has_default = false, mixed = false;
        for (size_t k = 1; k < s.children.size(); ++k) {
            const Node& item = t_.child(s, k);
            if (item.type != "COND" && item.type != "CONDX" && item.type != "CONDZ") return cannot_follow(item);
            labels.emplace_back();
            bool item_default = false;
            for (size_t j = 0; j + 1 < item.children.size(); ++j) {
                const Node& label = t_.child(item, j);
                if (label.type == "DEFAULT") {
                    item_default = true;
                } else {
                    labels.back().push_back(&label);
                    expression(label, d, depth + 1);
                }
            }
            has_default = has_default || item_default;
            mixed = mixed || (item_default && !labels.back().empty()) || (!item_default && labels.back().empty());
        }
        if (!problem.empty()) return;
        std::optional<int> runs = mixed ? std::nullopt : ast_value::case_item(t_, selector, labels, lookup());
        if (runs) {
            if (*runs < 0) return;
            const Node& item = t_.child(s, static_cast<size_t>(*runs) + 1);
            if (!item.children.empty()) statement(t_.child(item, item.children.size() - 1), d, depth + 1);
            return;
        }
        const Env before = env_;
        std::optional<Defs> after;
        std::optional<Env> after_env;
        for (size_t k = 1; k < s.children.size(); ++k) {
            const Node& item = t_.child(s, k);
            Defs branch = d;
            env_ = before;
            if (!item.children.empty()) statement(t_.child(item, item.children.size() - 1), branch, depth + 1);
            after = after ? intersect(*after, branch) : branch;
            after_env = after_env ? common(*after_env, env_) : env_;
        }
        if (!has_default) {
            after = after ? intersect(*after, d) : d;
            after_env = after_env ? common(*after_env, before) : before;
        }
        d = *after;
        env_ = *after_env;
    }

    // A for, while or repeat loop: run as a simulator runs it, iteration by
    // iteration, while the check knows its condition (or count) and the
    // budget lasts. Else its body once, from what holds before the loop, and
    // after it nothing the loop assigns counts as assigned.
    void loop(const Node& s, Defs& d, int depth) {
        const bool is_for = s.type == "FOR", is_repeat = s.type == "REPEAT";
        if (s.children.size() != (is_for ? 4u : 2u)) return cannot_follow(s);
        const Node& cond = t_.child(s, is_for ? 1 : 0);  // a repeat: its count
        const Node* step = is_for ? &t_.child(s, 2) : nullptr;
        const Node& body = t_.child(s, is_for ? 3 : 1);
        if (is_for) statement(t_.child(s, 0), d, depth + 1);
        if (is_repeat) expression(cond, d, depth + 1);
        if (!problem.empty()) return;
        const Defs start = d;
        const Env start_env = env_;
        std::optional<int64_t> count;
        if (is_repeat) {
            std::optional<int64_t> v = number_of(value(cond));
            if (v) count = std::max<int64_t>(0, *v);
        }
        bool known = !is_repeat || count.has_value(), past_budget = false;
        ++following_;
        for (int64_t n = 0; known && problem.empty(); ++n) {
            if (is_repeat) {
                if (n >= *count) break;
            } else {
                expression(cond, d, depth + 1);
                std::optional<Value> c = value(cond);
                if (!c) known = false;
                else if (c->bits == 0) break;
            }
            if (m_.budget <= 0) known = false, past_budget = true;
            if (!known || !problem.empty()) break;
            statement(body, d, depth + 1);
            if (step) statement(*step, d, depth + 1);
        }
        --following_;
        if (known || !problem.empty()) return;
        d = start;
        env_ = start_env;
        std::set<std::string> changed;
        assigned_in(s, changed);
        forget(changed, d);
        const std::string why = past_budget ? "it runs more statements than the check follows ("
                                                  + std::to_string(kLoopBudget) + " in a design)"
                                : is_repeat ? "its count is not known"
                                            : "its condition is not known";
        for (const std::string& n : changed)
            loop_notes_.emplace(n, name_of(n) + " is assigned in the loop at " + place(t_, s) +
                                       ", which the check cannot run (" + why + ") and counts as one that may " +
                                       "leave it unassigned");
        if (!is_repeat) expression(cond, d, depth + 1);
        Defs inner = d;
        statement(body, inner, depth + 1);
        if (step) statement(*step, inner, depth + 1);
        if (!is_repeat) expression(cond, inner, depth + 1);
        env_ = start_env;
        forget(changed, d);
    }

    void expression(const Node& e, const Defs& d, int depth = 0) {
        if (!problem.empty()) return;
        if (depth > kMaxDepth) return fail(who_ + " nests its expressions too deeply to be judged");
        if (e.type == "IDENTIFIER") {
            read(e, d);
            for (int c : e.children) expression(t_.at(c), d, depth + 1);
        } else if (e.type == "FCALL") {
            call_function(e, d, depth + 1);
        } else {
            for (int c : e.children) expression(t_.at(c), d, depth + 1);
        }
    }

private:
    void fail(const std::string& why) {
        if (problem.empty()) problem = why;
    }

    void cannot_follow(const Node& n) {
        fail(who_ + " uses " + n.type + " (" + place(t_, n) +
             "), which the check of simulation against synthesis cannot follow");
    }

    void assigned_names(const Node& lv, bool nba) {
        std::set<std::string> names;
        lhs_names(lv, names);
        own.insert(names.begin(), names.end());
        (nba ? nonblocking : blocking_own).insert(names.begin(), names.end());
    }

    // The variables an assignment's left side names.
    void lhs_names(const Node& lv, std::set<std::string>& out) const {
        if (lv.type == "IDENTIFIER") out.insert(lv.str);
        for (int c : lv.children)
            if (lv.type == "CONCAT") lhs_names(t_.at(c), out);
    }

    // Every variable that `n` may assign (a task through its outputs).
    void assigned_in(const Node& n, std::set<std::string>& out, int depth = 0) const {
        if (depth > kMaxDepth) return;
        if ((n.type == "ASSIGN_EQ" || n.type == "ASSIGN_LE") && !n.children.empty()) lhs_names(t_.child(n, 0), out);
        if (n.type == "TCALL") {
            auto task = m_.tasks.find(n.str);
            if (task != m_.tasks.end()) {
                std::vector<const Node*> ports = task_ports(*task->second);
                for (size_t k = 0; k < n.children.size() && k < ports.size(); ++k)
                    if (ports[k]->is_output) lhs_names(t_.child(n, k), out);
            }
        }
        for (int c : n.children) assigned_in(t_.at(c), out, depth + 1);
    }

    // `names` take values the check does not know: their known values go,
    // and so do the selects whose indices read them.
    void forget(const std::set<std::string>& names, Defs& d) {
        for (const std::string& n : names) env_.erase(n);
        for (auto& [var, w] : d) {
            (void)var;
            for (auto it = w.selects.begin(); it != w.selects.end();) {
                bool reads = std::any_of(it->second.begin(), it->second.end(),
                                         [&](const std::string& x) { return names.count(x) > 0; });
                it = reads ? w.selects.erase(it) : std::next(it);
            }
        }
    }

    // What an identifier holds as the block runs: a variable it gave a
    // known value, or a parameter.
    std::optional<Value> value_of(const Node& id) const {
        auto e = env_.find(id.str);
        if (e != env_.end()) return e->second;
        if (is_constant(id.str)) return parameter_value(m_, id.str);
        return std::nullopt;
    }

    std::string loop_note(const std::string& n) const {
        auto it = loop_notes_.find(n);
        return it == loop_notes_.end() ? std::string() : " (" + it->second + ")";
    }

    ast_value::Lookup lookup() const {
        return [this](const Node& id) { return value_of(id); };
    }

    std::optional<Value> value(const Node& e) const { return ast_value::evaluate(t_, e, lookup()); }

    // Variable `n` was assigned, whole from `rhs` (else null): its known value.
    void remember(const std::string& n, const Node* rhs) {
        auto decl = m_.decls.find(n);
        std::optional<Value> v;
        if (rhs && decl != m_.decls.end() && !decl->second.memory && decl->second.range &&
            decl->second.range->second - decl->second.range->first < 64)
            v = ast_value::assigned(t_, *rhs, lookup(),
                                    static_cast<int>(decl->second.range->second - decl->second.range->first + 1),
                                    decl->second.is_signed);
        if (v) env_[n] = *v;
        else env_.erase(n);
    }

    std::vector<const Node*> task_ports(const Node& task) const {
        std::vector<const Node*> ports;
        for (int c : task.children)
            if (t_.at(c).type == "WIRE" && t_.at(c).port > 0) ports.push_back(&t_.at(c));
        std::stable_sort(ports.begin(), ports.end(), [](const Node* a, const Node* b) { return a->port < b->port; });
        return ports;
    }

    bool is_constant(const std::string& name) const { return m_.constants.count(name) && !m_.decls.count(name); }

    Select select_of(const Node& id) const {
        Select s;
        const Node* range = nullptr;
        size_t ranges = 0;
        for (int c : id.children)
            if (t_.at(c).type == "RANGE") range = range ? range : &t_.at(c), ++ranges;
        if (!range) return s;
        // A word of a memory is selected by the first range, a bit of it after.
        auto decl = m_.decls.find(id.str);
        const bool memory = decl != m_.decls.end() && decl->second.memory;
        if (ranges == 1 || memory) {
            std::optional<std::pair<long, long>> bits;
            if (range->children.size() == 1) {
                auto v = index_value(t_, t_.child(*range, 0), lookup());
                if (v) bits = std::make_pair(*v, *v);
            } else {
                bits = range_of(t_, *range, lookup());
            }
            if (bits) {
                s.kind = Select::Bits;
                s.lo = bits->first, s.hi = bits->second;
                return s;
            }
        }
        s.kind = Select::Unknown;
        for (int c : id.children)
            if (t_.at(c).type == "RANGE") signature(t_, t_.at(c), s.text, s.names);
        return s;
    }

    bool covered(const Defs& d, const Node& id) const {
        auto it = d.find(id.str);
        if (it == d.end()) return false;
        const Written& w = it->second;
        if (w.whole) return true;
        Select s = select_of(id);
        auto all_in = [&](long lo, long hi) {
            for (long b = lo; b <= hi; ++b)
                if (!w.bits.count(b)) return false;
            return true;
        };
        if (s.kind == Select::Bits) return all_in(s.lo, s.hi);
        if (s.kind == Select::Unknown && w.selects.count(s.text)) return true;
        // The whole variable, or a select of it that can name any bit.
        auto decl = m_.decls.find(id.str);
        if (decl == m_.decls.end() || !decl->second.range) return false;
        return all_in(decl->second.range->first, decl->second.range->second);
    }

    bool covered_whole(const Defs& d, const std::string& name) const {
        auto it = d.find(name);
        if (it == d.end()) return false;
        if (it->second.whole) return true;
        auto decl = m_.decls.find(name);
        if (decl == m_.decls.end() || !decl->second.range) return false;
        for (long b = decl->second.range->first; b <= decl->second.range->second; ++b)
            if (!it->second.bits.count(b)) return false;
        return true;
    }

    // Whether an explicit event list wakes the block when what `id` reads changes.
    bool listed_event(const Node& id) const {
        Select s = select_of(id);
        for (const Node* e : events) {
            if (e->type != "IDENTIFIER" || e->str != id.str) continue;
            Select es = select_of(*e);
            if (es.kind == Select::Whole) return true;
            if (es.kind == Select::Bits && s.kind == Select::Bits && es.lo <= s.lo && s.hi <= es.hi) return true;
            if (es.kind == Select::Unknown && s.kind == Select::Unknown && es.text == s.text) return true;
        }
        return false;
    }

    void read(const Node& id, const Defs& d) {
        const std::string& n = id.str;
        if (is_constant(n) || m_.functions.count(n)) {
            if (!own.count(n)) return;  // a function's own result, or a constant
        }
        if (kind_ == Kind::Clocked) {
            // What the block assigned itself with = before is its own;
            // the rest may be another block's at the same edge.
            if (!covered(d, id)) reads.insert(n);
            return;
        }
        if (own.count(n)) {
            if (covered(d, id)) return;
            if (kind_ == Kind::Function)
                return fail(who_ + " reads " + name_of(n) + " before it assigns it: a simulator keeps " + name_of(n) +
                            " from the call before, synthesis has no such value" + loop_note(n));
            if (nonblocking.count(n) && !blocking_own.count(n)) {
                // A simulator reads the value from before the block, and runs
                // the block again once the assignment lands, if its list says so.
                if (!explicit_list || listed_event(id)) return;
                return fail(who_ + " reads " + name_of(n) + ", which it assigns with <=, and its event list leaves " +
                            name_of(n) + " out: a simulator keeps what it read before the assignment, synthesis " +
                            "reads the value the block assigns");
            }
            return fail(who_ + " reads " + name_of(n) + " before it assigns it: a simulator reads the value " +
                        name_of(n) + " kept from before the block ran, synthesis the value the block assigns" +
                        loop_note(n));
        }
        if (kind_ == Kind::Function) {
            reads.insert(n);
            return;
        }
        if (explicit_list && !listed_event(id))
            fail(who_ + " reads " + select_text(t_, id, lookup()) + ", which its event list leaves out: a simulator runs the " +
                 "block only when " + listed + " changes, synthesis reads it as always @*");
    }

    // `rhs`: what a whole variable is assigned, null where not known here.
    void assign(const Node& lv, Defs& d, bool blocking, int depth, const Node* rhs = nullptr) {
        if (!problem.empty()) return;
        if (lv.type == "CONCAT") {
            for (int c : lv.children) assign(t_.at(c), d, blocking, depth + 1);
            return;
        }
        if (lv.type != "IDENTIFIER") return cannot_follow(lv);
        for (int c : lv.children) expression(t_.at(c), d, depth + 1);  // the indices
        const std::string& n = lv.str;
        if (kind_ == Kind::Clocked) {
            if (blocking) blocking_assigned.insert(n);
        } else if (kind_ == Kind::Function && !own.count(n)) {
            writes.insert(n);
        }
        if (blocking) {
            Written& w = d[n];
            Select s = select_of(lv);
            if (s.kind == Select::Whole) w = Written{true, {}, {}};
            else if (s.kind == Select::Bits && s.hi - s.lo < kMaxBits)
                for (long b = s.lo; b <= s.hi; ++b) w.bits.insert(b);
            else if (s.kind == Select::Unknown) w.selects[s.text] = s.names;
            remember(n, lv.children.empty() ? rhs : nullptr);
        }
        // A select whose index reads what was just assigned names other bits now.
        for (auto& [var, w] : d) {
            (void)var;
            for (auto it = w.selects.begin(); it != w.selects.end();)
                it = it->second.count(n) ? w.selects.erase(it) : std::next(it);
        }
    }

    FunctionInfo& judge(const std::string& name, const Node& def, bool task);

    void uses(const std::string& kind, const std::string& name, const FunctionInfo& f, const Defs& d) {
        if (!f.problem.empty()) return fail(f.problem);
        if (!f.writes.empty())
            return fail(who_ + " calls " + kind + " " + name_of(name) + ", which assigns " + name_of(*f.writes.begin()) +
                        ", a variable of the module that is not its argument: a simulator assigns it at each " +
                        "call, synthesis inlines the " + kind + " into the block");
        if (f.reads.empty()) return;
        if (kind_ == Kind::Combinational && function_contents) {
            // What the function reads counts as read by the block, here.
            for (const std::string& g : f.reads)
                if (own.count(g) && !covered_whole(d, g))
                    return fail(who_ + " calls " + kind + " " + name_of(name) + ", which reads " + name_of(g) +
                                " before the block assigns it: a simulator reads the value " + name_of(g) +
                                " kept from before the block ran, synthesis the value the block assigns");
            return;
        }
        const std::string g = name_of(*f.reads.begin());
        if (kind_ == Kind::Combinational && continuous)
            return fail(who_ + " calls " + kind + " " + name_of(name) + ", which reads " + g +
                        ", a variable of the module that is not its argument: a simulator does not evaluate it " +
                        "again when " + g + " changes, synthesis follows " + g);
        if (kind_ == Kind::Combinational)
            return fail(who_ + " calls " + kind + " " + name_of(name) + ", which reads " + g +
                        ", a variable of the module that is not its argument: a simulator does not run the block " +
                        "again when " + g + " changes, synthesis reads it as always @*");
        reads.insert(f.reads.begin(), f.reads.end());
    }

    void call_function(const Node& call, const Defs& d, int depth) {
        for (int c : call.children) expression(t_.at(c), d, depth + 1);
        if (is_system(call.str)) return;
        auto f = m_.functions.find(call.str);
        if (f == m_.functions.end()) return;  // yosys refuses a call of no function
        uses("function", call.str, judge(call.str, *f->second, false), d);
    }

    void call_task(const Node& call, Defs& d, int depth) {
        if (is_system(call.str)) {
            for (int c : call.children) expression(t_.at(c), d, depth + 1);
            return;
        }
        auto task = m_.tasks.find(call.str);
        if (task == m_.tasks.end()) return fail(who_ + " calls task " + name_of(call.str) + ", which is not defined");
        uses("task", call.str, judge(call.str, *task->second, true), d);
        std::vector<const Node*> ports = task_ports(*task->second);
        for (size_t k = 0; k < call.children.size(); ++k)
            if (k >= ports.size() || ports[k]->is_input) expression(t_.child(call, k), d, depth + 1);
        for (size_t k = 0; k < call.children.size() && k < ports.size(); ++k)
            if (ports[k]->is_output) assign(t_.child(call, k), d, true, depth + 1);
    }

    Module& m_;
    const Tree& t_;
    Kind kind_;
    std::string who_;
    Env env_;
    int following_ = 0;  // loops being run iteration by iteration
    std::map<std::string, std::string> loop_notes_;  // variable -> the loop the check could not run
};

FunctionInfo& Walk::judge(const std::string& name, const Node& def, bool task) {
    FunctionInfo& f = m_.info[name];
    if (f.done || f.busy) return f;  // a recursive call adds nothing new
    f.busy = true;
    Walk w(m_, Kind::Function, m_.what + "'s " + (task ? "task " : "function ") + name_of(name) + " (" +
                                   place(t_, def) + ")");
    // Its own: its arguments, its declarations and its result; what else it
    // assigns belongs to the module.
    w.find_own(def);
    w.own = w.declared;
    if (!task) w.own.insert(name);
    Defs d;
    for (int c : def.children) {
        const Node& k = t_.at(c);
        if (k.type == "WIRE" && k.is_input) d[k.str].whole = true;
    }
    for (int c : def.children) {
        const Node& k = t_.at(c);
        if (k.type != "WIRE" && k.type != "MEMORY" && k.type != "RANGE") w.statement(k, d);
    }
    f.problem = w.problem;
    f.reads = std::move(w.reads);
    f.writes = std::move(w.writes);
    f.busy = false;
    f.done = true;
    return f;
}

const char* const kComb[] = {"\\always_comb", "\\always_latch"};

// The body of an always block: its last child (the events come first).
const Node* body_of(const Tree& t, const Node& always) {
    return always.children.empty() ? nullptr : &t.child(always, always.children.size() - 1);
}

// Whether `always` has no event control at all: yosys then starts its body
// right after the keyword, as it does for nothing else.
bool without_events(const Tree& t, const Node& always) {
    const Node* body = body_of(t, always);
    if (!body || body->type == "EDGE" || body->type == "POSEDGE" || body->type == "NEGEDGE") return true;
    if (always.line <= 0 || body->line <= 0) return true;  // cannot tell: judged as the worse case
    return body->line == always.line && body->col == always.col + 6;
}

void judge_always(Module& m, const Node& a, std::vector<std::pair<const Node*, Walk>>& clocked) {
    const Tree& t = m.tree;
    const std::string who =
        m.what + "'s always block at " + place(t, a) + " (" + event_text(t, a, parameter_lookup(m)) + ")";
    bool edge = false, level = false;
    std::vector<const Node*> events;
    for (int c : a.children) {
        const Node& e = t.at(c);
        if (e.type == "POSEDGE" || e.type == "NEGEDGE") edge = true;
        if (e.type == "EDGE") {
            level = true;
            if (!e.children.empty()) events.push_back(&t.child(e, 0));
        }
    }
    const Node* body = body_of(t, a);
    if (!body) return;
    if (edge && level) {
        m.problem = who + " mixes edge and level events: synthesis reads it as a flip-flop, a simulator also runs it " +
                    "when a level event comes";
        return;
    }
    if (edge) {
        Walk w(m, Kind::Clocked, who);
        w.find_own(*body);
        Defs d;
        w.statement(*body, d);
        if (!w.problem.empty()) {
            m.problem = w.problem;
            return;
        }
        clocked.emplace_back(&a, std::move(w));
        return;
    }
    const bool implicit = std::any_of(std::begin(kComb), std::end(kComb), [&](const char* k) {
        return a.has_attribute(k);
    });
    if (a.has_attribute("\\always_ff")) {
        m.problem = who + " has no clock edge: synthesis reads it as always @*";
        return;
    }
    if (!implicit && !level && without_events(t, a)) {
        m.problem = m.what + "'s always block at " + place(t, a) + " (always) has no event control: a simulator runs it " +
                    "again and again without letting time pass, synthesis reads it as always @*";
        return;
    }
    Walk w(m, Kind::Combinational, who);
    w.explicit_list = level;
    w.function_contents = implicit;
    w.events = events;
    if (level) {
        std::string text = event_text(t, a, parameter_lookup(m));
        w.listed = text.substr(text.find('(') + 1, text.size() - text.find('(') - 2);
    }
    w.find_own(*body);
    Defs d;
    w.statement(*body, d);
    if (!w.problem.empty()) m.problem = w.problem;
}

// Function calls where no clock starts them: continuous assignments, port
// connections, primitives.
void judge_continuous(Module& m, const Node& n) {
    Walk w(m, Kind::Combinational, m.what + "'s " + (n.type == "CELL" ? "instance" : "assignment") + " at " +
                                       place(m.tree, n));
    w.continuous = true;
    for (int c : n.children) {
        const Node& k = m.tree.at(c);
        if (k.type == "CELLTYPE" || k.type == "PARASET") continue;
        // Only the calls matter: no variable here belongs to the assignment.
        w.expression(k, Defs{});
    }
    if (!w.problem.empty() && m.problem.empty()) m.problem = w.problem;
}

// Where the modules of a design get their parameters from.
struct Parameters {
    std::map<std::string, std::string> overrides;  // the tops': name ("\\W") -> value text
    std::set<std::string> tops;
    std::set<std::string> set_by_instances;        // modules an instance gives parameter values
    bool defparam = false;
};

std::string judge_module(const Tree& t, const Node& mod, const std::string& what, const Parameters& parameters,
                         long& budget, std::set<std::string>& instantiated) {
    Module m(t, mod, what, budget);
    collect(m, mod);
    instantiated.insert(m.instantiated.begin(), m.instantiated.end());
    if (!m.problem.empty()) return m.problem;
    std::map<std::string, int> count;
    find_parameters(t, mod, count);
    for (auto it = m.parameters.begin(); it != m.parameters.end();)
        it = count[it->first] > 1 ? m.parameters.erase(it) : std::next(it);
    m.set_by_instances = parameters.defparam || parameters.set_by_instances.count(mod.str) > 0;
    if (parameters.tops.count(mod.str)) m.overrides = parameters.overrides;
    for (const Node* n : m.declarations) declare(m, *n);
    std::vector<std::pair<const Node*, Walk>> clocked;
    for (const Node* a : m.always) {
        judge_always(m, *a, clocked);
        if (!m.problem.empty()) return m.problem;
    }
    for (const Node* n : m.continuous) {
        judge_continuous(m, *n);
        if (!m.problem.empty()) return m.problem;
    }
    // Two blocks at a clock edge: one assigns with =, the other reads.
    for (const auto& [a, wa] : clocked)
        for (const auto& [b, wb] : clocked) {
            if (a == b) continue;
            for (const std::string& v : wa.blocking_assigned)
                if (wb.reads.count(v))
                    return what + "'s always blocks at " + place(t, *a) + " and " + place(t, *b) +
                           " both run at clock edges, and the first assigns " + name_of(v) +
                           " with = while the second reads it: a simulator may run either first, synthesis reads " +
                           "the value from before the edge";
        }
    return {};
}

}  // namespace

std::string mismatch(const Tree& tree, const std::vector<std::string>& tops, const std::string& what,
                     const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::map<std::string, const Node*> modules;
    for (int i : tree.modules) modules.emplace(tree.at(i).str, &tree.at(i));
    Parameters given;
    given.tops.insert(tops.begin(), tops.end());
    for (const auto& [name, value] : parameters) given.overrides["\\" + name] = value;
    for (const Node& n : tree.nodes) {
        if (n.type == "DEFPARAM") given.defparam = true;
        if (n.type != "CELL") continue;
        bool sets = false;
        std::string type;
        for (int c : n.children) {
            sets = sets || tree.at(c).type == "PARASET";
            if (tree.at(c).type == "CELLTYPE") type = tree.at(c).str;
        }
        if (sets) given.set_by_instances.insert(type);
    }
    long budget = kLoopBudget;
    std::vector<std::string> todo(tops.begin(), tops.end());
    std::set<std::string> seen;
    while (!todo.empty()) {
        std::string name = todo.back();
        todo.pop_back();
        if (!seen.insert(name).second) continue;
        auto it = modules.find(name);
        if (it == modules.end()) continue;
        std::set<std::string> instantiated;
        std::string why = judge_module(tree, *it->second, what, given, budget, instantiated);
        if (!why.empty()) return why;
        todo.insert(todo.end(), instantiated.begin(), instantiated.end());
    }
    return {};
}

}  // namespace orvane::simulation
