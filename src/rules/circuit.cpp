#include "circuit.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "rtlil_dump.hpp"
#include "text.hpp"

namespace orvane::circuit {

namespace {

// One bit of a signal: a node of the netlist, or a constant ('0', '1', 'x', ...).
struct Bit {
    int node = -1;
    char constant = 0;
};

// A wire yosys named after the cell that drives it ("$not$/work/gate.v:4$4_Y")
// as a reader can place it, without the folder the file was read from:
// "$not at gate.v:4". Other names stay as they are.
std::string readable_wire_name(const std::string& name) {
    if (name.size() < 2 || name[0] != '$') return name;
    const size_t type_end = name.find('$', 1);
    const size_t src_end = name.rfind('$');
    if (type_end == std::string::npos || src_end <= type_end) return name;
    std::string src = name.substr(type_end + 1, src_end - type_end - 1);
    if (src.find(':') == std::string::npos) return name;
    const size_t slash = src.rfind('/');
    if (slash != std::string::npos) src = src.substr(slash + 1);
    return name.substr(0, type_end) + " at " + src;
}

// The wire bits of one module, numbered: wire w holds nodes base[w] .. base[w] + width - 1.
struct Wires {
    std::unordered_map<std::string, int> index;
    std::vector<const rtlil::Wire*> wire;
    std::vector<int> base;
    int bits = 0;

    // The bits of a signal text, least significant first.
    std::vector<Bit> of(const std::string& sig) const {
        std::vector<rtlil::SigChunk> chunks = rtlil::sig_chunks(sig);
        std::vector<Bit> out;
        for (auto c = chunks.rbegin(); c != chunks.rend(); ++c) {
            if (c->wire.empty()) {
                for (auto b = c->constant.rbegin(); b != c->constant.rend(); ++b) out.push_back({-1, *b});
                continue;
            }
            auto it = index.find(c->wire);
            if (it == index.end()) continue;
            const int w = it->second, width = wire[static_cast<size_t>(w)]->width;
            const int lo = c->hi < 0 ? 0 : c->lo, hi = c->hi < 0 ? width - 1 : c->hi;
            for (int b = lo; b <= hi; ++b) out.push_back({b < width ? base[static_cast<size_t>(w)] + b : -1, 'x'});
        }
        return out;
    }

    // "y [3]" as Verilog numbers the bit; "y" for a wire of one bit.
    std::string name(int node) const {
        size_t w = 0, lo = 0, hi = base.size();
        while (lo < hi) {  // the last wire whose base is <= node
            size_t mid = (lo + hi) / 2;
            if (base[mid] <= node) w = mid, lo = mid + 1;
            else hi = mid;
        }
        const rtlil::Wire& wr = *wire[w];
        std::string text = readable_wire_name(rtlil::unescape_id(wr.name));
        if (wr.width == 1) return text;
        const int raw = node - base[w];
        return text + " [" + std::to_string(wr.upto ? wr.offset + wr.width - 1 - raw : wr.offset + raw) + "]";
    }
};

std::string bit_text(const Wires& wires, const Bit& b) {
    if (b.node >= 0) return wires.name(b.node);
    return std::string("1'") + b.constant;
}

bool is_output_port(const rtlil::Cell& c, const std::string& port) {
    if (starts_with(c.type, "$memwr") || starts_with(c.type, "$meminit")) return false;
    if (port == "\\DATA") return starts_with(c.type, "$memrd");
    return port == "\\Y" || port == "\\Q" || port == "\\X" || port == "\\CO" || port == "\\RD_DATA" ||
           port == "\\CTRL_OUT";
}

bool is_flip_flop(const std::string& type) {
    static const char* const types[] = {"$dff", "$dffe", "$sdff", "$sdffe", "$sdffce", "$ff", "$anyinit",
                                        "$adff", "$adffe", "$aldff", "$aldffe", "$dffsr", "$dffsre"};
    for (const char* t : types)
        if (type == t) return true;
    return starts_with(type, "$_DFF") || starts_with(type, "$_SDFF") || starts_with(type, "$_ALDFF") ||
           type == "$_FF_";
}

// The inputs of a flip-flop that reach its output without a clock edge.
bool is_asynchronous_input(const std::string& type, const std::string& port) {
    if (port == "\\ARST" || port == "\\AD" || port == "\\ALOAD" || port == "\\SET" || port == "\\CLR") return true;
    if (starts_with(type, "$_SDFF")) return false;  // R is a synchronous reset
    if (starts_with(type, "$_DFF")) return port == "\\R" || port == "\\S";
    if (starts_with(type, "$_ALDFF")) return port == "\\L";
    return false;
}

bool flag(const rtlil::Cell& c, const char* parameter) {
    std::string v = c.parameter(parameter);
    return !v.empty() && v != "0" && v.find_first_not_of("0", v.find('\'') + 1) != std::string::npos;
}

class Netlist {
public:
    Netlist(const rtlil::Dump& dump, const std::string& module) : module_(module) {
        for (const rtlil::Wire& w : dump.wires) {
            if (w.module != module) continue;
            wires_.index[w.name] = static_cast<int>(wires_.wire.size());
            wires_.wire.push_back(&w);
            wires_.base.push_back(wires_.bits);
            wires_.bits += w.width;
        }
        for (const rtlil::Cell& c : dump.cells)
            if (c.module == module) cells_.push_back(&c);
        deps_.resize(static_cast<size_t>(wires_.bits) + cells_.size());
        first_driver_.assign(static_cast<size_t>(wires_.bits), Driver());
    }

    // The first bit with two drivers, in the order inputs, connections,
    // cells; "" for none. Builds the dependencies the loop search follows.
    std::string drivers(const rtlil::Dump& dump, const std::string& what) {
        std::string first;
        auto note = [&](std::string why) {
            if (first.empty()) first = std::move(why);
        };
        for (size_t w = 0; w < wires_.wire.size(); ++w) {
            const rtlil::Wire& wr = *wires_.wire[w];
            if (!wr.is_input || wr.is_output) continue;  // an inout may be driven inside
            for (int b = 0; b < wr.width; ++b)
                first_driver_[static_cast<size_t>(wires_.base[w] + b)] = {"the input port", std::string()};
        }
        for (const rtlil::Connection& c : dump.connections) {
            if (c.module != module_) continue;
            std::vector<Bit> lhs = wires_.of(c.lhs), rhs = wires_.of(c.rhs);
            for (size_t i = 0; i < lhs.size(); ++i) {
                if (lhs[i].node < 0) continue;
                Bit from = i < rhs.size() ? rhs[i] : Bit{-1, 'x'};
                if (from.node >= 0) deps_[static_cast<size_t>(lhs[i].node)].push_back(from.node);
                const std::string text = bit_text(wires_, from);
                note(drive(lhs[i].node, text, text, what));
            }
        }
        for (size_t k = 0; k < cells_.size(); ++k) {
            const rtlil::Cell& c = *cells_[k];
            if (c.type.empty() || c.type[0] != '$') continue;  // a black box: refused on its own
            const std::string by = "cell " + rtlil::unescape_id(c.name) + " (" + c.type + ")";
            std::string inputs = cell_inputs(c);
            if (!inputs.empty()) {
                auto kind = kinds_.emplace(std::move(inputs), kinds_.size()).first;
                inputs = "cell kind " + std::to_string(kind->second);
            }
            for (const auto& [port, sig] : c.connections) {
                if (!is_output_port(c, port)) continue;
                std::vector<Bit> bits = wires_.of(sig);
                for (size_t i = 0; i < bits.size(); ++i) {
                    if (bits[i].node < 0) continue;
                    // Two cells of one kind with the same inputs give the
                    // same bit at the same place of their outputs (a loop
                    // variable that two clocked blocks leave at one value).
                    std::string source;
                    if (!inputs.empty()) source = inputs + " " + port + " " + std::to_string(i);
                    note(drive(bits[i].node, by, source, what));
                }
            }
            add_cell_dependencies(k);
        }
        return first;
    }

    // A bit that depends on itself: the names on the loop, or "".
    std::string loop(const std::string& what) const {
        const size_t n = deps_.size();
        std::vector<char> color(n, 0);  // 0 unseen, 1 on the path, 2 done
        std::vector<std::pair<int, size_t>> path;  // node, next dependency to follow
        for (size_t s = 0; s < n; ++s) {
            if (color[s]) continue;
            path.push_back({static_cast<int>(s), 0});
            color[s] = 1;
            while (!path.empty()) {
                auto& [node, next] = path.back();
                const std::vector<int>& d = deps_[static_cast<size_t>(node)];
                if (next == d.size()) {
                    color[static_cast<size_t>(node)] = 2;
                    path.pop_back();
                    continue;
                }
                const int to = d[next++];
                if (color[static_cast<size_t>(to)] == 0) {
                    color[static_cast<size_t>(to)] = 1;
                    path.push_back({to, 0});
                } else if (color[static_cast<size_t>(to)] == 1) {
                    return what + " is no circuit: a combinational loop through " + loop_names(path, to);
                }
            }
        }
        return {};
    }

private:
    // `by` drives `node`; `source` says what it gives (a bit of a wire or a
    // constant), "" for a cell or port. Two drivers that give the very same
    // bit (a loop variable that two blocks leave at one value) agree.
    std::string drive(int node, const std::string& by, const std::string& source, const std::string& what) {
        Driver& first = first_driver_[static_cast<size_t>(node)];
        if (first.by.empty()) {
            first = {by, source};
            return {};
        }
        if (!source.empty() && source == first.source) return {};
        return what + " is no circuit: " + wires_.name(node) + " has two drivers (" + first.by + " and " + by + ")";
    }

    void depend(int out, int in) {
        if (out >= 0 && in >= 0) deps_[static_cast<size_t>(out)].push_back(in);
    }

    // What a cell computes from, as text: its type, parameters and input
    // bits. "" for a cell whose output is not a function of them (a free
    // value of formal checks, a flip-flop of free initial value).
    std::string cell_inputs(const rtlil::Cell& c) const {
        static const char* const free[] = {"$anyseq", "$anyconst", "$allseq", "$allconst", "$anyinit"};
        for (const char* f : free)
            if (c.type == f) return {};
        std::string text = c.type;
        for (const auto& [name, value] : c.parameters) text += " " + name + "=" + value;
        for (const auto& [port, sig] : c.connections) {
            if (is_output_port(c, port)) continue;
            text += " " + port + "=";
            for (const Bit& b : wires_.of(sig)) text += b.node >= 0 ? std::to_string(b.node) + "," : std::string(1, b.constant);
        }
        return text;
    }

    void add_cell_dependencies(size_t k) {
        const rtlil::Cell& c = *cells_[k];
        const std::string& t = c.type;
        std::vector<Bit> y = wires_.of(c.connection("\\Y"));
        auto port = [&](const char* p) { return wires_.of(c.connection(p)); };
        // Bit i of an operand, extended as the cell extends it.
        auto operand = [&](const std::vector<Bit>& v, size_t i, bool is_signed) {
            if (i < v.size()) return v[i].node;
            return is_signed && !v.empty() ? v.back().node : -1;
        };
        if (t == "$not" || t == "$pos" || t == "$and" || t == "$or" || t == "$xor" || t == "$xnor") {
            std::vector<Bit> a = port("\\A"), b = port("\\B");
            for (size_t i = 0; i < y.size(); ++i) {
                depend(y[i].node, operand(a, i, flag(c, "\\A_SIGNED")));
                depend(y[i].node, operand(b, i, flag(c, "\\B_SIGNED")));
            }
            return;
        }
        if (t == "$mux" || t == "$pmux" || t == "$bwmux" || t == "$tribuf" || t == "$bmux") {
            std::vector<Bit> a = port("\\A"), b = port("\\B"), s = port(t == "$tribuf" ? "\\EN" : "\\S");
            const size_t w = y.size();
            for (size_t i = 0; i < w; ++i) {
                for (size_t j = i; j < a.size(); j += w) depend(y[i].node, a[j].node);
                for (size_t j = i; j < b.size(); j += w) depend(y[i].node, b[j].node);
                if (t == "$bwmux") depend(y[i].node, i < s.size() ? s[i].node : -1);
                else
                    for (const Bit& sb : s) depend(y[i].node, sb.node);
            }
            return;
        }
        // Every other cell: each output bit depends on each input bit that
        // reaches it without a clock, through one node of the cell's own.
        // So for sums and comparisons too: a simulator computes them from
        // the whole word (one x bit makes every bit x), and a vector that
        // feeds its own higher bits through an adder stays x there.
        const int through = wires_.bits + static_cast<int>(k);
        const bool flip_flop = is_flip_flop(t);
        const bool clocked_read = starts_with(t, "$memrd") && flag(c, "\\CLK_ENABLE");
        bool any_input = false;
        for (const auto& [p, sig] : c.connections) {
            if (is_output_port(c, p)) continue;
            if (flip_flop && !is_asynchronous_input(t, p)) continue;
            if (clocked_read) continue;
            if (starts_with(t, "$memrd") && p != "\\ADDR" && p != "\\EN" && p != "\\ARST" && p != "\\SRST") continue;
            if (starts_with(t, "$mem") && !starts_with(t, "$memrd") && !starts_with(p, "\\RD_")) continue;
            if (p == "\\CLK" || p == "\\RD_CLK") continue;
            for (const Bit& b : wires_.of(sig)) depend(through, b.node), any_input = any_input || b.node >= 0;
        }
        if (!any_input) return;
        for (const auto& [p, sig] : c.connections)
            if (is_output_port(c, p))
                for (const Bit& b : wires_.of(sig)) depend(b.node, through);
    }

    // The wires on the loop that ends where `to` stands on the path, public
    // names first, at most four.
    std::string loop_names(const std::vector<std::pair<int, size_t>>& path, int to) const {
        std::vector<std::string> publics, privates;
        bool on = false;
        for (const auto& [node, next] : path) {
            (void)next;
            on = on || node == to;
            if (!on || node >= wires_.bits) continue;
            std::string n = wires_.name(node);
            auto& list = n.empty() || n[0] == '$' ? privates : publics;
            if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
        }
        publics.insert(publics.end(), privates.begin(), privates.end());
        if (publics.size() > 4) {
            size_t more = publics.size() - 4;
            publics.resize(4);
            publics.push_back("and " + std::to_string(more) + " more");
        }
        return join(publics, ", ");
    }

    const std::string module_;
    Wires wires_;
    std::vector<const rtlil::Cell*> cells_;
    std::vector<std::vector<int>> deps_;  // node -> the nodes it depends on
    struct Driver {
        std::string by, source;
    };
    std::vector<Driver> first_driver_;
    std::unordered_map<std::string, size_t> kinds_;  // what a cell computes from -> a number of its own
};

}  // namespace

Findings netlist_findings(const std::string& rtlil, const std::string& module, const std::string& what) {
    rtlil::Dump dump = rtlil::parse(rtlil);
    Netlist net(dump, module);
    Findings f;
    f.drivers = net.drivers(dump, what);
    f.loop = net.loop(what);
    return f;
}

std::string netlist_problem(const std::string& rtlil, const std::string& module, const std::string& what) {
    Findings f = netlist_findings(rtlil, module, what);
    return f.drivers.empty() ? f.loop : f.drivers;
}

}  // namespace orvane::circuit
