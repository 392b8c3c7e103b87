// Rewrites a pattern from the host's dialect into PCRE2 syntax, compiles it, and turns each match
// into byte spans over the caller's text. search, match and fullmatch differ in the anchoring
// options they pass to exec; finditer calls exec repeatedly, and sub and split are built on
// finditer. The match data and JIT stack are normally reused within a thread, so exec copies the
// spans out before returning. A Match keeps a view of the subject, so that text must outlive it.
// The code unit width has to be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex.hpp"

#include <pcre2.h>

#include <cstdint>

namespace orvane {

// The copy stays valid after the subject is gone, unlike the result of view().
std::string Match::group(size_t i) const { return std::string(view(i)); }

std::string_view Match::view(size_t i) const {
    if (!matched(i)) return {};
    return subject_.substr(spans_[i].first, spans_[i].second - spans_[i].first);
}

namespace {

// White space as the host's str.isspace() knows it. PCRE2's own "\s" lacks
// the separators U+001C..U+001F and has U+180E, which Unicode no longer
// counts as white space.
constexpr const char* kSpace =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// The host's dialect differs from PCRE2's in a few escapes: "\Z" is the very
// end of the text, and "\s" is the host's white space (kSpace).
std::string translate(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    // True while a ']' would still be a literal member, as in "[]a]". Without it the class would
    // seem to end too early, and a later "\s" in it would gain brackets of its own.
    bool class_start = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[i + 1];
            // Both characters are consumed together, so "\[" opens no class and the "s" after an
            // escaped backslash stays a letter. A lone backslash at the end of the pattern is
            // copied as is and makes the compilation fail.
            ++i;
            if (n == 'Z' && !in_class) {
                out += "\\z";
            } else if (n == 's') {
                // Inside a class the bare ranges are spliced in, so "[\s,]" stays one class;
                // outside they need brackets to form one.
                out += in_class ? std::string(kSpace) : std::string("[") + kSpace + "]";
            } else if (n == 'S' && !in_class) {
                out += std::string("[^") + kSpace + "]";
            } else {
                out.push_back('\\');
                out.push_back(n);
            }
            class_start = false;
            continue;
        }
        if (in_class) {
            if (c == ']' && !class_start) in_class = false;
            class_start = class_start && c == '^';
            out.push_back(c);
            continue;
        }
        if (c == '[') {
            in_class = true;
            class_start = true;
            out.push_back(c);
            // The negating '^' is consumed here with class_start still set, so the first ']' of
            // "[^]a]" remains a member.
            if (i + 1 < p.size() && p[i + 1] == '^') {
                out.push_back('^');
                ++i;
            }
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Without an assigned stack, JIT code has only 32 KiB of the machine stack. This one starts at
// that size and can grow to 8 MiB, so a match that backtracks deeply has more room before it fails
// with a stack error.
struct JitStack {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
    JitStack() {
        pcre2_jit_stack_assign(mctx, nullptr, stack);
        // The host's engine has no step budget: a long subject is searched
        // to its end rather than given up on with an error.
        pcre2_set_match_limit(mctx, UINT32_MAX);
    }
    ~JitStack() {
        pcre2_match_context_free(mctx);
        pcre2_jit_stack_free(stack);
    }
};

// One per thread, because a JIT stack can serve only one running match at a time.
pcre2_match_context* thread_match_context() {
    thread_local JitStack js;
    return js.mctx;
}

}  // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern, int flags) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    std::string tp = translate(pattern);
    // UTF makes PCRE2 treat pattern and subject as UTF-8 and report malformed text as an error;
    // UCP makes "\w", "\d" and "\b" follow Unicode properties instead of ASCII.
    uint32_t opts = PCRE2_UTF | PCRE2_UCP;
    if (flags & DOTALL) opts |= PCRE2_DOTALL;
    if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
    if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
    int err = 0;
    PCRE2_SIZE off = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(tp.data()), tp.size(), opts, &err, &off, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw RegexError(std::string("bad pattern ") + std::string(pattern) + ": " +
                         reinterpret_cast<char*>(buf) + " at offset " + std::to_string(off));
    }
    // A failure here is not an error: pcre2_match uses the JIT code when there is some and the
    // interpreter otherwise.
    impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
}

// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// Impl.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;

namespace {
struct MatchData {
    pcre2_match_data* md;
    explicit MatchData(uint32_t pairs) : md(pcre2_match_data_create(pairs, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(md); }
};
}  // namespace

std::optional<Match> Regex::exec(std::string_view s, size_t pos, unsigned extra) const {
    // One match-data block per thread, reused across calls; a pattern with
    // more groups than it holds gets its own.
    constexpr uint32_t kPairs = 64;
    thread_local MatchData shared(kPairs);
    uint32_t cap = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &cap);
    std::unique_ptr<MatchData> own;
    // The capture count leaves out group 0, the whole match. A pattern with 63 groups needs 64
    // pairs and fits the shared block; one with 64 groups needs 65 and gets its own.
    if (cap + 1 > kPairs) own = std::make_unique<MatchData>(cap + 1);
    pcre2_match_data* md = own ? own->md : shared.md;
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, extra, md,
                         thread_match_context());
    // Only "no match" is an ordinary result. Other negative codes throw, such as those for
    // malformed UTF-8 or a start position beyond the end of the text.
    if (rc < 0) {
        if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(rc, buf, sizeof buf);
        throw RegexError(std::string("regex match failed: ") + reinterpret_cast<char*>(buf));
    }
    uint32_t n = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::vector<std::pair<size_t, size_t>> spans;
    spans.reserve(cap + 1);
    // One span is stored for each group of the pattern, including those that took no part, so
    // groups() does not depend on which alternative matched.
    for (uint32_t i = 0; i <= cap; ++i) {
        if (i < n && ov[2 * i] != PCRE2_UNSET)
            spans.emplace_back(ov[2 * i], ov[2 * i + 1]);
        else
            spans.emplace_back(Match::npos, Match::npos);
    }
    return Match(s, std::move(spans));
}

std::optional<Match> Regex::search(std::string_view s, size_t pos) const { return exec(s, pos, 0); }
std::optional<Match> Regex::match(std::string_view s, size_t pos) const { return exec(s, pos, PCRE2_ANCHORED); }
std::optional<Match> Regex::fullmatch(std::string_view s) const {
    // Anchoring the end inside the engine makes it backtrack until a match reaches the end: "a|ab"
    // accepts "ab", though a plain match would stop after "a".
    return exec(s, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Moves to the start of the next character by passing over continuation bytes: from 0 in "é" it
// returns 2.
static size_t next_cp(std::string_view s, size_t pos) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

// After an empty match the same position is tried again for a non-empty one, and only when that
// fails does the search move on, so it cannot loop. "a*" on "ba" gives (0,0), then finds nothing
// non-empty at 0 and steps to 1, then gives (1,2) and the empty (2,2) at the end.
std::vector<Match> Regex::finditer(std::string_view s) const {
    std::vector<Match> out;
    size_t pos = 0;
    bool last_empty = false;
    unsigned check = 0;  // the text is validated once, on the first call
    while (pos <= s.size()) {
        std::optional<Match> m = last_empty ? exec(s, pos, check | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED)
                                            : exec(s, pos, check);
        check = PCRE2_NO_UTF_CHECK;
        if (!m) {
            if (!last_empty) break;
            last_empty = false;
            if (pos >= s.size()) break;
            // The step covers a whole character because UTF checking is off by now, and PCRE2's
            // behaviour is undefined for an offset inside a character.
            pos = next_cp(s, pos);
            continue;
        }
        last_empty = m->start() == m->end();
        pos = m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

std::string Regex::sub(std::string_view s, std::string_view repl, size_t count) const {
    std::string out;
    size_t last = 0, n = 0;
    for (const Match& m : finditer(s)) {
        // finditer has already collected every match, so count limits the replacements, not the
        // search. Empty matches are replaced too: "a*" with "-" turns "ba" into "-b--".
        if (count && n >= count) break;
        out.append(s.substr(last, m.start() - last));
        out.append(repl);
        last = m.end();
        ++n;
    }
    out.append(s.substr(last));
    return out;
}

std::vector<std::string> Regex::split(std::string_view s) const {
    std::vector<std::string> out;
    size_t last = 0;
    for (const Match& m : finditer(s)) {
        out.emplace_back(s.substr(last, m.start() - last));
        last = m.end();
    }
    // The tail is added even when empty, so n matches give n + 1 pieces and an empty text gives
    // one empty piece.
    out.emplace_back(s.substr(last));
    return out;
}

std::string Regex::escape(std::string_view s) {
    static const std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    for (char c : s) {
        // Letters are left alone, so the result holds no "\s" or "\Z" for translate to rewrite; a
        // backslash in the input is doubled. Bytes of multi-byte characters are not in the list
        // and pass through.
        if (special.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace orvane
