// Measurement conditions (which Yosys, which recipe, which cells), the
// version probe, file digests and the containment test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "args.hpp"
#include "digest.hpp"
#include "files.hpp"
#include "host.hpp"
#include "measurement.hpp"
#include "process.hpp"

namespace orvane::measurement {

using namespace orvane::pyx;

namespace {

// Keeps the last path component alone, so "lib/fast.lib" gives "fast.lib" and the directory stays
// out of the label.
py::object path_name(py::handle liberty) { return host_attr("pathlib", "Path")(liberty).attr("name"); }

// None and an empty string both count as no liberty file. A file fast.lib gives "yosys + abc
// (liberty: fast.lib)".
py::str source_label(py::handle liberty) {
    if (truthy(liberty))
        return py::str("yosys + abc (liberty: " + std::string(py::str(path_name(liberty))) + ")");
    return py::str("yosys (generic cells)");
}

// A failed probe gives empty text instead of an error, so the measurement conditions can still be
// built where yosys is absent or does not answer in time.
py::str yosys_version() {
    std::string yosys = which("yosys", current_env());
    if (yosys.empty()) return py::str("");
    try {
        RunOptions opt;
        opt.env = design_tool_env_from(own("safe_env_for_yosys")());
        opt.timeout_sec = to_double(own("_VERSION_TIMEOUT_SEC"), "_VERSION_TIMEOUT_SEC");
        // With no input to read, the child cannot sit waiting on the host's terminal.
        opt.stdin_devnull = true;
        RunResult r = run_nogil({yosys, "-V"}, opt);
        if (r.spawn_errno || r.timed_out || r.out.empty()) return py::str("");
        py::str out = decode_text(r.out);
        // Stripping first keeps a leading blank line from becoming the version. Output of nothing
        // but whitespace leaves an empty list, which the next line handles.
        py::list lines = out.attr("strip")().attr("splitlines")();
        if (py::len(lines) == 0) return py::str("");
        return py::str(lines[0]);
    } catch (py::error_already_set& e) {
        // Python errors that is_exception does not accept go on to the caller instead of turning
        // into empty text.
        if (!is_exception(e)) throw;
    } catch (const std::exception&) {
    }
    return py::str("");
}

// Both branches fill the same six keys, with None for the liberty fields in the generic case. The
// helpers are called through the module's attributes, so a replacement set there is used.
py::dict conditions(py::handle liberty, bool sequential) {
    // Lands in the middle of the recipe: sequential with a liberty file gives "yosys synth
    // -flatten + opt_clean + abc -liberty (tech-mapped cells)".
    const std::string seq = sequential ? " + opt_clean" : "";
    py::dict d;
    if (!truthy(liberty)) {
        d["yosys_version"] = own("_yosys_version")();
        d["synth_recipe"] = "yosys synth -flatten" + seq + " (generic cells)";
        d["cell_mapping"] = "generic";
        d["source_label"] = own("synthesis_source_label")(py::none());
        d["liberty_file"] = py::none();
        d["liberty_sha256"] = py::none();
        return d;
    }
    py::object path = host_attr("pathlib", "Path")(liberty);
    py::object digest = py::none();
    std::optional<std::string> hex;
    {
        // The path becomes a plain string while the GIL is still held, because no Python object
        // may be touched after the release.
        const std::string p = fspath(path);
        py::gil_scoped_release release;
        hex = sha256_file_hex(p);  // streamed, never read whole
    }
    // Keeps the first 16 of the 64 digits. Without a digest the field stays None and the call goes
    // on, unlike sha256_of_file, which raises.
    if (hex) digest = py::str(hex->substr(0, 16));
    d["yosys_version"] = own("_yosys_version")();
    d["synth_recipe"] = "yosys synth -flatten" + seq + " + abc -liberty (tech-mapped cells)";
    d["cell_mapping"] = "liberty";
    d["source_label"] = own("synthesis_source_label")(liberty);
    d["liberty_file"] = path.attr("name");
    d["liberty_sha256"] = digest;
    return d;
}

py::str file_sha256(py::handle path) {
    const std::string p = fspath(path);
    std::optional<std::string> hex;
    // Holds the error number until the GIL is back, since a Python exception cannot be raised
    // without it.
    int err = 0;
    {
        py::gil_scoped_release release;
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err = errno;
        } else {
            struct stat st;
            // Opening a directory read-only succeeds on POSIX, so it takes this test to report
            // EISDIR.
            if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
            ::close(fd);
            if (!err) {
                hex = sha256_file_hex(p);
                // Falls back to EIO so that err is nonzero whenever hex is empty; the dereference
                // at the end depends on that.
                if (!hex) err = errno ? errno : EIO;
            }
        }
    }
    if (err) raise_os_error(err, p);
    return py::str(*hex);
}

bool subpath(py::handle child, py::handle parent) {
    py::object realpath = host_attr("os.path", "realpath");
    py::object path_cls = host_attr("pathlib", "Path");
    // Path(x) first, so a value that is no path is the host's TypeError.
    std::string c = py::str(realpath(path_cls(child)));
    std::string p = py::str(realpath(path_cls(parent)));
    return lies_within(c, p);
}

}  // namespace

void register_conditions(py::module_& m) {
    // The version probe's time limit, read at each call.
    m.attr("_VERSION_TIMEOUT_SEC") = 10;
    static const Signature cond_sig("measurement_conditions",
                                    {arg("liberty_file", py::none()), kwonly("sequential", py::bool_(false))});
    m.def("measurement_conditions", [](py::args a, py::kwargs k) {
        Bound b(cond_sig, a, k);
        return conditions(b["liberty_file"], truthy(b["sequential"]));
    }, "The MeasurementConditions mapping for generic or liberty-mapped cell counts.");

    static const Signature label_sig("synthesis_source_label", {arg("liberty_file", py::none())});
    m.def("synthesis_source_label", [](py::args a, py::kwargs k) {
        Bound b(label_sig, a, k);
        return source_label(b["liberty_file"]);
    }, "Where cell counts come from, in words.");

    // Registered by name because conditions looks the probe up on the module under exactly this
    // name.
    static const Signature version_sig("_yosys_version", {});
    m.def("_yosys_version", [](py::args a, py::kwargs k) {
        Bound b(version_sig, a, k);
        return yosys_version();
    }, "First line of `yosys -V`, or empty text.");

    static const Signature sha_sig("sha256_of_file", {arg("path")});
    m.def("sha256_of_file", [](py::args a, py::kwargs k) {
        Bound b(sha_sig, a, k);
        return file_sha256(b["path"]);
    }, "SHA-256 of a file's bytes, 64 lowercase hexadecimal digits.");

    static const Signature sub_sig("is_subpath", {arg("child"), arg("parent")});
    m.def("is_subpath", [](py::args a, py::kwargs k) {
        Bound b(sub_sig, a, k);
        return subpath(b["child"], b["parent"]);
    }, "True when child, resolved, is parent or lies beneath it.");
}

}  // namespace orvane::measurement
