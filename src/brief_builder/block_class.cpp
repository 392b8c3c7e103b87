// The block classifier: one of eight block classes from keywords in the
// target module's name and in the gold RTL text. No parsing; pure.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "args.hpp"
#include "host.hpp"

namespace py = pybind11;
using namespace orvane::pyx;

namespace {

size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// Index of the first non-ASCII byte at or after `i` (n when none).
size_t next_wide(const std::string& s, size_t i) {
    const size_t n = s.size();
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

// The text lower-cased, as UTF-8, for the keyword tests. ASCII letters are
// lowered here; every other character goes to the host's str.lower, once per
// distinct character. The host lowers character by character except for a
// capital sigma, whose two lower forms are both non-ASCII, so the ASCII words
// found in the result are those found in the host's own lower-cased text.
std::string lowered(py::handle text) {
    std::string s = utf8(text);
    for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (PyUnicode_IS_ASCII(text.ptr())) return s;
    std::unordered_map<std::string_view, std::string> wide;
    std::string out;
    size_t copied = 0;  // s[0, copied) is in `out` already (or needs no change)
    bool changed = false;
    for (size_t i = next_wide(s, 0); i < s.size(); i = next_wide(s, i)) {
        std::string_view ch(s.data() + i, std::min(sequence_length(static_cast<unsigned char>(s[i])), s.size() - i));
        auto it = wide.find(ch);
        if (it == wide.end()) it = wide.emplace(ch, utf8(to_text(ch).attr("lower")())).first;
        if (it->second != ch) {
            if (!changed) out.reserve(s.size() + 16);
            changed = true;
            out.append(s, copied, i - copied);
            out += it->second;
            copied = i + ch.size();
        }
        i += ch.size();
    }
    if (!changed) return s;
    out.append(s, copied, std::string::npos);
    return out;
}

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

const char* detect_block_class(py::handle gold_sv, py::handle sig) {
    expect_str(gold_sv, "gold_sv");
    expect_dict(sig, "sig");
    std::string low = lowered(gold_sv);
    PyObject* target = PyDict_GetItemString(sig.ptr(), "target_module");
    py::object module = target ? py::reinterpret_borrow<py::object>(target).attr("lower")() : py::str("");
    if (contains(module, "hamming") || contains(module, "ecc") || has(low, "parity")) return "ecc";
    if (contains(module, "fifo") || (has(low, "push") && has(low, "pop"))) return "fifo";
    if (contains(module, "alu") || has(low, "opcode")) return "alu";
    if (contains(module, "arbiter") || has(low, "grant")) return "arbiter";
    if (contains(module, "mux")) return "mux";
    if (contains(module, "mem") || has(low, "sram")) return "memory";
    PyObject* clock = PyDict_GetItemString(sig.ptr(), "clock_port");
    if (clock && truthy(clock)) return "generic";
    return "combo";
}

}  // namespace

void register_block_class(py::module_& m) {
    static Signature sig("_detect_block_class", {arg("gold_sv"), arg("sig")});
    m.def("_detect_block_class", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return py::str(detect_block_class(b["gold_sv"], b["sig"]));
    });
}
