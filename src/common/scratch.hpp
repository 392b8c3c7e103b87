// A private working directory for one tool run: made under $TMPDIR (or
// /tmp) and removed with everything in it when the object goes.
#pragma once

#include <string>

namespace orvane {

class ScratchDir {
public:
    // Throws std::system_error when the directory cannot be made.
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace orvane
