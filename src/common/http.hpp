// A small HTTP client on libcurl. TLS certificates and host names are always
// verified; there is no switch to turn that off.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// 64 MiB: far past any reply of the knowledge table (50 rows of text).
inline constexpr size_t kDefaultBodyLimit = size_t{64} << 20;

struct HttpResponse {
    bool ok = false;        // a response was received (any status)
    long status = 0;
    std::string body;
    std::string error;      // transport error text when !ok
    bool body_limited = false;  // the body passed max_body_bytes (!ok, body empty)
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double connect_timeout_sec = 5;
    double read_timeout_sec = 5;   // longest silence while receiving
    double total_timeout_sec = 0;  // 0: none beyond the two above
    // A longer response body ends the transfer as an error naming the limit.
    size_t max_body_bytes = kDefaultBodyLimit;
};

HttpResponse http_request(const HttpRequest& req);

// Percent-encode as urllib.parse.quote(s, safe=`safe`): A-Z a-z 0-9 "_.-~"
// and the characters of `safe` stay, everything else becomes %XX (upper hex).
std::string url_quote(std::string_view s, std::string_view safe = "/");

}  // namespace orvane
