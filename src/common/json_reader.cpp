#include "json_reader.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "byte_words.hpp"

namespace orvane::pyx {

namespace {

// Thrown where the native parser stops: the host's json decides instead.
struct HandOver {};

py::object own(PyObject* p) {
    if (!p) {
        PyErr_Clear();
        throw HandOver{};
    }
    return py::reinterpret_steal<py::object>(p);
}

// One level of the host's recursion limit, as the host's scanner takes one
// for every object and array.
struct Level {
    Level() {
        if (Py_EnterRecursiveCall(" while decoding a JSON document")) {
            PyErr_Clear();
            throw HandOver{};
        }
    }
    ~Level() { Py_LeaveRecursiveCall(); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

// The levels the host's own json.loads spends on its Python frames before its
// scanner starts: kept free, so that the native parser never goes deeper than
// the host would.
constexpr int kHostFrames = 4;

constexpr Py_UCS4 kEnd = 0x110000;  // past the last character: matches nothing

inline bool is_digit(Py_UCS4 c) { return c >= '0' && c <= '9'; }
inline bool is_space(Py_UCS4 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters below U+0100 that end a run of plain string text: a quote,
// a backslash, or a control character (which the host refuses).
struct StopTable {
    bool stop[256];
    constexpr StopTable() : stop() {
        for (int c = 0; c < 256; ++c) stop[c] = c == '"' || c == '\\' || c <= 0x1f;
    }
};
constexpr StopTable kStop;

// Some byte of w may be a quote, a backslash or a control character.
constexpr bool may_stop(uint64_t w) {
    return (words::has_byte(w, '"') | words::has_byte(w, '\\') | words::below(w, 0x20)) != 0;
}

// The scanner of the host's json, over one kind of str storage. It takes the
// same text the host takes, builds the same objects, and hands over at the
// first thing it does not take.
template <typename C>
class Parser {
public:
    Parser(const C* s, Py_ssize_t n, bool ascii) : s_(s), n_(n), ascii_(ascii) {}
    ~Parser() {
        for (auto& slot : keys_) Py_XDECREF(slot.key);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    py::object document() {
        skip_space();
        py::object v = value();
        skip_space();
        if (i_ != n_) throw HandOver{};
        return v;
    }

private:
    const C* s_;
    Py_ssize_t n_;
    Py_ssize_t i_ = 0;
    bool ascii_;
    // Object keys met lately, by their text: a key that comes again is the same
    // str object, as the host's scanner shares them (a few slots suffice for
    // the records of a file, whose keys repeat).
    struct KeySlot {
        std::string_view text;
        PyObject* key = nullptr;
    };
    static constexpr size_t kKeySlots = 64;
    KeySlot keys_[kKeySlots];
    std::vector<Py_UCS4> buf_;

    Py_UCS4 peek() const { return i_ < n_ ? static_cast<Py_UCS4>(s_[i_]) : kEnd; }
    void skip_space() {
        while (i_ < n_ && is_space(s_[i_])) ++i_;
    }

    py::object value() {
        switch (peek()) {
            case '"': ++i_; return string(false);
            case '{': {
                ++i_;
                Level level;
                return object();
            }
            case '[': {
                ++i_;
                Level level;
                return array();
            }
            case 'n': return literal("null", Py_None);
            case 't': return literal("true", Py_True);
            case 'f': return literal("false", Py_False);
            default: return number();  // NaN and Infinity too: handed over there
        }
    }

    py::object literal(const char* word, PyObject* v) {
        Py_ssize_t k = static_cast<Py_ssize_t>(std::strlen(word));
        if (i_ + k > n_) throw HandOver{};
        for (Py_ssize_t j = 0; j < k; ++j)
            if (static_cast<Py_UCS4>(s_[i_ + j]) != static_cast<unsigned char>(word[j])) throw HandOver{};
        i_ += k;
        return py::reinterpret_borrow<py::object>(v);
    }

    py::object object() {
        py::object d = own(PyDict_New());
        skip_space();
        if (peek() == '}') {
            ++i_;
            return d;
        }
        for (;;) {
            if (peek() != '"') throw HandOver{};
            ++i_;
            py::object k = string(true);
            skip_space();
            if (peek() != ':') throw HandOver{};
            ++i_;
            skip_space();
            py::object v = value();
            if (PyDict_SetItem(d.ptr(), k.ptr(), v.ptr()) < 0) own(nullptr);
            skip_space();
            Py_UCS4 c = peek();
            if (c == '}') {
                ++i_;
                return d;
            }
            if (c != ',') throw HandOver{};
            ++i_;
            skip_space();
        }
    }

    py::object array() {
        py::object l = own(PyList_New(0));
        skip_space();
        if (peek() == ']') {
            ++i_;
            return l;
        }
        for (;;) {
            py::object v = value();
            if (PyList_Append(l.ptr(), v.ptr()) < 0) own(nullptr);
            skip_space();
            Py_UCS4 c = peek();
            if (c == ']') {
                ++i_;
                return l;
            }
            if (c != ',') throw HandOver{};
            ++i_;
            skip_space();
        }
    }

    // The end of the run of plain characters from k: a quote or a backslash.
    // A raw control character or the end of the text is no string.
    Py_ssize_t run_end(Py_ssize_t k) const {
        if constexpr (sizeof(C) == 1) {
            // Eight bytes at a time while none of them can end the run.
            uint64_t w;
            while (k + 8 <= n_) {
                std::memcpy(&w, s_ + k, 8);
                if (may_stop(w)) break;
                k += 8;
            }
            while (k < n_ && !kStop.stop[s_[k]]) ++k;
        } else {
            while (k < n_ && (s_[k] >= 0x100 || !kStop.stop[s_[k]])) ++k;
        }
        if (k >= n_ || s_[k] <= 0x1f) throw HandOver{};
        return k;
    }

    py::object slice(Py_ssize_t a, Py_ssize_t b) {
        Py_ssize_t len = b - a;
        if constexpr (sizeof(C) == 1) {
            if (ascii_) {
                py::object u = own(PyUnicode_New(len, 127));
                std::memcpy(PyUnicode_DATA(u.ptr()), s_ + a, static_cast<size_t>(len));
                return u;
            }
            return own(PyUnicode_FromKindAndData(PyUnicode_1BYTE_KIND, s_ + a, len));
        } else if constexpr (sizeof(C) == 2) {
            return own(PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, s_ + a, len));
        } else {
            return own(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, s_ + a, len));
        }
    }

    py::object shared_key(Py_ssize_t a, Py_ssize_t b) {
        std::string_view text(reinterpret_cast<const char*>(s_ + a), static_cast<size_t>(b - a) * sizeof(C));
        size_t h = text.size();
        if (!text.empty()) h = h * 31 + static_cast<unsigned char>(text.front()) * 7 + static_cast<unsigned char>(text.back());
        KeySlot& slot = keys_[h % kKeySlots];
        if (slot.key && slot.text == text) return py::reinterpret_borrow<py::object>(slot.key);
        py::object k = slice(a, b);
        Py_XDECREF(slot.key);
        slot.key = py::object(k).release().ptr();
        slot.text = text;
        return k;
    }

    Py_UCS4 hex4(Py_ssize_t k) const {
        Py_UCS4 v = 0;
        for (Py_ssize_t j = k; j < k + 4; ++j) {
            Py_UCS4 d = s_[j];
            v <<= 4;
            if (d >= '0' && d <= '9') v |= d - '0';
            else if (d >= 'a' && d <= 'f') v |= d - 'a' + 10;
            else if (d >= 'A' && d <= 'F') v |= d - 'A' + 10;
            else throw HandOver{};
        }
        return v;
    }

    // After the opening quote.
    py::object string(bool is_key) {
        Py_ssize_t start = i_;
        Py_ssize_t j = run_end(i_);
        if (s_[j] == '"') {
            i_ = j + 1;
            return is_key ? shared_key(start, j) : slice(start, j);
        }
        buf_.assign(s_ + start, s_ + j);
        i_ = j;
        while (s_[i_] == '\\') {
            ++i_;
            if (i_ >= n_) throw HandOver{};
            Py_UCS4 c = s_[i_];
            if (c != 'u') {
                switch (c) {
                    case '"': case '\\': case '/': break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    default: throw HandOver{};
                }
                ++i_;
            } else {
                ++i_;
                // The host wants a character after the four digits.
                if (i_ + 4 >= n_) throw HandOver{};
                c = hex4(i_);
                i_ += 4;
                // A high surrogate escape followed by a low one is one character.
                if (c >= 0xd800 && c <= 0xdbff && i_ + 6 < n_ && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                    Py_UCS4 low = hex4(i_ + 2);
                    if (low >= 0xdc00 && low <= 0xdfff) {
                        c = 0x10000 + (((c - 0xd800) << 10) | (low - 0xdc00));
                        i_ += 6;
                    }
                }
            }
            buf_.push_back(c);
            Py_ssize_t k = run_end(i_);
            buf_.insert(buf_.end(), s_ + i_, s_ + k);
            i_ = k;
        }
        ++i_;  // the closing quote
        return own(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, buf_.data(), static_cast<Py_ssize_t>(buf_.size())));
    }

    py::object number() {
        Py_ssize_t start = i_, k = i_;
        if (k < n_ && s_[k] == '-') {
            ++k;
            if (k >= n_) throw HandOver{};
        }
        if (k < n_ && s_[k] >= '1' && s_[k] <= '9') {
            ++k;
            while (k < n_ && is_digit(s_[k])) ++k;
        } else if (k < n_ && s_[k] == '0') {
            ++k;
        } else {
            throw HandOver{};
        }
        bool is_float = false;
        if (k + 1 < n_ && s_[k] == '.' && is_digit(s_[k + 1])) {
            is_float = true;
            k += 2;
            while (k < n_ && is_digit(s_[k])) ++k;
        }
        if (k + 1 < n_ && (s_[k] == 'e' || s_[k] == 'E')) {
            Py_ssize_t e_start = k++;
            if (k + 1 < n_ && (s_[k] == '-' || s_[k] == '+')) ++k;
            while (k < n_ && is_digit(s_[k])) ++k;
            if (is_digit(s_[k - 1])) is_float = true;
            else k = e_start;
        }
        i_ = k;
        Py_ssize_t len = k - start;
        if (!is_float && len <= 18) {
            long long v = 0;
            Py_ssize_t d = start;
            bool neg = s_[d] == '-';
            if (neg) ++d;
            for (; d < k; ++d) v = v * 10 + static_cast<long long>(s_[d] - '0');
            return own(PyLong_FromLongLong(neg ? -v : v));
        }
        std::string text(static_cast<size_t>(len), '\0');
        for (Py_ssize_t d = 0; d < len; ++d) text[static_cast<size_t>(d)] = static_cast<char>(s_[start + d]);
        if (!is_float) return own(PyLong_FromString(text.c_str(), nullptr, 10));
        double x = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
        if (x == -1.0 && PyErr_Occurred()) own(nullptr);
        return own(PyFloat_FromDouble(x));
    }
};

template <typename C>
py::object parse(PyObject* text) {
    Parser<C> p(static_cast<const C*>(PyUnicode_DATA(text)), PyUnicode_GET_LENGTH(text), PyUnicode_IS_ASCII(text));
    return p.document();
}

}  // namespace

py::object json_loads_str(py::handle text) {
    PyObject* t = text.ptr();
    bool ready = PyUnicode_Check(t);
#if PY_VERSION_HEX < 0x030C0000
    ready = ready && PyUnicode_READY(t) == 0;
    if (PyErr_Occurred()) PyErr_Clear();
#endif
    if (ready) {
        try {
            Level host_frames[kHostFrames];
            switch (PyUnicode_KIND(t)) {
                case PyUnicode_1BYTE_KIND: return parse<Py_UCS1>(t);
                case PyUnicode_2BYTE_KIND: return parse<Py_UCS2>(t);
                default: return parse<Py_UCS4>(t);
            }
        } catch (const HandOver&) {
        }
    }
    return py::module_::import("json").attr("loads")(text);
}

}  // namespace orvane::pyx
