/*
 * Reads the system clocks and converts between UTC seconds and their text form.
 */
#include "clock.hpp"

#include <chrono>
#include <cstring>

namespace orvane {

// Fit for measuring intervals only: its zero point is arbitrary, but it never goes backwards.
double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string utc_text(std::optional<std::time_t> t) {
    std::time_t now = t ? *t : std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<std::time_t> parse_utc_text(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // strptime stops after the last character it used, so trailing text is refused here.
    if (!end || *end != '\0') return std::nullopt;
    return timegm(&tm);
}

}  // namespace orvane
