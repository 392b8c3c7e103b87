/*
 * Performs one blocking HTTP transfer per call on a fresh libcurl handle and reports the outcome
 * in the returned struct instead of throwing for transport errors. Response bytes flow from
 * libcurl through a write callback into the result's body, with a flag shared on the stack to tell
 * an overrun from other failures. Percent-encoding is a separate helper that the request path does
 * not call, so URLs go out as given.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace orvane {

namespace {

void global_init() {
    // Guards the process-wide setup when several threads make their first request at once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
    std::string* body;
    size_t limit;
    bool over = false;
};

// Called from libcurl's C frames: nothing may be thrown through them. A
// short count ends the transfer (CURLE_WRITE_ERROR).
size_t on_body(char* p, size_t size, size_t n, void* user) noexcept {
    auto* sink = static_cast<BodySink*>(user);
    const size_t len = size * n;
    // Subtracting the clamped size keeps the unsigned arithmetic from wrapping. With a limit of 10
    // and 8 bytes held, 2 more fit exactly, while 3 end the transfer.
    if (len > sink->limit - std::min(sink->limit, sink->body->size())) {
        sink->over = true;
        return 0;
    }
    try {
        sink->body->append(p, len);
    } catch (...) {
        sink->over = true;  // no memory for it: as good as past the limit
        return 0;
    }
    return len;
}

std::string body_limit_text(size_t limit) {
    return "response body passed the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

HttpResponse http_request(const HttpRequest& req) {
    global_init();
    HttpResponse res;
    CURL* c = curl_easy_init();
    if (!c) {
        res.error = "curl_easy_init failed";
        return res;
    }
    curl_slist* hdrs = nullptr;
    for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    // A header name with no value removes libcurl's own Expect header, so larger uploads do not
    // wait for a 100 Continue.
    hdrs = curl_slist_append(hdrs, "Expect:");
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary response with its 3xx status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout_sec * 1000));
    if (req.total_timeout_sec > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout_sec * 1000));
    // A read that stalls for the read limit ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Zero would switch the stall check off, so anything under a second becomes 1; 2.7 is cut to
    // 2.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.read_timeout_sec < 1 ? 1 : req.read_timeout_sec));
    BodySink sink{&res.body, req.max_body_bytes};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // A declared length past the limit ends the transfer before any body.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (req.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the request body must stay unchanged
        // until the transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body.size()));
    } else if (req.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (!req.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body.size()));
        }
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        res.ok = true;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    } else if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
        res.body_limited = true;
        res.body.clear();
        res.body.shrink_to_fit();
        res.error = body_limit_text(req.max_body_bytes);
    } else {
        // The buffer starts zeroed, so an empty one means libcurl left no detail and the generic
        // text serves.
        res.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);
    return res;
}

std::string url_quote(std::string_view s, std::string_view safe) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        // Bytes from 128 up are encoded even if listed in `safe`: UTF-8 é becomes %C3%A9.
        bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '.' || ch == '-' || ch == '~' || (ch < 128 && safe.find(static_cast<char>(ch)) != std::string_view::npos);
        if (keep) {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 15]);
        }
    }
    return out;
}

}  // namespace orvane
