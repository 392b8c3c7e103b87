// SHA-256 (OpenSSL), streamed in 64 KiB reads.
#pragma once

#include <optional>
#include <string>

namespace orvane {

std::string sha256_hex(const std::string& data);
// Hex digest of a file's bytes; nullopt when it cannot be opened or read.
std::optional<std::string> sha256_file_hex(const std::string& path);

}  // namespace orvane
