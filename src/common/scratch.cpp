/*
 * Creates a uniquely named directory with mkdtemp and ties its removal to the object's destructor.
 */
#include "scratch.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "files.hpp"

namespace orvane {

ScratchDir::ScratchDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp && is_directory(tmp)) ? tmp : "/tmp";
    std::string templ = base + "/" + prefix + "XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy, from
    // which path_ is then read.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::system_error(errno, std::generic_category(), "cannot create a work directory in " + base);
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, as an exception leaving a
    // destructor would end the process.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace orvane
