// Clocks and UTC time text.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace orvane {

double monotonic_seconds();
double wall_seconds();

// "%Y-%m-%dT%H:%M:%SZ" of the given (default: current) UTC time.
std::string utc_text(std::optional<std::time_t> t = std::nullopt);

// Parse "%Y-%m-%dT%H:%M:%SZ" as strptime would (leading zeros optional);
// nullopt when the text does not fit.
std::optional<std::time_t> parse_utc_text(const std::string& text);

}  // namespace orvane
