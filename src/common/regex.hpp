// Regular expressions in the host's dialect, on PCRE2 (UTF + UCP, JIT).
// Patterns are compiled once; positions are byte offsets into UTF-8 text.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Match {
public:
    Match(std::string_view subject, std::vector<std::pair<size_t, size_t>> spans)
        : subject_(subject), spans_(std::move(spans)) {}
    size_t groups() const { return spans_.size() - 1; }
    // Whether group i took part in the match.
    bool matched(size_t i = 0) const { return i < spans_.size() && spans_[i].first != npos; }
    // Group text ("" when it did not take part).
    std::string group(size_t i = 0) const;
    std::string_view view(size_t i = 0) const;
    size_t start(size_t i = 0) const { return spans_.at(i).first; }
    size_t end(size_t i = 0) const { return spans_.at(i).second; }
    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    std::string_view subject_;
    std::vector<std::pair<size_t, size_t>> spans_;
};

class Regex {
public:
    enum Flags : int { NONE = 0, DOTALL = 1, MULTILINE = 2, IGNORECASE = 4 };
    explicit Regex(std::string_view pattern, int flags = NONE);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&&) noexcept;

    std::optional<Match> search(std::string_view s, size_t pos = 0) const;
    std::optional<Match> match(std::string_view s, size_t pos = 0) const;
    std::optional<Match> fullmatch(std::string_view s) const;
    std::vector<Match> finditer(std::string_view s) const;
    // Literal replacement of the first `count` matches (0: all).
    std::string sub(std::string_view s, std::string_view repl, size_t count = 0) const;
    // Like re.split: pieces between matches (groups not included).
    std::vector<std::string> split(std::string_view s) const;
    bool test(std::string_view s) const { return search(s).has_value(); }
    const std::string& pattern() const { return pattern_; }

    // re.escape
    static std::string escape(std::string_view s);

private:
    std::optional<Match> exec(std::string_view s, size_t pos, unsigned extra) const;
    std::string pattern_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
