// A small HTTP client on libcurl. TLS certificates and host names are always
// verified; there is no switch to turn that off.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane {

struct HttpResponse {
    bool ok = false;        // a response was received (any status)
    long status = 0;
    std::string body;
    std::string error;      // transport error text when !ok
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double connect_timeout_sec = 5;
    double read_timeout_sec = 5;   // longest silence while receiving
    double total_timeout_sec = 0;  // 0: none beyond the two above
};

HttpResponse http_request(const HttpRequest& req);

// Percent-encode as urllib.parse.quote(s, safe=`safe`): A-Z a-z 0-9 "_.-~"
// and the characters of `safe` stay, everything else becomes %XX (upper hex).
std::string url_quote(std::string_view s, std::string_view safe = "/");

}  // namespace orvane
