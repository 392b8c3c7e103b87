// Whole-file reads and atomic writes, a per-directory lock for
// read-modify-write, and path containment.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace orvane {

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);
// The same, with the errno of a failure in `err` (0 on success).
std::optional<std::string> read_file(const std::string& path, int& err);

// Write `data` to `path` atomically: a temporary file in the same directory,
// fsync, rename over the target, fsync of the directory. A link at `path` is
// replaced, never written through. The new file has the permission bits
// `mode`. Throws std::system_error on failure; the old file is then left
// untouched. Without `durable` the two fsyncs are left out: readers still see
// the old file or the whole new one, but a crash of the machine may lose the
// write (for scratch files that are read back at once).
void atomic_write(const std::string& path, const std::string& data, bool durable = true, mode_t mode = 0644);

// Rename a damaged file aside ("<path>.corrupt-<utc>[-n]") so that nothing
// stored is overwritten. Returns the new name, or empty when nothing was moved.
std::string set_aside(const std::string& path);

// An exclusive advisory lock on "<dir>/.lock" (flock), held for the object's
// lifetime; excludes other threads and other processes alike.
class DirLock {
public:
    explicit DirLock(const std::string& dir);
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int fd_ = -1;
};

// Lexical normalisation of an absolute or relative path ("." and ".."
// folded, duplicate slashes removed); relative paths stay relative.
std::string normalize_path(const std::string& path);

// Make `path` absolute against the working directory and normalise it.
std::string absolute_path(const std::string& path);

// True when `child` lies inside `root` (or is `root`), compared after
// absolute normalisation and with symbolic links of existing prefixes resolved.
bool path_within(const std::string& child, const std::string& root);
// The same test on two paths already resolved (absolute, normalised): by
// whole components, so "/ab" is not inside "/a".
bool lies_within(const std::string& resolved_child, const std::string& resolved_root);

// Join a relative part onto root; nullopt when the part is absolute or the
// result would leave root.
std::optional<std::string> safe_join(const std::string& root, const std::string& rel);

// realpath of the longest existing prefix, with the rest appended.
std::string resolve_path(const std::string& path);

// The system's temporary directory: $TMPDIR when it names a directory, else /tmp.
std::string temp_root();

// A new private directory "<parent>/<prefix>XXXXXX" (parent: temp_root()),
// removed with everything in it when the object goes; links inside are
// removed, never followed. Throws std::system_error when it cannot be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "orvane-", const std::string& parent = temp_root());
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A temporary file, created exclusively (never an existing one) as
// "<dir>/<prefix>XXXXXX<suffix>" and removed when the object goes out of
// scope unless keep() was called, so that no failure leaves it behind.
// Either constructed empty in place, or made by create() holding `data`
// (path() then names the file once it exists, even if writing it failed).
// Both throw std::system_error when the file cannot be made or written.
class TempFile {
public:
    TempFile() = default;
    TempFile(const std::string& dir, const std::string& prefix, const std::string& suffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void create(const std::string& dir, const std::string& prefix, const std::string& suffix, const std::string& data);
    const std::string& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

bool make_dirs(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

}  // namespace orvane
