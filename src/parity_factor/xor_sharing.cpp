// Generator-matrix extraction and the XOR sharing analysis: the check-bit
// XOR trees of a Hamming encoder, the sub-expressions (three or more data
// inputs) that pairs of check bits have in common, and the gates that
// sharing them would save.
#include <pybind11/pybind11.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "args.hpp"
#include "host.hpp"
#include "numbers.hpp"
#include "parity_factor.hpp"
#include "record.hpp"
#include "regex.hpp"

namespace orvane::parity_factor {

using namespace orvane::pyx;

namespace {

// The capture runs to the first closing brace, so the matrix body may span lines but cannot hold a
// nested brace group.
const Regex& matrix_re() {
    static const Regex r(R"(parameter\s+GENERATOR_MATRIX\s*=\s*\{([^}]+)\})", Regex::DOTALL);
    return r;
}
// Matches sized binary literals only; the declared size is matched but not captured, so it is
// never compared with the number of digits. The digit class also accepts underscores alone.
const Regex& literal_re() {
    static const Regex r(R"(\d+'b([01_]+))");
    return r;
}

using Bits = std::vector<uint64_t>;  // bit k of word k / 64, data input k

// FNV-style mix over whole words. Word count affects the hash and vector equality alike, so equal
// bit sets must have equal length before they are used as keys.
struct BitsHash {
    size_t operator()(const Bits& b) const {
        size_t h = 1469598103934665603ull;
        for (uint64_t w : b) h = (h ^ w) * 1099511628211ull;
        return h;
    }
};

// The bits of one row below `width` (width > 0), as the host tests them:
// `(row >> k) & 1`, so a row that is no integer fails with the host's error.
Bits row_bits(py::handle row, long long width) {
    py::object value;
    if (PyLong_Check(row.ptr())) {
        value = py::reinterpret_borrow<py::object>(row);
    } else {
        // Shifting by zero raises the same error that `row >> k` would for an unsuitable type;
        // only then is the row turned into a true integer through its index protocol.
        PyObject* probe = PyNumber_Rshift(row.ptr(), py::int_(0).ptr());
        if (!probe) throw py::error_already_set();
        Py_DECREF(probe);
        PyObject* index = PyNumber_Index(row.ptr());
        if (!index) throw py::error_already_set();
        value = py::reinterpret_steal<py::object>(index);
    }
    int negative = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_LT);
    if (negative < 0) throw py::error_already_set();
    if (negative) throw py::value_error("generator-matrix rows must be non-negative, got " + std::string(py::str(value)));
    size_t nbits = value.attr("bit_length")().cast<size_t>();
    // Storage follows the shorter of the row and the width, so a huge width allocates nothing
    // extra. A 70-bit row with width 72 keeps 70 bits in two words; a zero row gives an empty
    // vector.
    size_t keep = std::min<unsigned long long>(nbits, static_cast<unsigned long long>(width));
    Bits bits((keep + 63) / 64, 0);
    if (keep == 0) return bits;
    py::bytes raw = value.attr("to_bytes")((nbits + 7) / 8, "little");
    std::string_view b(PyBytes_AS_STRING(raw.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(raw.ptr())));
    for (size_t i = 0; i < b.size() && i * 8 < keep; ++i)
        bits[i / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(b[i])) << (8 * (i % 8));
    // The last byte copied can carry bits at or above `keep`: with keep 10, two bytes bring in 16
    // bits and the mask 0x3FF drops the upper six. A multiple of 64 needs no mask, and a mask of
    // zero would wipe the word.
    if (keep % 64) bits.back() &= (uint64_t{1} << (keep % 64)) - 1;
    return bits;
}

size_t popcount(const Bits& b) {
    size_t n = 0;
    for (uint64_t w : b) n += static_cast<size_t>(std::popcount(w));
    return n;
}

// Lists the set bits as input indices in ascending order, since `x &= x - 1` clears the lowest set
// bit each turn: 0b10010 yields 1, then 4.
py::tuple members(const Bits& b) {
    py::tuple t(popcount(b));
    size_t at = 0;
    for (size_t w = 0; w < b.size(); ++w)
        for (uint64_t x = b[w]; x; x &= x - 1)
            t[at++] = py::int_(w * 64 + static_cast<size_t>(std::countr_zero(x)));
    return t;
}

py::object compute_xor_sharing(py::handle matrix, const py::int_& data_width) {
    int overflow = 0;
    long long width = PyLong_AsLongLongAndOverflow(data_width.ptr(), &overflow);
    // A width too large for a long long keeps every bit of each row; one too far below zero is
    // treated like any non-positive width.
    if (overflow > 0) width = LLONG_MAX;
    if (overflow < 0) width = 0;

    std::vector<Bits> sets;
    if (width > 0) {
        for (py::handle row : py::reinterpret_borrow<py::list>(matrix)) sets.push_back(row_bits(row, width));
    } else {
        // With no usable width no row is inspected, so a bad row raises nothing here; each one
        // counts as an empty set.
        sets.resize(py::len(matrix));
    }
    long long original = 0;
    for (const Bits& s : sets) {
        size_t n = popcount(s);
        // An XOR tree over n inputs takes n - 1 two-input gates, and a row with none or one takes
        // no gate.
        if (n >= 2) original += static_cast<long long>(n - 1);
    }

    std::vector<Bits> shared;
    std::unordered_set<Bits, BitsHash> known;
    for (size_t i = 0; i < sets.size(); ++i) {
        for (size_t j = i + 1; j < sets.size(); ++j) {
            // Rows may have different word counts; words absent from the shorter one are zero, so
            // the intersection ends there.
            size_t n = std::min(sets[i].size(), sets[j].size());
            Bits common(n);
            size_t members_n = 0;
            for (size_t w = 0; w < n; ++w) {
                common[w] = sets[i][w] & sets[j][w];
                members_n += static_cast<size_t>(std::popcount(common[w]));
            }
            if (members_n <= 2) continue;
            while (!common.empty() && common.back() == 0) common.pop_back();
            // Trailing zero words were dropped so that one set reached from rows of different
            // lengths is recognised as a duplicate. The set keeps its own copy, which leaves
            // `common` free to be moved; results stay in first-found order.
            if (known.insert(common).second) shared.push_back(std::move(common));
        }
    }

    // Each distinct shared set takes off a flat 2, whatever its size or number of users. Rows
    // 0b1111 and 0b0111 need 3 + 2 = 5 gates and share inputs 0, 1 and 2, giving an estimate of 3
    // and savings of 40.0.
    long long estimate = original - 2 * static_cast<long long>(shared.size());
    // Stays the integer 0 when there are no gates, which also avoids dividing by zero.
    py::object savings = py::int_(0);
    if (original > 0)
        savings = py::float_(round_half_even((1.0 - static_cast<double>(estimate) / static_cast<double>(original)) * 100.0, 1));
    py::tuple expressions(shared.size());
    for (size_t k = 0; k < shared.size(); ++k) expressions[k] = members(shared[k]);

    py::dict kw;
    kw["n_original_xors"] = py::int_(original);
    // Many distinct overlaps can take the estimate below zero; only this count is clamped, the
    // percentage uses the raw value.
    kw["n_shared_xors"] = py::int_(estimate < 0 ? 0 : estimate);
    kw["savings_pct"] = savings;
    kw["shared_expressions"] = expressions;
    return make_record(late(kModule, "XORShareResult"), kw);
}

}  // namespace

// A matrix without any binary literal gives an empty vector, distinct from nullopt for no
// declaration. The rows own their digits, so they outlive the text behind `gold`.
std::optional<std::vector<std::string>> generator_rows(std::string_view gold) {
    auto m = matrix_re().search(gold);
    if (!m) return std::nullopt;
    std::vector<std::string> rows;
    for (const Match& lit : literal_re().finditer(m->view(1))) {
        std::string digits;
        for (char c : lit.view(1))
            if (c != '_') digits.push_back(c);
        if (digits.empty()) throw py::value_error("invalid literal for int() with base 2: ''");
        rows.push_back(std::move(digits));
    }
    return rows;
}

void register_xor_sharing(py::module_& m) {
    py::object cls = make_record_type(m, "XORShareResult",
                                      {field("n_original_xors"), field("n_shared_xors"), field("savings_pct"),
                                       field("shared_expressions")});
    cls.attr("__doc__") = "Result of XOR sub-expression analysis.";

    // Static because the captureless lambda below refers to it on every call, long after
    // registration returns.
    static Signature extract_sig("extract_generator_matrix", {arg("gold_sv")});
    m.def("extract_generator_matrix", [](py::args a, py::kwargs k) -> py::object {
        Bound b(extract_sig, a, k);
        expect_str(b["gold_sv"], "gold_sv");
        auto rows = generator_rows(utf8_of(b["gold_sv"]).bytes);
        if (!rows) return py::none();
        py::list out;
        for (const std::string& r : *rows) {
            // Parsed as a Python integer, so a row may be wider than any native type.
            PyObject* v = PyLong_FromString(r.c_str(), nullptr, 2);
            if (!v) throw py::error_already_set();
            out.append(py::reinterpret_steal<py::object>(v));
        }
        return out;
    });

    static Signature sharing_sig("compute_xor_sharing", {arg("matrix"), arg("data_width")});
    m.def("compute_xor_sharing", [](py::args a, py::kwargs k) {
        Bound b(sharing_sig, a, k);
        // Must precede the call, which reborrows the handle as a list without checking it.
        expect_list(b["matrix"], "matrix");
        py::int_ width = to_int(b["data_width"], "data_width");
        return compute_xor_sharing(b["matrix"], width);
    });
}

}  // namespace orvane::parity_factor
