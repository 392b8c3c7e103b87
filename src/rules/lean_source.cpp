#include "lean_source.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace orvane {

namespace {

constexpr size_t npos = std::string_view::npos;

// How deep interpolated strings may nest inside one another's "{...}" before
// the reader gives up on telling where the outer one ends.
constexpr int kMaxNesting = 16;

// A byte that continues a name (so a quote after it belongs to the name, as
// in h', and an r is no raw-string prefix). Any byte of a multi-byte
// character counts: Lean names take letters beyond ASCII.
bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' ||
           c == '!' || c == '?' || c >= 0x80;
}

bool name_before(std::string_view s, size_t i) { return i > 0 && name_byte(static_cast<unsigned char>(s[i - 1])); }

// Position just after the "-/" that closes the block comment opened at `i`,
// counting nested openings; npos when it is never closed.
size_t block_comment_end(std::string_view s, size_t i) {
    size_t j = i + 2;
    // "/--" and "/-!" open doc comments, whose body starts after the third
    // character (so "/--/" does not close itself).
    if (j < s.size() && (s[j] == '-' || s[j] == '!')) ++j;
    size_t depth = 1;
    while (j + 1 < s.size()) {
        if (s[j] == '-' && s[j + 1] == '/') {
            j += 2;
            if (--depth == 0) return j;
        } else if (s[j] == '/' && s[j + 1] == '-') {
            j += 2;
            ++depth;
        } else {
            ++j;
        }
    }
    return npos;
}

// Position just after the string literal whose opening quote is at `i`, read
// as a plain string (the end of the text when it is never closed).
size_t plain_string_end(std::string_view s, size_t i) {
    size_t j = i + 1;
    while (j < s.size()) {
        if (s[j] == '\\') j += 2;
        else if (s[j] == '"') return j + 1;
        else ++j;
    }
    return s.size();
}

// A raw string literal r"..." or r#"..."# starting at `i`: its end, or npos
// when there is none at `i`.
size_t raw_string_end(std::string_view s, size_t i) {
    size_t j = i + 1, hashes = 0;
    while (j < s.size() && s[j] == '#') ++j, ++hashes;
    if (j >= s.size() || s[j] != '"') return npos;
    std::string close = "\"" + std::string(hashes, '#');
    size_t e = s.find(close, j + 1);
    return e == npos ? s.size() : e + close.size();
}

// Position just after the quoted name «...» opened at `i` (2-byte «).
size_t quoted_name_end(std::string_view s, size_t i) {
    size_t e = s.find("\xc2\xbb", i + 2);
    return e == npos ? s.size() : e + 2;
}

size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// A character literal at `i` ('a', '"', '\n', '\x41', '\u{3B1}'): its end,
// or npos when the quote there opens none.
size_t char_literal_end(std::string_view s, size_t i) {
    size_t j = i + 1;
    if (j >= s.size() || s[j] == '\n' || s[j] == '\'') return npos;
    if (s[j] == '\\') {
        ++j;
        if (j >= s.size()) return npos;
        if (s[j] == 'u' && j + 1 < s.size() && s[j + 1] == '{') {
            size_t e = s.find('}', j);
            if (e == npos || e - j > 10) return npos;
            j = e + 1;
        } else if (s[j] == 'x') {
            j += 3;
        } else {
            j += utf8_length(static_cast<unsigned char>(s[j]));
        }
    } else {
        j += utf8_length(static_cast<unsigned char>(s[j]));
    }
    return j < s.size() && s[j] == '\'' ? j + 1 : npos;
}

size_t string_end(std::string_view s, size_t i, int depth);

// Position just after the "}" that closes the code of an interpolated string
// that starts at `j` (just after its "{"); npos when it never closes, holds
// a comment that never closes, or a string whose end is in doubt.
size_t interpolation_end(std::string_view s, size_t j, int depth) {
    if (depth > kMaxNesting) return npos;
    size_t braces = 1;
    while (j < s.size()) {
        const char c = s[j];
        const char next = j + 1 < s.size() ? s[j + 1] : '\0';
        if (c == '-' && next == '-') {
            j = s.find('\n', j);
            if (j == npos) return npos;
        } else if (c == '/' && next == '-') {
            j = block_comment_end(s, j);
            if (j == npos) return npos;
        } else if (c == '"') {
            j = string_end(s, j, depth + 1);
            if (j == npos) return npos;
        } else if (c == 'r' && !name_before(s, j) && (next == '"' || next == '#') && raw_string_end(s, j) != npos) {
            j = raw_string_end(s, j);
        } else if (c == '\'' && !name_before(s, j) && char_literal_end(s, j) != npos) {
            j = char_literal_end(s, j);
        } else if (c == '\xc2' && next == '\xab') {
            j = quoted_name_end(s, j);
        } else {
            if (c == '{') ++braces;
            else if (c == '}' && --braces == 0) return j + 1;
            ++j;
        }
    }
    return npos;
}

// Position just after the string literal at `i`, or npos when that depends
// on the reading: a plain string ends at its first unescaped quote, an
// interpolated one reads the code inside each "{...}" as Lean code, so a
// quote there does not end it. The two agree unless a "{" holds a quote (or
// never closes).
size_t string_end(std::string_view s, size_t i, int depth) {
    const size_t plain = plain_string_end(s, i);
    const size_t brace = s.find('{', i + 1);
    if (brace == npos || brace >= plain) return plain;
    size_t j = i + 1;
    while (j < s.size()) {
        if (s[j] == '\\') {
            j += 2;
        } else if (s[j] == '"') {
            return j + 1 == plain ? plain : npos;
        } else if (s[j] == '{') {
            j = interpolation_end(s, j + 1, depth);
            if (j == npos) return npos;
        } else {
            ++j;
        }
    }
    return plain == s.size() ? plain : npos;
}

// `n` blanks for the code text, keeping the line feeds of s[from, from + n).
void append_blanked(std::string& out, std::string_view s, size_t from, size_t to) {
    for (size_t k = from; k < to && k < s.size(); ++k) out += s[k] == '\n' ? '\n' : ' ';
}

// The code text of the string literal s[i, e): its quotes, blanks for its
// characters, and its "{...}" parts as they stand.
void append_string_code(std::string& out, std::string_view s, size_t i, size_t e) {
    out += '"';
    const bool closed = e - i >= 2 && s[e - 1] == '"';
    const size_t body_end = closed ? e - 1 : e;
    size_t j = i + 1;
    while (j < body_end) {
        if (s[j] == '\\') {
            append_blanked(out, s, j, std::min(j + 2, body_end));
            j += 2;
        } else if (s[j] == '{') {
            size_t r = interpolation_end(s, j + 1, 0);
            if (r == npos || r > body_end) r = body_end;
            out.append(s, j, r - j);
            j = r;
        } else {
            out += s[j] == '\n' ? '\n' : ' ';
            ++j;
        }
    }
    if (closed) out += '"';
}

LeanText read(std::string_view s, bool keep_line_breaks) {
    LeanText t;
    t.stripped.reserve(s.size());
    t.code.reserve(s.size() + s.size() / 16);
    const size_t n = s.size();
    bool blocks = true;        // false once a block comment was found unclosed
    size_t i = 0, copied = 0;  // s[copied, i) is code not yet appended
    auto flush = [&](size_t upto) {
        t.stripped.append(s, copied, upto - copied);
        t.code.append(s, copied, upto - copied);
        copied = upto;
    };
    // A literal s[i, e) that the stripped text keeps as it stands.
    auto literal = [&](size_t e) {
        flush(i);
        t.stripped.append(s, i, e - i);
        i = copied = e;
    };
    while (i < n) {
        // Jump to the next byte that can start a comment or a literal.
        size_t k = s.find_first_of("-/\"'r\xc2", i);
        if (k == npos) break;
        i = k;
        const char c = s[i];
        const char next = i + 1 < n ? s[i + 1] : '\0';
        if (c == '-' && next == '-') {
            flush(i);
            size_t e = s.find('\n', i);
            i = copied = e == npos ? n : e;
        } else if (c == '/' && next == '-' && blocks) {
            size_t e = block_comment_end(s, i);
            if (e == npos) {
                blocks = false;
                i += 2;
                continue;
            }
            flush(i);
            size_t breaks = static_cast<size_t>(std::count(s.begin() + i, s.begin() + e, '\n'));
            if (keep_line_breaks && breaks > 0) {
                t.stripped.append(breaks, '\n');
                t.code.append(breaks, '\n');
            } else {
                t.code += ' ';
            }
            i = copied = e;
        } else if (c == '"') {
            size_t e = string_end(s, i, 0);
            if (e == npos) break;  // the rest stays as it is (flushed below)
            size_t at = i;
            literal(e);
            append_string_code(t.code, s, at, e);
        } else if (c == 'r' && !name_before(s, i) && (next == '"' || next == '#')) {
            size_t e = raw_string_end(s, i);
            if (e == npos) {
                ++i;
                continue;
            }
            size_t at = i, open = s.find('"', i), close = s.rfind('"', e - 1);
            literal(e);
            if (close <= open) {
                // never closed: the rest of the text is the literal
                t.code.append(s, at, open + 1 - at);
                append_blanked(t.code, s, open + 1, e);
            } else {
                t.code.append(s, at, open + 1 - at);
                append_blanked(t.code, s, open + 1, close);
                t.code.append(s, close, e - close);
            }
        } else if (c == '\'' && !name_before(s, i)) {
            size_t e = char_literal_end(s, i);
            if (e == npos) {
                ++i;
                continue;
            }
            size_t at = i;
            literal(e);
            t.code += '\'';
            append_blanked(t.code, s, at + 1, e - 1);
            t.code += '\'';
        } else if (c == '\xc2' && next == '\xab') {
            size_t at = i, e = quoted_name_end(s, i);
            literal(e);
            const bool closed = e - at >= 4 && s.compare(e - 2, 2, "\xc2\xbb") == 0;
            t.code.append(s, at + 2, (closed ? e - 2 : e) - (at + 2));
        } else {
            ++i;
        }
    }
    flush(n);
    return t;
}

// --- the code text's canonical forms ---------------------------------------

bool word_start_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }

// The end of the (dotted) name that starts at `i`.
size_t word_end(std::string_view s, size_t i) {
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (name_byte(c)) ++i;
        else if (c == '.' && i + 1 < s.size() && word_start_byte(static_cast<unsigned char>(s[i + 1]))) ++i;
        else break;
    }
    return i;
}

// Whether a name starts at `i` (not in the middle of one, nor after a dot).
bool word_at(std::string_view s, size_t i) {
    if (i >= s.size() || !word_start_byte(static_cast<unsigned char>(s[i]))) return false;
    return i == 0 || !(name_byte(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '.');
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Words after which an `open` names no further namespace.
bool ends_open(std::string_view w) {
    return one_of(w, {"in", "hiding", "renaming", "import", "prelude", "open", "export", "namespace", "section",
                      "end", "def", "theorem", "lemma", "abbrev", "instance", "example", "structure", "class",
                      "inductive", "coinductive", "opaque", "axiom", "variable", "universe", "set_option",
                      "attribute", "noncomputable", "private", "protected", "public", "partial", "unsafe", "nonrec",
                      "meta", "mutual", "deriving", "macro", "macro_rules", "syntax", "elab", "elab_rules",
                      "notation", "infix", "infixl", "infixr", "prefix", "postfix", "initialize",
                      "builtin_initialize", "include", "omit", "local", "scoped", "where", "with", "at", "by", "do",
                      "fun", "let", "have", "show", "from", "if", "then", "else", "match"});
}

// Keywords whose operand, when it stands on a later line, is repeated after
// the keyword.
bool takes_operand(std::string_view w) {
    return one_of(w, {"namespace", "with_weak_namespace", "set_option", "def", "theorem", "abbrev", "instance",
                      "structure", "class", "inductive", "coinductive", "opaque", "axiom"});
}

class Canonical {
public:
    explicit Canonical(std::string_view s) : s_(s) { out_.reserve(s.size() + s.size() / 8); }

    std::string run() {
        while (i_ < s_.size()) {
            if (s_[i_] == '@' && i_ + 1 < s_.size() && s_[i_ + 1] == '[') {
                out_ += "@[";
                i_ += 2;
                attributes();
            } else if (word_at(s_, i_)) {
                std::string_view w = take_word();
                if (w == "attribute") {
                    copy_space();
                    if (i_ < s_.size() && s_[i_] == '[') {
                        out_ += '[';
                        ++i_;
                        attributes();
                    }
                } else if (w == "open") {
                    opened();
                } else if (takes_operand(w)) {
                    operand(w);
                }
            } else {
                out_ += s_[i_++];
            }
        }
        return std::move(out_);
    }

private:
    std::string_view take_word() {
        size_t e = word_end(s_, i_);
        std::string_view w = s_.substr(i_, e - i_);
        out_.append(w);
        i_ = e;
        return w;
    }

    // Copies the blanks at the position; whether they held a line feed.
    bool copy_space() {
        bool line = false;
        while (i_ < s_.size() && is_space(s_[i_])) {
            line = line || s_[i_] == '\n';
            out_ += s_[i_++];
        }
        return line;
    }

    bool ends_with_open_bracket() const { return out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "@[") == 0; }

    // The entries of an attribute list, up to its closing "]": each entry's
    // name is written "@[name".
    void attributes() {
        size_t depth = 0;
        bool entry = true;
        while (i_ < s_.size()) {
            if (entry) {
                copy_space();
                if (i_ < s_.size() && s_[i_] == '-') {
                    out_ += s_[i_++];
                    continue;
                }
                if (word_at(s_, i_)) {
                    size_t e = word_end(s_, i_);
                    std::string_view w = s_.substr(i_, e - i_);
                    if (w != "local" && w != "scoped" && !ends_with_open_bracket()) out_ += "@[";
                    out_.append(w);
                    i_ = e;
                    if (w == "local" || w == "scoped") continue;
                }
                entry = false;
                continue;
            }
            const char c = s_[i_];
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == '}') {
                if (depth > 0) --depth;
            } else if (c == ']') {
                if (depth == 0) {
                    out_ += c;
                    ++i_;
                    return;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                entry = true;
            }
            out_ += c;
            ++i_;
        }
    }

    // The namespaces that an `open` names: each one after the first, and the
    // first when it stands on a later line, is written "open Name".
    void opened() {
        bool first = true, line = false;
        for (;;) {
            line = copy_space() || line;
            if (!word_at(s_, i_)) return;
            size_t e = word_end(s_, i_);
            std::string_view w = s_.substr(i_, e - i_);
            if (first && w == "scoped") {
                take_word();
                continue;
            }
            if (ends_open(w)) return;
            if (!first || line) out_ += "open ";
            take_word();
            first = false;
            // `open N (x y)`, `open N hiding x`, `open N renaming x → y` name one namespace.
            size_t j = i_;
            while (j < s_.size() && is_space(s_[j])) ++j;
            if (j < s_.size() && s_[j] == '(') return;
            if (word_at(s_, j)) {
                std::string_view after = s_.substr(j, word_end(s_, j) - j);
                if (after == "hiding" || after == "renaming") return;
            }
        }
    }

    void operand(std::string_view keyword) {
        if (copy_space() && word_at(s_, i_)) {
            out_.append(keyword);
            out_ += ' ';
        }
    }

    std::string_view s_;
    size_t i_ = 0;
    std::string out_;
};

}  // namespace

std::string strip_lean_comments(std::string_view src, bool keep_line_breaks) {
    return read(src, keep_line_breaks).stripped;
}

LeanText read_lean_source(std::string_view src, bool keep_line_breaks) {
    LeanText t = read(src, keep_line_breaks);
    t.code = Canonical(t.code).run();
    return t;
}

const std::vector<LeanRule>& banned_lean_rules() {
    static const std::vector<LeanRule> rules = {
        // The original table, exactly.
        {"@\\[init\\b", "@[init] runs arbitrary IO during Lean compilation", false},
        {"\\bIO\\s*\\.\\s*FS\\b", "IO.FS allows filesystem access", false},
        {"\\bIO\\s*\\.\\s*Process\\b", "IO.Process allows spawning processes", false},
        {"^\\s*import\\s+Lean\\b", "import Lean gives metaprogramming access", true},
        {"^\\s*import\\s+Mathlib\\b", "import Mathlib is not available in the container", true},
        {"\\baxiom\\b", "axiom bypasses proof obligation", false},
        {"\\bconstant\\b", "constant bypasses proof obligation", false},
        {"\\bopaque\\b", "opaque declaration bypasses proof obligation", false},
        {"\\bunsafe\\b", "unsafe bypasses type safety", false},
        {"^#exit\\b", "#exit stops type-checking", false},
        {"@\\[implementedBy\\b", "@[implementedBy] bypasses termination checking", false},
        // Stopping or weakening the check.
        {"(?:^\\s+|\\S\\s*)#exit\\b", "#exit stops type-checking, wherever it stands", false},
        {"\\bset_option\\s+debug\\.", "set_option debug.* switches parts of the check off (debug.skipKernelTC skips the kernel)",
         false},
        {"^\\s*prelude\\b", "prelude leaves Lean's core library out, so its names may mean anything", false},
        // Trusting compiled code instead of the kernel.
        {"\\b(?:native_decide|bv_decide|bv_check|ofReduceBool|ofReduceNat|reduceBool|reduceNat|trustCompiler)\\b|"
         "\\+native\\b|\\bnative\\s*:=\\s*true\\b",
         "native_decide, bv_decide and Lean.ofReduceBool trust compiled code instead of the kernel", false},
        {"\\bimplemented_by\\b", "@[implemented_by] swaps a definition's code for other code", false},
        {"\\bextern\\b", "@[extern] binds a definition to foreign code", false},
        {"\\bexport\\b", "export re-exports names into another namespace, or binds a definition to a C symbol", false},
        // Running code while the file is checked.
        {"#(?:eval|guard)\\b", "#eval and #guard run code while the file is checked", false},
        {"\\b(?:run_cmd|run_elab|run_meta|run_tac|by_elab)\\b",
         "run_cmd, run_elab, run_meta, run_tac and by_elab run code while the file is checked", false},
        {"\\b(?:initialize|builtin_initialize|register_simp_attr|register_option|register_builtin_option|"
         "register_label_attr|register_linter_set)\\b",
         "initialize (and the register_* commands built on it) runs IO when the module is loaded", false},
        {"\\b(?:macro|macro_rules|elab|elab_rules|syntax)\\b",
         "macro, elab and syntax definitions run code while the file is checked", false},
        {"\\b(?:builtin_)?(?:d?simproc|sevalproc)(?:_decl)?\\b", "simprocs run code while the file is checked", false},
        {"@\\[(?:builtin_\\w+|\\w+_(?:elab|parser|delab|unexpander|formatter|parenthesizer|code_action|precheck)|"
         "tactic|delab|app_unexpander|cpass|env_linter|widget_module|server_rpc_method|code_action_provider|"
         "incremental)\\b",
         "this attribute registers code that runs while the file is checked", false},
        // Giving the statement's symbols another meaning.
        {"\\b(?:notation3?|infixl?|infixr|prefix|postfix|binder_predicate)\\b",
         "notation can give the statement's symbols another meaning", false},
        // Reaching files, processes, the environment and the network.
        {"^(?!\\s*import\\s+Lean\\b)\\s*(?:(?:public|private|meta)\\s+)*import\\b[^\\n]*?(?<![\\w.])(?:Lean|Lake)\\b",
         "an import of Lean or Lake gives metaprogramming access", true},
        {"\\bIO\\b(?!\\s*\\.\\s*(?:FS|Process)\\b)", "IO reaches files, processes, the environment and the network",
         false},
        {"\\b(?:FilePath|SearchPath|mkFilePath)\\b", "System.FilePath reaches the file system", false},
        {"\\bStd\\s*\\.\\s*(?:Internal|Net)\\b", "Std.Internal and Std.Net reach sockets", false},
        {"\\b(?:open|namespace|with_weak_namespace)\\s+(?:scoped\\s+)?(?:_root_\\s*\\.\\s*)?(?:System|Lean|Std|Lake)\\b|"
         "\\b(?:def|theorem|abbrev|instance|structure|class|inductive|coinductive|opaque|axiom)\\s+"
         "(?:_root_\\s*\\.\\s*)?(?:System|Lean|Std|Lake)\\s*\\.",
         "opening or entering the System, Lean, Std or Lake namespace reaches their file, process and "
         "metaprogramming functions by short names",
         false},
    };
    return rules;
}

TextLines::TextLines(std::string_view t) : text(t) {
    starts.push_back(0);
    for (size_t p = t.find('\n'); p != std::string_view::npos; p = t.find('\n', p + 1)) starts.push_back(p + 1);
}

size_t TextLines::of(size_t pos) const {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
}

bool line_local_pattern(const std::string& p) {
    for (const char* t : {"\\A", "\\Z", "\\z", "\\G", "\\K", "(?=", "(?!", "(?<=", "(?<!", "(*"})
        if (p.find(t) != std::string::npos) return false;
    return true;
}

long first_matching_line(const Regex& line_re, const Regex* text_re, const TextLines& lines) {
    if (!text_re) {
        for (size_t k = 0; k < lines.count(); ++k)
            if (line_re.search(lines.line(k))) return static_cast<long>(k);
        return -1;
    }
    size_t pos = 0;
    for (;;) {
        auto m = text_re->search(lines.text, pos);
        if (!m) return -1;
        size_t k = lines.of(m->start());
        if (m->end() <= lines.end(k) || line_re.search(lines.line(k))) return static_cast<long>(k);
        if (k + 1 >= lines.count()) return -1;
        pos = lines.starts[k + 1];
    }
}

std::vector<std::string> banned_lean_constructs(std::string_view src) {
    struct Compiled {
        const LeanRule* rule;
        Regex line_re;
        std::unique_ptr<Regex> text_re;
    };
    static const std::vector<std::unique_ptr<Compiled>>* compiled = [] {
        auto* v = new std::vector<std::unique_ptr<Compiled>>();
        for (const LeanRule& r : banned_lean_rules()) {
            if (r.about_imports) continue;
            std::string p = r.pattern;
            auto c = std::make_unique<Compiled>(
                Compiled{&r, Regex(p, p[0] == '^' ? Regex::MULTILINE : Regex::NONE), nullptr});
            if (line_local_pattern(p)) c->text_re = std::make_unique<Regex>(p, Regex::MULTILINE);
            v->push_back(std::move(c));
        }
        return v;
    }();
    LeanText t = read_lean_source(src);
    TextLines lines(t.code);
    std::vector<std::string> found;
    for (const auto& c : *compiled)
        if (first_matching_line(c->line_re, c->text_re.get(), lines) >= 0) found.emplace_back(c->rule->message);
    return found;
}

}  // namespace orvane
