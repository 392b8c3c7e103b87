// The shared-XOR Hamming encoder gate: every pair of data bits that two or
// more generator rows use becomes one wire, each check bit an XOR of those
// wires and single data bits, then the all-zeros inversion, the overall
// parity of the top check bit and the force-error input, under the gold's
// own module header.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "args.hpp"
#include "host.hpp"
#include "parity_factor.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace orvane::parity_factor {

using namespace orvane::pyx;

namespace {

const Regex& data_w_re() {
    static const Regex r(R"(parameter\s+DATA_W\s*=\s*(\d+))");
    return r;
}
const Regex& chck_w_re() {
    static const Regex r(R"(parameter\s+CHCK_W\s*=\s*(\d+))");
    return r;
}
// Underscores are digit separators in a Verilog literal, as in the matrix.
const Regex& all_zeros_re() {
    static const Regex r(R"(parameter\s+CHCK_VAL_FOR_ALL_ZEROS\s*=\s*\d+'b([01_]+))");
    return r;
}
const Regex& force_error_re() {
    static const Regex r(R"(parameter\s+FORCE_ERROR_EN\s*=\s*(\d+))");
    return r;
}

// int(digits) as the host reads them (Unicode digits included); nullopt for
// a value beyond a long long, which no encoder has.
std::optional<long long> decimal(std::string_view digits) {
    py::object v = py::reinterpret_steal<py::object>(
        PyLong_FromUnicodeObject(str_of_utf8(digits, false).ptr(), 10));
    if (!v) throw py::error_already_set();
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow) return std::nullopt;
    return n;
}

using Pair = std::pair<long long, long long>;
struct PairHash {
    size_t operator()(const Pair& p) const {
        return std::hash<long long>()(p.first) * 1000003u ^ std::hash<long long>()(p.second);
    }
};

std::string data_in(long long i) { return "data_in[" + std::to_string(i) + "]"; }

}  // namespace

std::optional<std::string> hamming_gate_text(const std::string& gold, const std::string& module,
                                             const std::string& gate_module) {
    auto rows = generator_rows(gold);
    if (!rows || rows->empty()) return std::nullopt;
    auto dw = data_w_re().search(gold);
    auto cw = chck_w_re().search(gold);
    if (!dw || !cw) return std::nullopt;
    auto data_w = decimal(dw->view(1)), chck_w = decimal(cw->view(1));
    // One row per check bit, and a top bit that folds in the lower ones.
    if (!data_w || !chck_w || *chck_w < 2 || *chck_w > static_cast<long long>(rows->size())) return std::nullopt;

    // Data bit i belongs to a row when its bit DATA_W-1-i is set: the
    // leftmost digit of a DATA_W-digit literal is data_in[0].
    std::vector<std::vector<long long>> sets;
    for (const std::string& digits : *rows) {
        std::vector<long long> s;
        const long long len = static_cast<long long>(digits.size());
        for (long long b = std::min(len, *data_w) - 1; b >= 0; --b)
            if (digits[static_cast<size_t>(len - 1 - b)] == '1') s.push_back(*data_w - 1 - b);
        sets.push_back(std::move(s));
    }

    // Whole-name matches: "enc" is not the "enc" of "enc_top", and no name
    // names no module.
    if (module.empty()) return std::nullopt;
    const std::string name = Regex::escape(module) + "(?![A-Za-z0-9_$])";
    auto module_text = Regex("(\\bmodule\\s+" + name + ".*?endmodule)", Regex::DOTALL).search(gold);
    if (!module_text) return std::nullopt;
    auto header_match = Regex("(\\bmodule\\s+" + name + ".*?\\);)", Regex::DOTALL).search(module_text->view(1));
    if (!header_match) return std::nullopt;

    // Pairs of data bits in first-seen order, with the number of rows using both.
    std::vector<std::pair<Pair, long long>> pair_count;
    std::unordered_map<Pair, size_t, PairHash> pair_at;
    for (const auto& s : sets)
        for (size_t i = 0; i < s.size(); ++i)
            for (size_t j = i + 1; j < s.size(); ++j) {
                auto [it, fresh] = pair_at.try_emplace({s[i], s[j]}, pair_count.size());
                if (fresh) pair_count.push_back({{s[i], s[j]}, 0});
                ++pair_count[it->second].second;
            }
    std::vector<std::pair<Pair, long long>> shared;
    for (const auto& pc : pair_count)
        if (pc.second >= 2) shared.push_back(pc);
    std::stable_sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::vector<std::string> lines;
    std::string header = header_match->group(1);
    const std::string old_head = "module " + module;
    if (size_t at = find_whole(header, old_head); at != std::string::npos)
        header.replace(at, old_head.size(), "module " + gate_module);
    lines.push_back(header);
    lines.push_back("");
    std::unordered_map<Pair, std::string, PairHash> wire_of;
    for (size_t k = 0; k < shared.size(); ++k) {
        const auto& [a, b] = shared[k].first;
        std::string wire = "shared_xor_" + std::to_string(k);
        lines.push_back("  wire " + wire + " = " + data_in(a) + " ^ " + data_in(b) + ";");
        wire_of.emplace(shared[k].first, std::move(wire));
    }
    lines.push_back("");
    lines.push_back("  assign data_out = data_in;");
    lines.push_back("");

    const long long cw_n = *chck_w;
    const std::string top = std::to_string(cw_n - 1);
    lines.push_back("  wire [" + top + ":0] chck_pre_invert;");
    for (long long p = 0; p < cw_n; ++p) {
        const auto& s = sets[static_cast<size_t>(p)];
        std::string expr;
        if (s.empty()) {
            expr = "1'b0";
        } else {
            // Greedy by position: each free bit takes the first free later bit
            // with which it forms a shared pair.
            std::vector<bool> used(s.size(), false);
            std::vector<std::string> terms;
            for (size_t i = 0; i < s.size(); ++i) {
                if (used[i]) continue;
                used[i] = true;
                std::string term = data_in(s[i]);
                for (size_t j = i + 1; j < s.size(); ++j) {
                    if (used[j]) continue;
                    auto w = wire_of.find({s[i], s[j]});
                    if (w == wire_of.end()) continue;
                    term = w->second;
                    used[j] = true;
                    break;
                }
                terms.push_back(std::move(term));
            }
            expr = join(terms, " ^ ");
        }
        lines.push_back("  assign chck_pre_invert[" + std::to_string(p) + "] = " + expr + ";");
    }
    lines.push_back("");

    // The check value of all-zero data, most significant check bit first; a
    // longer literal keeps its low CHCK_W bits, as a Verilog assignment would.
    std::string bits(static_cast<size_t>(cw_n), '0');
    if (auto m = all_zeros_re().search(gold)) {
        std::string digits;
        for (char c : m->view(1))
            if (c != '_') digits.push_back(c);
        if (digits.size() >= bits.size())
            bits = digits.substr(digits.size() - bits.size());
        else
            bits.replace(bits.size() - digits.size(), digits.size(), digits);
    }
    lines.push_back("  wire [" + top + ":0] chck_pre_err;");
    for (long long p = 0; p + 1 < cw_n; ++p)
        lines.push_back("  assign chck_pre_err[" + std::to_string(p) + "] = chck_pre_invert[" + std::to_string(p) +
                        "] ^ 1'b" + bits[static_cast<size_t>(cw_n - 1 - p)] + ";");
    lines.push_back("  assign chck_pre_err[" + top + "] = chck_pre_invert[" + top + "] ^ 1'b" + bits[0] +
                    " ^ (^chck_pre_err[" + std::to_string(cw_n - 2) + ":0]);");
    lines.push_back("");

    bool force = true;
    if (auto m = force_error_re().search(gold)) {
        auto v = decimal(m->view(1));
        force = !v || *v != 0;
    }
    lines.push_back(force ? "  assign chck_out = chck_pre_err ^ cfg_force_error_NT_;" : "  assign chck_out = chck_pre_err;");
    lines.push_back("");
    lines.push_back("endmodule");
    return join(lines, "\n");
}

void register_hamming_gate(py::module_& m) {
    static Signature sig("generate_optimized_gate", {arg("gold_sv"), arg("module_name"), arg("gate_module_name")});
    m.def("generate_optimized_gate", [](py::args a, py::kwargs k) -> py::object {
        Bound b(sig, a, k);
        expect_str(b["gold_sv"], "gold_sv");
        expect_str(b["module_name"], "module_name");
        expect_str(b["gate_module_name"], "gate_module_name");
        Utf8Text gold = utf8_of(b["gold_sv"]), module = utf8_of(b["module_name"]), gate = utf8_of(b["gate_module_name"]);
        bool surrogates = joint_surrogates({&gold, &module, &gate});
        auto text = hamming_gate_text(gold.bytes, module.bytes, gate.bytes);
        if (!text) return py::none();
        return str_of_utf8(*text, surrogates);
    });
}

}  // namespace orvane::parity_factor
