// A diff-mode gate: the parsed hunks applied to the gold text, the last hunk
// first, each placed by a small search around its stated line.
//
// A window's lines come from the diff, so a gold line can change only where
// the diff says so: an old-side line must match its gold line (white space at
// either end aside), or, for a context line, the gold's own line stays in its
// place; a removed line that the gold does not hold refuses the hunk.
#include <algorithm>
#include <deque>

#include "args.hpp"
#include "host.hpp"
#include "patch_author.hpp"
#include "text.hpp"

namespace orvane::patch {

using namespace orvane::pyx;

namespace {

constexpr long long kOffsets[] = {-2, -1, 0, 1, 2};

bool same_line(std::string_view a, std::string_view b) {
    std::string sa, sb;
    return host_strip(a, sa) == host_strip(b, sb);
}

bool has_line_end(std::string_view line) {
    for (size_t k = 1; k <= 3 && k <= line.size(); ++k)
        if (line_break_len(line, line.size() - k) == k) return true;
    return false;
}

// 0-based index of the header's stated line; the host's integer may be of
// any size, and every value past the end of the text places alike.
long long stated_index(const py::object& gold_start, size_t n_lines) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(gold_start.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    long long past_end = static_cast<long long>(n_lines) + 3;
    if (overflow > 0 || v - 1 > past_end) return past_end;
    return v - 1;
}

std::string mismatch_message(const Hunk& h, const std::string& detail) {
    return "hunk at gold line " + std::string(py::str(h.gold_start)) + " doesn't match gold text (" + detail + ")";
}

// The working copy: its lines in a gap buffer, so that hunks applied from
// the last to the first move each line about once. Lines before the gap are
// in `front_`, those after it in `back_`, last line first.
class WorkingCopy {
public:
    explicit WorkingCopy(const std::vector<std::string_view>& lines) : back_(lines.rbegin(), lines.rend()) {}
    size_t size() const { return front_.size() + back_.size(); }
    std::string_view operator[](size_t i) const {
        return i < front_.size() ? front_[i] : back_[back_.size() - 1 - (i - front_.size())];
    }
    // Lines [at, at + n) become `with`.
    void replace(size_t at, size_t n, const std::vector<std::string_view>& with) {
        while (front_.size() > at) {
            back_.push_back(front_.back());
            front_.pop_back();
        }
        while (front_.size() < at) {
            front_.push_back(back_.back());
            back_.pop_back();
        }
        back_.resize(back_.size() - n);
        front_.insert(front_.end(), with.begin(), with.end());
    }
    template <typename F>
    void each(F&& f) const {
        size_t i = 0;
        for (auto l : front_) f(i++, l);
        for (auto it = back_.rbegin(); it != back_.rend(); ++it) f(i++, *it);
    }

private:
    std::vector<std::string_view> front_, back_;
};

class Patcher {
public:
    explicit Patcher(std::string_view gold) : lines_(split_lines(gold, true)) {}

    void apply(const Hunk& h) {
        std::vector<std::string_view> removed;
        std::vector<char> kinds;  // the prefix of each old-side line
        for (std::string_view line : h.lines)
            if (line[0] == '-' || line[0] == ' ') {
                removed.push_back(line.substr(1));
                kinds.push_back(line[0]);
            }
        const long long n = static_cast<long long>(removed.size());
        const long long size = static_cast<long long>(lines_.size());
        const long long start = stated_index(h.gold_start, lines_.size());
        long long best_offset = 0, best_score = -1;
        for (long long offset : kOffsets) {
            long long pos = start + offset;
            if (pos < 0 || pos + n > size) continue;
            long long score = 0;
            for (long long i = 0; i < n; ++i) score += same_line(removed[i], lines_[pos + i]);
            if (score > best_score) {
                best_score = score;
                best_offset = offset;
            }
        }
        const long long at = start + best_offset;
        if (n > 0 && 2 * best_score < n)
            raise_error(diff_apply_error(),
                        mismatch_message(h, "best context-match score " + std::to_string(best_score) + "/" +
                                                std::to_string(n) + " at offset " + std::to_string(best_offset)));

        std::vector<std::string_view> window;
        long long k = 0;
        for (std::string_view line : h.lines) {
            if (line[0] == '+') {
                window.push_back(own_line(line.substr(1)));
                continue;
            }
            bool match = same_line(removed[k], lines_[at + k]);
            if (line[0] == ' ') {
                window.push_back(match ? own_line(removed[k]) : lines_[at + k]);
            } else if (!match) {
                raise_error(diff_apply_error(),
                            mismatch_message(h, "removed line " + std::to_string(k + 1) + "/" + std::to_string(n) +
                                                    " is not gold line " + std::to_string(at + k + 1) +
                                                    " at offset " + std::to_string(best_offset)));
            }
            ++k;
        }
        size_t from = static_cast<size_t>(std::clamp(at, 0LL, size));
        size_t to = static_cast<size_t>(std::clamp(at + n, 0LL, size));
        lines_.replace(from, to - from, window);
    }

    std::string text() const {
        std::string out;
        size_t total = 0, n = lines_.size();
        lines_.each([&](size_t, std::string_view l) { total += l.size() + 1; });
        out.reserve(total);
        lines_.each([&](size_t i, std::string_view l) {
            out.append(l);
            // Only the gold's last line can lack a line end; a line placed
            // after it must not run on from it.
            if (i + 1 < n && !has_line_end(l)) out.push_back('\n');
        });
        return out;
    }

private:
    std::string_view own_line(std::string_view body) {
        owned_.emplace_back(body);
        owned_.back().push_back('\n');
        return owned_.back();
    }

    WorkingCopy lines_;
    std::deque<std::string> owned_;
};

py::str apply_diff(py::handle gold_text, py::handle diff_text) {
    std::string gold = text_arg(gold_text, "gold_text");
    std::string diff = text_arg(diff_text, "diff_text");
    std::vector<Hunk> hunks = parse_hunks(diff);
    Patcher patcher(gold);
    for (auto it = hunks.rbegin(); it != hunks.rend(); ++it) patcher.apply(*it);
    return to_text(patcher.text());
}

}  // namespace

void register_diff_apply(py::module_& m) {
    static Signature sig("apply_diff", {arg("gold_text"), arg("diff_text")});
    m.def("apply_diff", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return apply_diff(b["gold_text"], b["diff_text"]);
    });
}

}  // namespace orvane::patch
