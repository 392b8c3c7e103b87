#include "json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_words.hpp"
#include "host.hpp"

namespace orvane::pyx {

namespace {

py::object steal(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// Raised as host errors, so that callers see them as they see the host's json fail.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

bool is_instance(PyObject* v, PyTypeObject* t) {
    int r = PyObject_IsInstance(v, reinterpret_cast<PyObject*>(t));
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool host_truth(PyObject* v) {
    int r = PyObject_IsTrue(v);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// o.__class__.__name__, as the host's messages name a value's type.
std::string class_name(PyObject* v) {
    py::object cls = steal(PyObject_GetAttrString(v, "__class__"));
    return py::str(cls.attr("__name__"));
}

// int.__repr__(v) or float.__repr__(v), the way the host's json calls them.
py::object base_repr(PyTypeObject* base, PyObject* v) {
    py::object method = steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(base), "__repr__"));
    return steal(PyObject_CallOneArg(method.ptr(), v));
}

// The host's recursion limit guards every container level.
struct Nesting {
    Nesting() {
        if (Py_EnterRecursiveCall(" while encoding a JSON object")) throw py::error_already_set();
    }
    ~Nesting() { Py_LeaveRecursiveCall(); }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

constexpr char kHex[] = "0123456789abcdef";

constexpr bool plain_char(Py_UCS4 c) { return c >= ' ' && c <= '~' && c != '\\' && c != '"'; }

// The bytes that stand for themselves inside a JSON string.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int c = 0; c < 256; ++c) plain[c] = plain_char(static_cast<Py_UCS4>(c));
    }
};
constexpr PlainTable kPlain;

// Every byte of w is printable ASCII other than a quote or a backslash.
constexpr bool all_plain(uint64_t w) {
    return (words::has_high(w) | words::below(w, 0x20) | words::has_byte(w, 0x7f) | words::has_byte(w, '"') |
            words::has_byte(w, '\\')) == 0;
}

// The text being written: room(k) gives space for k bytes, done(end) keeps
// what was written up to `end`. A thread writes into one scratch buffer that
// it keeps between calls (no growing and no fresh pages for every file); a
// call made while that is in use (from a value's own code) gets its own.
class Out {
public:
    Out() {
        if (!scratch_busy) {
            scratch_busy = true;
            owns_scratch_ = true;
            buf_ = &scratch;
        } else {
            buf_ = &own_;
        }
    }
    ~Out() {
        if (owns_scratch_) scratch_busy = false;
    }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    char* room(size_t k) {
        if (size_ + k > buf_->cap) buf_->grow(size_, size_ + k);
        return buf_->data.get() + size_;
    }
    void done(char* end) { size_ = static_cast<size_t>(end - buf_->data.get()); }
    void put(const char* p, size_t k) {
        std::memcpy(room(k), p, k);
        size_ += k;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    std::string text() const { return std::string(buf_->data.get(), size_); }

private:
    struct Buffer {
        std::unique_ptr<char[]> data;
        size_t cap = 0;
        void grow(size_t used, size_t need) {
            size_t cap2 = std::max(need, cap * 2);
            cap2 = std::max<size_t>(cap2, 64 * 1024);
            std::unique_ptr<char[]> d(new char[cap2]);
            if (used) std::memcpy(d.get(), data.get(), used);
            data = std::move(d);
            cap = cap2;
        }
    };
    static thread_local Buffer scratch;
    static thread_local bool scratch_busy;
    Buffer own_;
    Buffer* buf_;
    bool owns_scratch_ = false;
    size_t size_ = 0;
};

thread_local Out::Buffer Out::scratch;
thread_local bool Out::scratch_busy = false;

// float.__repr__ texts met lately, by the value's bits: the store writes the
// same numbers again with every rewrite of a file.
struct ReprCache {
    struct Slot {
        uint64_t bits = 0;
        unsigned char len = 0;  // 0: empty
        char text[31];
    };
    static constexpr size_t kSlots = 4096;
    Slot slots[kSlots];
};
thread_local std::unique_ptr<ReprCache> repr_cache;

char* hex4(char* w, Py_UCS4 c) {
    *w++ = '\\';
    *w++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) *w++ = kHex[(c >> shift) & 0xf];
    return w;
}

// One character that does not stand for itself: at most 12 bytes.
char* escape(char* w, Py_UCS4 c) {
    char short_form = 0;
    switch (c) {
        case '\\': short_form = '\\'; break;
        case '"': short_form = '"'; break;
        case '\b': short_form = 'b'; break;
        case '\f': short_form = 'f'; break;
        case '\n': short_form = 'n'; break;
        case '\r': short_form = 'r'; break;
        case '\t': short_form = 't'; break;
    }
    if (short_form) {
        *w++ = '\\';
        *w++ = short_form;
        return w;
    }
    if (c >= 0x10000) {
        c -= 0x10000;
        w = hex4(w, 0xd800 | ((c >> 10) & 0x3ff));
        return hex4(w, 0xdc00 | (c & 0x3ff));
    }
    return hex4(w, c);
}

class Writer {
public:
    explicit Writer(int indent) : indent_(static_cast<size_t>(indent)) {}

    std::string take() { return out_.text(); }

    void value(PyObject* v, size_t level) {
        PyTypeObject* t = Py_TYPE(v);
        if (t == &PyUnicode_Type) return string(v);
        if (t == &PyLong_Type) return exact_int(v);
        if (t == &PyFloat_Type) return float_value(PyFloat_AS_DOUBLE(v));
        if (t == &PyList_Type || t == &PyTuple_Type) return list(v, level);
        if (t == &PyDict_Type) return dict(v, level);
        if (v == Py_None) return out_.put("null", 4);
        if (v == Py_True) return out_.put("true", 4);
        if (v == Py_False) return out_.put("false", 5);
        // Anything else goes through the host's own isinstance tests, in its order.
        if (is_instance(v, &PyUnicode_Type)) return string(v);
        if (is_instance(v, &PyLong_Type)) return ascii(base_repr(&PyLong_Type, v));
        if (is_instance(v, &PyFloat_Type)) return float_subclass(v);
        if (is_instance(v, &PyList_Type) || is_instance(v, &PyTuple_Type)) return list(v, level);
        if (is_instance(v, &PyDict_Type)) return dict(v, level);
        raise(PyExc_TypeError, "Object of type " + class_name(v) + " is not JSON serializable");
    }

private:
    Out out_;
    size_t indent_;
    // The containers being written (the host's json marks exactly these).
    std::vector<PyObject*> open_;

    void ascii(const py::object& s) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
        if (!p) throw py::error_already_set();
        out_.put(p, static_cast<size_t>(n));
    }

    void newline(size_t level) {
        size_t k = indent_ * level;
        char* w = out_.room(k + 1);
        *w++ = '\n';
        std::memset(w, ' ', k);
        out_.done(w + k);
    }

    void string(PyObject* s) {
        if (!PyUnicode_Check(s))
            raise(PyExc_TypeError, std::string("first argument must be a string, not ") + Py_TYPE(s)->tp_name);
#if PY_VERSION_HEX < 0x030C0000
        if (PyUnicode_READY(s) < 0) throw py::error_already_set();
#endif
        size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(s));
        int kind = PyUnicode_KIND(s);
        const void* data = PyUnicode_DATA(s);
        char* w = out_.room(2 + n * (kind == PyUnicode_4BYTE_KIND ? 12 : 6));
        *w++ = '"';
        if (kind == PyUnicode_1BYTE_KIND) {
            const auto* p = static_cast<const unsigned char*>(data);
            size_t i = 0;
            // Eight bytes at a time while all of them stand for themselves.
            uint64_t word;
            while (i + 8 <= n) {
                std::memcpy(&word, p + i, 8);
                if (!all_plain(word)) break;
                std::memcpy(w, &word, 8);
                w += 8;
                i += 8;
            }
            for (; i < n; ++i) {
                unsigned char c = p[i];
                if (kPlain.plain[c]) *w++ = static_cast<char>(c);
                else w = escape(w, c);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                Py_UCS4 c = PyUnicode_READ(kind, data, i);
                if (plain_char(c)) *w++ = static_cast<char>(c);
                else w = escape(w, c);
            }
        }
        *w++ = '"';
        out_.done(w);
    }

    void exact_int(PyObject* v) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow == 0) {
            char* w = out_.room(24);
            out_.done(std::to_chars(w, w + 24, x).ptr);
            return;
        }
        // Big integers: the host's own conversion, with its digit limit.
        ascii(steal(PyLong_Type.tp_repr(v)));
    }

    // float.__repr__ of a finite value; the host's spellings otherwise.
    void float_value(double d) {
        if (std::isnan(d)) return out_.put("NaN", 3);
        if (d == HUGE_VAL) return out_.put("Infinity", 8);
        if (d == -HUGE_VAL) return out_.put("-Infinity", 9);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        if (!repr_cache) repr_cache = std::make_unique<ReprCache>();
        ReprCache::Slot& slot = repr_cache->slots[(bits ^ (bits >> 29) ^ (bits >> 47)) % ReprCache::kSlots];
        if (slot.len && slot.bits == bits) return out_.put(slot.text, slot.len);
        char* buf = PyOS_double_to_string(d, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (!buf) {
            PyErr_NoMemory();
            throw py::error_already_set();
        }
        size_t len = std::strlen(buf);
        out_.put(buf, len);
        if (len < sizeof slot.text) {
            std::memcpy(slot.text, buf, len);
            slot.len = static_cast<unsigned char>(len);
            slot.bits = bits;
        }
        PyMem_Free(buf);
    }

    // A float subclass may compare in its own way: the host's tests as written.
    void float_subclass(PyObject* v) {
        if (host_truth(steal(PyObject_RichCompare(v, v, Py_NE)).ptr())) return out_.put("NaN", 3);
        py::object inf = steal(PyFloat_FromDouble(HUGE_VAL));
        if (host_truth(steal(PyObject_RichCompare(v, inf.ptr(), Py_EQ)).ptr())) return out_.put("Infinity", 8);
        py::object neg = steal(PyFloat_FromDouble(-HUGE_VAL));
        if (host_truth(steal(PyObject_RichCompare(v, neg.ptr(), Py_EQ)).ptr())) return out_.put("-Infinity", 9);
        ascii(base_repr(&PyFloat_Type, v));
    }

    void enter(PyObject* container) {
        if (std::find(open_.begin(), open_.end(), container) != open_.end())
            raise(PyExc_ValueError, "Circular reference detected");
        open_.push_back(container);
    }

    void list(PyObject* v, size_t level) {
        bool exact = PyList_CheckExact(v) || PyTuple_CheckExact(v);
        if (exact ? Py_SIZE(v) == 0 : !host_truth(v)) return out_.put("[]", 2);
        enter(v);
        Nesting nest;
        out_.put('[');
        newline(level + 1);
        // Every item is held while it is written: a subclass's own code could
        // drop it from its container meanwhile.
        auto item = [&](PyObject* e, bool first) {
            py::object held = py::reinterpret_borrow<py::object>(e);
            if (!first) {
                out_.put(',');
                newline(level + 1);
            }
            value(e, level + 1);
        };
        if (PyList_CheckExact(v)) {
            // By index with the length read each time, as the host's list iterator walks.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) item(PyList_GET_ITEM(v, i), i == 0);
        } else if (PyTuple_CheckExact(v)) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) item(PyTuple_GET_ITEM(v, i), i == 0);
        } else {
            py::object it = steal(PyObject_GetIter(v));
            bool first = true;
            while (PyObject* e = PyIter_Next(it.ptr())) {
                py::object got = py::reinterpret_steal<py::object>(e);
                item(e, first);
                first = false;
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        newline(level);
        out_.put(']');
        open_.pop_back();
    }

    void quoted(const char* s) {
        out_.put('"');
        out_.put(s);
        out_.put('"');
    }

    // A key as the host converts it: text as it is; float, bool, None and int
    // keys by their JSON spelling; anything else a TypeError.
    void key(PyObject* k) {
        PyTypeObject* t = Py_TYPE(k);
        if (t == &PyUnicode_Type || (t != &PyLong_Type && is_instance(k, &PyUnicode_Type))) return string(k);
        if (t == &PyFloat_Type || (t != &PyLong_Type && is_instance(k, &PyFloat_Type))) {
            out_.put('"');
            if (t == &PyFloat_Type) float_value(PyFloat_AS_DOUBLE(k));
            else float_subclass(k);
            out_.put('"');
            return;
        }
        if (k == Py_True) return quoted("true");
        if (k == Py_False) return quoted("false");
        if (k == Py_None) return quoted("null");
        if (is_instance(k, &PyLong_Type)) {
            out_.put('"');
            if (t == &PyLong_Type) exact_int(k);
            else ascii(base_repr(&PyLong_Type, k));
            out_.put('"');
            return;
        }
        raise(PyExc_TypeError, "keys must be str, int, float, bool or None, not " + class_name(k));
    }

    void member(PyObject* k, PyObject* val, size_t level, bool first) {
        py::object held_key = py::reinterpret_borrow<py::object>(k);
        py::object held_value = py::reinterpret_borrow<py::object>(val);
        if (!first) {
            out_.put(',');
            newline(level + 1);
        }
        key(k);
        out_.put(": ", 2);
        value(val, level + 1);
    }

    void dict(PyObject* v, size_t level) {
        bool exact = PyDict_CheckExact(v);
        if (exact ? PyDict_GET_SIZE(v) == 0 : !host_truth(v)) return out_.put("{}", 2);
        enter(v);
        Nesting nest;
        out_.put('{');
        newline(level + 1);
        bool first = true;
        if (exact) {
            Py_ssize_t pos = 0, size = PyDict_GET_SIZE(v);
            PyObject *k, *val;
            for (;;) {
                if (PyDict_GET_SIZE(v) != size) raise(PyExc_RuntimeError, "dictionary changed size during iteration");
                if (!PyDict_Next(v, &pos, &k, &val)) break;
                member(k, val, level, first);
                first = false;
            }
        } else {
            py::object items = steal(PyObject_CallMethod(v, "items", nullptr));
            py::object it = steal(PyObject_GetIter(items.ptr()));
            while (PyObject* e = PyIter_Next(it.ptr())) {
                py::object pair = py::reinterpret_steal<py::object>(e);
                auto [k, val] = unpack_pair(pair);
                member(k.ptr(), val.ptr(), level, first);
                first = false;
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        newline(level);
        out_.put('}');
        open_.pop_back();
    }
};

}  // namespace

std::string json_dumps_indented(py::handle obj, int indent, int level) {
    Writer w(indent < 0 ? 0 : indent);
    w.value(obj.ptr(), level < 0 ? 0 : static_cast<size_t>(level));
    return w.take();
}

}  // namespace orvane::pyx
