// The work directory of a check (links to the files read, so that yosys
// sees short names of our own), the helpers that turn yosys's names and
// source positions back into the user's, and the yosys runs.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "admission.hpp"
#include "checker.hpp"
#include "text.hpp"

namespace fs = std::filesystem;

namespace ebmc {

[[noreturn]] void fail(const std::string& msg) { throw Failure{msg}; }

std::string trim(const std::string& s) { return orvane::strip_ascii(s); }

bool script_safe(const std::string& s, const char* extra) {
    if (s.empty()) return false;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') continue;
        if (!std::strchr(extra, c) || c == '\0') return false;
    }
    return true;
}

std::string display_name(const std::string& path) {
    std::string base = fs::path(path).filename().string();
    std::string out;
    for (unsigned char c : base) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return out.empty() ? "?" : out;
}

std::string yosys_version_line() {
    const std::string yosys = orvane::which("yosys");
    if (yosys.empty()) return "yosys: not found on PATH";
    orvane::RunOptions o;
    o.timeout_sec = 30;
    o.stdin_devnull = true;
    orvane::RunResult r = orvane::run_process({yosys, "-V"}, o);
    std::string line = trim(orvane::lines_of(r.out).empty() ? std::string() : orvane::lines_of(r.out)[0]);
    if (r.exit_code != 0 || !r.status_known || line.empty())
        return "yosys: " + yosys + " (no version: " + orvane::status_text(r) + ")";
    return "yosys: " + yosys + " (" + printable(line) + ")";
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    return out;
}


SrcPos parse_src(const std::string& src) {
    SrcPos p;
    std::string first = src.substr(0, src.find('|'));
    size_t colon = first.rfind(':');
    if (colon == std::string::npos) return p;
    std::string file = first.substr(0, colon);
    if (file.size() > 4 && file[0] == 'f' && orvane::ends_with(file, ".sv")) {
        std::string num = file.substr(1, file.size() - 4);
        if (!num.empty() && num.find_first_not_of("0123456789") == std::string::npos)
            p.file = std::stoi(num);
    }
    std::sscanf(first.c_str() + colon + 1, "%d.%d-%d", &p.line, &p.col, &p.end_line);
    if (p.end_line < p.line) p.end_line = p.line;
    return p;
}

void Checker::prepare_workspace() {
    ws_.emplace("ebmc-");
    dir_ = ws_->path();
    std::set<std::string> dirs;
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    for (size_t i = 0; i < opt_.files.size(); ++i) {
        const std::string& f = opt_.files[i];
        int err = 0;
        std::optional<std::string> text = orvane::read_file(f, err);
        if (!text || orvane::is_directory(f))
            fail("cannot read '" + f + "': " + std::strerror(text ? EISDIR : err));
        if (trim(*text).empty())
            fail("'" + printable(f) + "' " + (text->empty() ? "is empty" : "holds only white space") +
                 ": there is no Verilog in it to read");
        if (size_t nul = text->find('\0'); nul != std::string::npos)
            fail("'" + printable(f) + "' is not Verilog text: byte " + std::to_string(nul) +
                 " is a NUL character (a binary file?)");
        std::string abs = orvane::absolute_path(f);
        abs_files_.push_back(abs);
        texts_.push_back(*text);
        fs::create_symlink(abs, dir_ + "/" + alias(i), ec);
        if (ec) fail("cannot link '" + f + "' into the work directory: " + ec.message());
        std::string d = fs::path(abs).parent_path().string();
        if (dirs.insert(d).second) include_dirs_.push_back(d);
    }
    if (!cwd.empty() && dirs.insert(cwd).second) include_dirs_.push_back(cwd);
    for (size_t k = 0; k < include_dirs_.size(); ++k) {
        fs::create_symlink(include_dirs_[k], dir_ + "/inc" + std::to_string(k), ec);
        if (ec) fail("cannot link an include directory: " + ec.message());
    }
}

std::string Checker::read_files_line() const {
    std::string line = "read_verilog -sv";
    for (size_t k = 0; k < include_dirs_.size(); ++k) line += " -Iinc" + std::to_string(k);
    for (size_t i = 0; i < abs_files_.size(); ++i) line += " " + alias(i);
    return line;
}

std::string Checker::map_aliases(std::string text) const {
    for (size_t i = abs_files_.size(); i-- > 0;)
        text = orvane::replace_all(text, alias(i), abs_files_[i]);
    for (size_t k = include_dirs_.size(); k-- > 0;)
        text = orvane::replace_all(text, "inc" + std::to_string(k) + "/", include_dirs_[k] + "/");
    return text;
}

// Runs one stage in the check's yosys process (started on first use, and
// again after a stage that ended it). Fails with yosys's own error when it
// stopped.
void Checker::run_yosys(const std::string& script, const char* stage) {
    start_stage(script, stage);
    end_stage(session_->wait(), stage);
}

void Checker::start_stage(const std::string& script, const char* stage) {
    std::string text = script;
    if (!session_ || !session_->alive()) {
        // After a stage that ended yosys (a replay it could not simulate),
        // the designs kept for later stages are made again first.
        if (session_ && stage_ > 0)
            text = read_files_line() + "\nhierarchy -check -top " + opt_.top + "\ndesign -save " + kReadDesign +
                   "\n" + base_script_ + text;
        open_session();
    }
    session_->start(text, std::to_string(++stage_) + "_" + stage + ".ys");
}

void Checker::open_session() {
    session_ = std::make_unique<YosysSession>(yosys_, yosys_options(), dir_);
    if (session_->spawn_errno() != 0)
        fail("cannot run yosys (" + yosys_ + "): " + std::strerror(session_->spawn_errno()));
}

void Checker::retire(std::unique_ptr<YosysSession>& session) {
    if (!session) return;
    session->stop();
    retired_.push_back(std::move(session));
}

// Every yosys process is stopped first and then reaped, so that they end
// together; the work directory goes after them.
Checker::~Checker() {
    for (auto* s : {&session_, &race_session_, &defined_session_, &swept_session_})
        if (*s) (*s)->stop();
    for (auto& s : spares_) s->stop();
}

void Checker::end_stage(bool ran, const char* stage) {
    if (ran) return;
    // Past the output limit, what was printed (by the design, too) says nothing.
    if (session_->ended().output_limited)
        fail("yosys " + std::string(stage) + " run stopped: " + orvane::status_text(session_->ended()));
    std::string msg = without_error_prefix(yosys_error_text(session_->out(), session_->err()));
    if (msg.empty())
        msg = "yosys " + std::string(stage) + " run ended (" + orvane::status_text(session_->ended()) + ")";
    fail(map_aliases(msg));
}

// The options of every yosys process of a check.
std::vector<std::string> Checker::yosys_options() const {
    std::vector<std::string> options = {"-q"};
    for (const std::string& w : fatal_warnings()) options.insert(options.end(), {"-e", w});
    return options;
}

// Yosys warnings after which the design is ambiguous, stopped as errors: a
// net driven by an assign and a process, and a port of an instance of the
// top module connected at another width than it has (its extra bits would
// go unchecked).
std::vector<std::string> Checker::fatal_warnings() const {
    std::vector<std::string> w = orvane::admission::fatal_warnings();
    w.push_back("Resizing cell port " + orvane::replace_all(opt_.top, "$", "\\$") + "\\.");
    return w;
}

std::string Checker::read_work(const std::string& name) {
    std::optional<std::string> t = orvane::read_file(dir_ + "/" + name);
    if (!t) fail("yosys left no " + name);
    return *t;
}

void Checker::write_top(const std::string& text) {
    std::string path = dir_ + "/" + alias(static_cast<size_t>(top_file_));
    std::error_code ec;
    fs::remove(path, ec);
    orvane::atomic_write(path, text, false);
}

// Placeholder declarations, all of one length whatever their width, so that
// the probe and the check read text with the same columns. In the probe the
// signals' widths are not known yet: 32 bits stand in (nothing the probe
// finds depends on them, and wide ones made its expressions costly).
std::string Checker::placeholder_decls(const std::map<std::string, RtlilWire>& widths, bool probe) const {
    std::string decls;
    for (const auto& [name, ph] : placeholder_) {
        // The same range as the signal, so that bit selects keep their meaning.
        RtlilWire w;
        w.width = 32;
        auto it = widths.find(name);
        if (!probe && it != widths.end()) w = it->second;  // unresolved ones stay as unused wires
        int lo = w.offset, hi = w.offset + w.width - 1;
        char buf[128];
        std::snprintf(buf, sizeof buf, " wire %s [%11d:%11d] %s;", w.is_signed ? "signed" : "      ",
                      w.upto ? lo : hi, w.upto ? hi : lo, ph.c_str());
        decls += buf;
    }
    return decls;
}

std::string Checker::location(const SrcPos& p) const {
    if (p.file < 0 || static_cast<size_t>(p.file) >= abs_files_.size()) return "?";
    return display_name(opt_.files[static_cast<size_t>(p.file)]) + ":" + std::to_string(p.line);
}

std::string Checker::source_text(const SrcPos& p) const {
    if (p.file < 0 || static_cast<size_t>(p.file) >= texts_.size() || p.line <= 0) return {};
    std::vector<std::string> lines = orvane::lines_of(texts_[static_cast<size_t>(p.file)]);
    std::string out;
    for (int l = p.line; l <= p.end_line && l <= static_cast<int>(lines.size()); ++l) {
        std::string t = trim(lines[static_cast<size_t>(l - 1)]);
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return printable(out);
}

}  // namespace ebmc
