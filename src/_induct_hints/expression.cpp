// What of the model's text and of the bundle's signature may reach the miter
// and the file system: the label rule, the one-expression rule for a bridge,
// and signature entries kept inside the bundle.
#include <array>
#include <vector>

#include "files.hpp"
#include "host.hpp"
#include "induct_hints.hpp"

namespace orvane::induct {

using namespace orvane::pyx;

namespace {

bool is_lower(Py_UCS4 c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '$'; }

// Words that open or close a statement, block, declaration or property: none
// of them belongs inside one Boolean expression.
constexpr std::array kStatementWords = {
    "module", "macromodule", "endmodule", "primitive", "endprimitive", "interface", "endinterface", "package",
    "endpackage", "program", "endprogram", "class", "endclass", "checker", "endchecker", "config", "endconfig",
    "begin", "end", "fork", "join", "join_any", "join_none", "generate", "endgenerate", "function", "endfunction",
    "task", "endtask", "specify", "endspecify", "table", "endtable", "clocking", "endclocking", "covergroup",
    "endgroup", "property", "endproperty", "sequence", "endsequence", "assume", "assert", "cover", "restrict",
    "expect", "disable", "iff", "always", "always_comb", "always_ff", "always_latch", "initial", "final", "assign",
    "deassign", "force", "release", "if", "else", "case", "casex", "casez", "endcase", "for", "while", "repeat",
    "forever", "wire", "reg", "logic", "input", "output", "inout", "parameter", "localparam", "defparam"};

bool statement_word(std::string_view w) {
    for (std::string_view k : kStatementWords)
        if (w == k) return true;
    return false;
}

}  // namespace

bool is_label(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return false;
    const Py_ssize_t n = PyUnicode_GetLength(text.ptr());
    if (n <= 0 || !is_lower(PyUnicode_ReadChar(text.ptr(), 0))) return false;
    for (Py_ssize_t i = 1; i < n; ++i) {
        Py_UCS4 c = PyUnicode_ReadChar(text.ptr(), i);
        if (!(is_lower(c) || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

std::optional<std::string> expression_problem(std::string_view e) {
    bool any = false;
    for (unsigned char c : e) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
            return "the expression holds a control character";
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') any = true;
    }
    if (!any) return "the expression is empty";
    // A statement end, a comment, a compiler directive, an escaped name (which
    // runs to the next blank, brackets and all) or a string.
    for (std::string_view bad : {";", "//", "/*", "*/", "`", "\\", "\""})
        if (e.find(bad) != std::string_view::npos) return "the expression holds '" + std::string(bad) + "'";
    std::vector<char> open;
    size_t i = 0;
    while (i < e.size()) {
        const char c = e[i];
        if (c == '$') {  // a system function name ($past, $countones)
            ++i;
            while (i < e.size() && is_word(e[i])) ++i;
            continue;
        }
        if (is_digit(c) || c == '\'') {  // a number, sized or based (4'd15, 'h3f)
            ++i;
            while (i < e.size() && (is_word(e[i]) || e[i] == '\'' || e[i] == '?' || e[i] == '.')) ++i;
            continue;
        }
        if (is_alpha(c) || c == '_') {
            size_t start = i;
            while (i < e.size() && is_word(e[i])) ++i;
            std::string_view w = e.substr(start, i - start);
            if (statement_word(w)) return "the expression holds the keyword '" + std::string(w) + "'";
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(c);
        } else if (c == ')' || c == ']' || c == '}') {
            const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (open.empty() || open.back() != want) return "the expression has an unbalanced '" + std::string(1, c) + "'";
            open.pop_back();
        }
        ++i;
    }
    if (!open.empty()) return "the expression has an unclosed '" + std::string(1, open.back()) + "'";
    return std::nullopt;
}

py::object bundle_member(const py::object& bundle, py::handle sig, const char* key, const char* function) {
    py::object value = sig.attr("__getitem__")(key);
    if (PyUnicode_Check(value.ptr())) {
        const std::string rel = fspath(value);
        const std::string root = fspath(bundle);
        bool inside = rel.find('\0') == std::string::npos && root.find('\0') == std::string::npos &&
                      safe_join(root, rel).has_value();
        if (!inside)
            throw py::value_error(std::string(function) + ": the signature's " + key + " " +
                                  std::string(py::repr(value)) +
                                  " must name a file inside the bundle (a relative path that stays in it)");
    }
    // bundle / value, with the host's TypeError for a value that is no path.
    PyObject* joined = PyNumber_TrueDivide(bundle.ptr(), value.ptr());
    if (!joined) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(joined);
}

py::str read_whole(const py::object& path) {
    const std::string p = fspath(path);
    if (p.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return read_text(p);
}

}  // namespace orvane::induct
