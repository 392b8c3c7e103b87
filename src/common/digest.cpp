/*
 * Computes SHA-256 digests as lowercase hex, for a string in memory or for a file read in 64 KiB
 * pieces, so that a file's size does not affect memory use.
 */
#include "digest.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace orvane {

namespace {

struct Ctx {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    Ctx() { EVP_DigestInit_ex(c, EVP_sha256(), nullptr); }
    ~Ctx() { EVP_MD_CTX_free(c); }
    void update(const void* p, size_t n) { EVP_DigestUpdate(c, p, n); }
    // Ends the digest, so it is called once, after the last update. Each byte gives two digits,
    // high half first: 0xA3 becomes "a3".
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(c, md, &len);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < len; ++i) {
            out.push_back(digits[md[i] >> 4]);
            out.push_back(digits[md[i] & 15]);
        }
        return out;
    }
};

}  // namespace

std::string sha256_hex(const std::string& data) {
    Ctx ctx;
    ctx.update(data.data(), data.size());
    return ctx.hex();
}

std::optional<std::string> sha256_file_hex(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Ctx ctx;
    auto buf = std::make_unique<char[]>(65536);
    for (;;) {
        ssize_t r = ::read(fd, buf.get(), 65536);
        if (r < 0) {
            // A signal interrupted the read before any data came, so it is tried again; other
            // errors discard the partial digest.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        ctx.update(buf.get(), static_cast<size_t>(r));
    }
    ::close(fd);
    return ctx.hex();
}

}  // namespace orvane
