// A small Verilog lexer, enough to find the top module, the end of its
// header and the dotted (hierarchical) names its body uses. Comments,
// strings, escaped identifiers, based numbers and compiler directives are
// skipped as whole tokens so that nothing inside them is taken for a name.
#include <cctype>
#include <cstring>

#include "engine.hpp"
#include "sv_expression.hpp"

namespace ebmc {

namespace {

enum class Tok { Ident, Punct, Other };

struct Token {
    Tok kind;
    size_t begin;
    size_t end;
};

bool ident_start(char c) { return orvane::identifier_start(static_cast<unsigned char>(c)); }
bool ident_char(char c) { return orvane::identifier_char(static_cast<unsigned char>(c)); }

// The end of the token that starts at `b`, one function per kind. Each is
// called where its first character stands.
size_t line_comment_end(const std::string& s, size_t b) {
    size_t e = s.find('\n', b);
    return e == std::string::npos ? s.size() : e;
}

size_t block_comment_end(const std::string& s, size_t b) {
    size_t e = s.find("*/", b + 2);
    return e == std::string::npos ? s.size() : e + 2;
}

// A string ends at its closing quote or, unclosed, at the end of the line.
size_t string_end(const std::string& s, size_t b) {
    size_t i = b + 1;
    while (i < s.size() && s[i] != '"' && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
    }
    return i < s.size() ? i + 1 : i;
}

// An escaped identifier runs up to white space.
size_t escaped_identifier_end(const std::string& s, size_t b) {
    size_t i = b;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

size_t name_end(const std::string& s, size_t i) {
    while (i < s.size() && ident_char(s[i])) ++i;
    return i;
}

// A compiler directive; a `define takes its whole definition, with its
// continued lines.
size_t directive_end(const std::string& s, size_t b) {
    size_t i = name_end(s, b + 1);
    if (s.compare(b + 1, i - b - 1, "define") != 0 || i - b - 1 != 6) return i;
    while (i < s.size() && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        ++i;
    }
    return i;
}

// A decimal number or the size before a based literal (4, 1_000, 1.5).
size_t number_end(const std::string& s, size_t i) {
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.')) ++i;
    return i;
}

// A based literal ('hff, 'sb01, ' h 3) or, without a base, a lone tick.
size_t based_literal_end(const std::string& s, size_t b) {
    const size_t n = s.size();
    size_t i = b + 1;
    if (i < n && (s[i] == 's' || s[i] == 'S')) ++i;
    if (i >= n || !std::strchr("bBoOdDhH", s[i]) || s[i] == '\0') return b + 1;
    ++i;
    while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    while (i < n && (std::isxdigit(static_cast<unsigned char>(s[i])) || s[i] == '_' || std::strchr("xXzZ?", s[i])))
        ++i;
    return i;
}

std::vector<Token> lex(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        const size_t b = i;
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        if (c == '/' && next == '/') { i = line_comment_end(s, b); continue; }
        if (c == '/' && next == '*') { i = block_comment_end(s, b); continue; }
        Tok kind = Tok::Other;
        if (c == '"') i = string_end(s, b);
        else if (c == '\\') i = escaped_identifier_end(s, b);
        else if (c == '`') i = directive_end(s, b);
        else if (ident_start(c)) i = name_end(s, b), kind = Tok::Ident;
        else if (c == '$') i = name_end(s, b + 1);  // system names ($display, $root)
        else if (std::isdigit(static_cast<unsigned char>(c))) i = number_end(s, b);
        else if (c == '\'') i = based_literal_end(s, b);
        else i = b + 1, kind = Tok::Punct;
        out.push_back({kind, b, i});
    }
    return out;
}

bool is_text(const std::string& s, const Token& t, const char* word) {
    return s.compare(t.begin, t.end - t.begin, word) == 0 && std::strlen(word) == t.end - t.begin;
}

}  // namespace

bool is_escapable(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

std::string verilog_name(const std::string& s) { return orvane::is_plain_identifier(s) ? s : "\\" + s + " "; }

std::string literal_pattern(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '[' || c == '*' || c == '?') out += std::string("[") + c + "]";
        else out += c;
    }
    return out;
}

namespace {

// The index of the first token after `module <top>`, or toks.size().
size_t module_body_start(const std::string& text, const std::vector<Token>& toks, const std::string& top) {
    for (size_t i = 0; i + 1 < toks.size(); ++i)
        if (toks[i].kind == Tok::Ident && (is_text(text, toks[i], "module") || is_text(text, toks[i], "macromodule")) &&
            toks[i + 1].kind == Tok::Ident && is_text(text, toks[i + 1], top.c_str()))
            return i + 2;
    return toks.size();
}

// The header ends at the first ';' outside parentheses: its index, or toks.size().
size_t header_end(const std::string& text, const std::vector<Token>& toks, size_t start) {
    int depth = 0;
    for (size_t i = start; i < toks.size(); ++i) {
        if (toks[i].kind != Tok::Punct) continue;
        char c = text[toks[i].begin];
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (c == ';' && depth <= 0) return i;
    }
    return toks.size();
}

// Every chain a.b(.c...) of identifiers from token `from` to endmodule.
std::vector<DottedName> dotted_names(const std::string& text, const std::vector<Token>& toks, size_t from) {
    std::vector<DottedName> out;
    auto is_dot = [&](size_t k) { return toks[k].kind == Tok::Punct && text[toks[k].begin] == '.'; };
    for (size_t j = from; j < toks.size(); ++j) {
        const Token& t = toks[j];
        if (t.kind == Tok::Ident && is_text(text, t, "endmodule")) break;
        if (t.kind != Tok::Ident) continue;
        // Not the tail of a longer chain (".x" of a port connection or of
        // a name already taken).
        if (j > 0 && is_dot(j - 1)) continue;
        std::string name(text, t.begin, t.end - t.begin);
        size_t k = j;
        while (k + 2 < toks.size() && is_dot(k + 1) && toks[k + 2].kind == Tok::Ident) {
            name += '.';
            name.append(text, toks[k + 2].begin, toks[k + 2].end - toks[k + 2].begin);
            k += 2;
        }
        if (k == j) continue;
        out.push_back({t.begin, toks[k].end, name});
        j = k;
    }
    return out;
}

}  // namespace

TopModuleScan scan_top_module(const std::string& text, const std::string& top) {
    TopModuleScan scan;
    std::vector<Token> toks = lex(text);
    size_t start = module_body_start(text, toks, top);
    if (start >= toks.size()) return scan;
    size_t end = header_end(text, toks, start);
    if (end >= toks.size()) return scan;
    scan.found = true;
    scan.header_end = toks[end].end;
    scan.dotted = dotted_names(text, toks, end + 1);
    return scan;
}

std::string rewrite_top_module(const std::string& text, const TopModuleScan& scan,
                               const std::map<std::string, std::string>& rename,
                               const std::string& decls) {
    // Every dotted name lies after the header (the scan starts there).
    std::string out(text, 0, scan.header_end);
    out += decls;
    size_t pos = scan.header_end;
    for (const DottedName& d : scan.dotted) {
        auto it = rename.find(d.name);
        if (it == rename.end() || d.begin < pos) continue;
        out.append(text, pos, d.begin - pos);
        out += it->second;
        pos = d.end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace ebmc
