// A small Verilog lexer, enough to find the top module, the end of its
// header and the dotted (hierarchical) names its body uses. Comments,
// strings, escaped identifiers, based numbers and compiler directives are
// skipped as whole tokens so that nothing inside them is taken for a name.
#include <cctype>
#include <cstring>

#include "engine.hpp"

namespace ebmc {

namespace {

enum class Tok { Ident, Punct, Other };

struct Token {
    Tok kind;
    size_t begin;
    size_t end;
};

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::vector<Token> lex(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        size_t b = i;
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? n : e + 2;
            continue;
        }
        if (c == '"') {
            ++i;
            while (i < n && s[i] != '"' && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < n) ++i;
                ++i;
            }
            if (i < n) ++i;
            out.push_back({Tok::Other, b, i});
            continue;
        }
        if (c == '\\') {  // escaped identifier: up to white space
            while (i < n && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            out.push_back({Tok::Other, b, i});
            continue;
        }
        if (c == '`') {
            ++i;
            while (i < n && ident_char(s[i])) ++i;
            std::string d = s.substr(b + 1, i - b - 1);
            if (d == "define") {  // the whole definition, with continuations
                while (i < n && s[i] != '\n') {
                    if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n') ++i;
                    ++i;
                }
            }
            out.push_back({Tok::Other, b, i});
            continue;
        }
        if (ident_start(c)) {
            while (i < n && ident_char(s[i])) ++i;
            out.push_back({Tok::Ident, b, i});
            continue;
        }
        if (c == '$') {  // system names ($display, $root)
            ++i;
            while (i < n && ident_char(s[i])) ++i;
            out.push_back({Tok::Other, b, i});
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                             s[i] == '.'))
                ++i;
            out.push_back({Tok::Other, b, i});
            continue;
        }
        if (c == '\'') {  // based literal ('hff, 'sb01) or a lone tick
            ++i;
            if (i < n && (s[i] == 's' || s[i] == 'S')) ++i;
            if (i < n && std::strchr("bBoOdDhH", s[i]) && s[i] != '\0') {
                ++i;
                while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                while (i < n && (std::isxdigit(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                                 std::strchr("xXzZ?", s[i])))
                    ++i;
            } else {
                i = b + 1;
            }
            out.push_back({Tok::Other, b, i});
            continue;
        }
        ++i;
        out.push_back({Tok::Punct, b, i});
    }
    return out;
}

bool is_text(const std::string& s, const Token& t, const char* word) {
    return s.compare(t.begin, t.end - t.begin, word) == 0 && std::strlen(word) == t.end - t.begin;
}

}  // namespace

bool is_identifier(const std::string& s) {
    if (s.empty() || !ident_start(s[0])) return false;
    for (char c : s)
        if (!ident_char(c)) return false;
    return true;
}

TopModuleScan scan_top_module(const std::string& text, const std::string& top) {
    TopModuleScan scan;
    std::vector<Token> toks = lex(text);
    size_t start = toks.size();
    for (size_t i = 0; i + 1 < toks.size(); ++i) {
        if (toks[i].kind == Tok::Ident &&
            (is_text(text, toks[i], "module") || is_text(text, toks[i], "macromodule")) &&
            toks[i + 1].kind == Tok::Ident && is_text(text, toks[i + 1], top.c_str())) {
            start = i + 2;
            break;
        }
    }
    if (start >= toks.size()) return scan;
    // The header ends at the first ';' outside parentheses.
    size_t i = start;
    int depth = 0;
    for (; i < toks.size(); ++i) {
        if (toks[i].kind != Tok::Punct) continue;
        char c = text[toks[i].begin];
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (c == ';' && depth <= 0) break;
    }
    if (i >= toks.size()) return scan;
    scan.found = true;
    scan.header_end = toks[i].end;
    for (size_t j = i + 1; j < toks.size(); ++j) {
        const Token& t = toks[j];
        if (t.kind == Tok::Ident && is_text(text, t, "endmodule")) break;
        if (t.kind != Tok::Ident) continue;
        // Not the tail of a longer chain (".x" of a port connection or of
        // a name already taken).
        if (j > 0 && toks[j - 1].kind == Tok::Punct && text[toks[j - 1].begin] == '.') continue;
        std::string name(text, t.begin, t.end - t.begin);
        size_t k = j;
        while (k + 2 < toks.size() && toks[k + 1].kind == Tok::Punct &&
               text[toks[k + 1].begin] == '.' && toks[k + 2].kind == Tok::Ident) {
            name += '.';
            name.append(text, toks[k + 2].begin, toks[k + 2].end - toks[k + 2].begin);
            k += 2;
        }
        if (k == j) continue;
        scan.dotted.push_back({t.begin, toks[k].end, name});
        j = k;
    }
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
