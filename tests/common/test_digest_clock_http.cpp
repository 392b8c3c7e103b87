/*
 * Checks SHA-256 digests, UTC time text, URL quoting and the HTTP client against fixed expected
 * values. The client is driven over real loopback sockets: a OneShot is already listening when its
 * constructor returns, so a request may go to its port at once. Its thread serves a single
 * connection and then closes it, and its destructor waits for that thread, so a test that builds
 * one must connect to it or it hangs at the end of the scope.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "clock.hpp"
#include "digest.hpp"
#include "files.hpp"
#include "http.hpp"

using namespace orvane;

TEST(Digest, Sha256) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ScratchDir scratch("orvane-sha-");
    const std::string& d = scratch.path();
    // 200000 bytes make three full reads of 65536 and a last one of 3392, so both whole and
    // partial blocks reach the hash.
    std::string big(200000, 'x');  // spans several 64 KiB reads
    atomic_write(d + "/f", big);
    EXPECT_EQ(sha256_file_hex(d + "/f").value(), sha256_hex(big));
    EXPECT_FALSE(sha256_file_hex(d + "/missing").has_value());
}

TEST(Clock, UtcTextRoundTrip) {
    EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_text(1700000000), "2023-11-14T22:13:20Z");
    EXPECT_EQ(parse_utc_text("2023-11-14T22:13:20Z").value(), 1700000000);
    // Fields need no leading zeros, but the T, the Z and the end of the text are required, as the
    // two refusals below show.
    EXPECT_EQ(parse_utc_text("2023-1-4T2:3:0Z").value(), parse_utc_text("2023-01-04T02:03:00Z").value());
    EXPECT_FALSE(parse_utc_text("2023-11-14 22:13:20").has_value());
    EXPECT_FALSE(parse_utc_text("2023-11-14T22:13:20Zjunk").has_value());
    double a = monotonic_seconds();
    EXPECT_GE(monotonic_seconds(), a);
}

TEST(Http, UrlQuote) {
    // The second argument lists characters to leave alone: with none the slash is escaped, while
    // the default keeps it. Escaping goes byte by byte, so the two UTF-8 bytes of one letter give
    // %C3%A9.
    EXPECT_EQ(url_quote("a/b,\xc3\xa9", ""), "a%2Fb%2C%C3%A9");
    EXPECT_EQ(url_quote("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(url_quote("a/b"), "a/b");
}

namespace {
// A one-shot loopback server: answers one request with `reply`, records what
// it got. With a delay it answers that much later, or as soon as the client
// has hung up (then into a closed connection).
struct OneShot {
    int fd = -1;
    int port = 0;
    std::string got;
    std::thread th;
    explicit OneShot(std::string reply, int delay_ms = 0) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the kernel picks a free one and getsockname reads it
        // back.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(fd, 1);
        // Started last, once fd is listening. The reply is copied because the constructor's
        // parameter is gone while the thread still runs.
        th = std::thread([this, reply, delay_ms] {
            int c = accept(fd, nullptr, nullptr);
            char buf[4096];
            ssize_t n = read(c, buf, sizeof buf);
            if (n > 0) got.assign(buf, static_cast<size_t>(n));
            if (delay_ms) {
                // Ends early on the client's hangup, so the join in the destructor need not sit
                // out the whole delay.
                pollfd hangup{c, POLLRDHUP, 0};
                poll(&hangup, 1, delay_ms);
            }
            // MSG_NOSIGNAL: a client that stops reading must not end the test run.
            ssize_t w = send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)w;
            close(c);
        });
    }
    ~OneShot() {
        // Joined first because the thread uses fd in accept.
        th.join();
        close(fd);
    }
};
}  // namespace

TEST(Http, PostSendsHeadersAndBody) {
    OneShot s("HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    HttpRequest rq;
    rq.method = "POST";
    rq.url = "http://127.0.0.1:" + std::to_string(s.port) + "/rest/v1/t?tags=cs.{a:b}";
    rq.headers = {{"apikey", "k"}, {"Content-Type", "application/json"}};
    rq.body = "{\"x\": 1}";
    auto r = http_request(rq);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "ok");
    // The braces and colon reach the server as written: the client does not quote the URL again.
    EXPECT_NE(s.got.find("POST /rest/v1/t?tags=cs.{a:b} HTTP/1.1"), std::string::npos);
    EXPECT_NE(s.got.find("apikey: k"), std::string::npos);
}

TEST(Http, ReadStallEndsAtTheLimit) {
    // The server would answer a minute later: the request ends at its own
    // limit instead, long before, with an error that says so.
    OneShot s("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 60000);
    HttpRequest rq;
    rq.url = "http://127.0.0.1:" + std::to_string(s.port) + "/";
    rq.read_timeout_sec = 1;
    auto r = http_request(rq);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "");
    EXPECT_NE(r.error.find("too slow"), std::string::npos) << r.error;
}

TEST(Http, BodyPastTheLimitIsAnErrorNamingIt) {
    const std::string big(5000, 'x');
    // Declared by its length, and only found while reading (no length given).
    for (const std::string& head : {std::string("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"),
                                    std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")}) {
        OneShot s(head + big);
        HttpRequest rq;
        rq.url = "http://127.0.0.1:" + std::to_string(s.port) + "/";
        rq.max_body_bytes = 1000;
        auto r = http_request(rq);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.body_limited);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.error, "response body passed the limit of 1000 bytes");
    }
    // The limit itself is allowed: exactly 1000 bytes pass.
    OneShot s("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'y'));
    HttpRequest rq;
    rq.url = "http://127.0.0.1:" + std::to_string(s.port) + "/";
    rq.max_body_bytes = 1000;
    auto r = http_request(rq);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body.size(), 1000u);
}

TEST(Http, RefusedConnectionIsAnError) {
    HttpRequest rq;
    rq.url = "http://127.0.0.1:1/";
    auto r = http_request(rq);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}
