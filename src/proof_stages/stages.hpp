// Shared declarations of the verification-stages module: one registration
// function per topic file, and the few helpers more than one topic uses.
#pragma once

#include <pybind11/pybind11.h>
#include <sys/types.h>

#include "host.hpp"
#include "imports.hpp"

#include <string>

namespace orvane::stages {

namespace py = pybind11;

// The host's truth value (errors of __bool__ propagate), and `from module
// import name` with the host's ImportError when the name is missing.
using pyx::from_import;
using pyx::truthy;

inline constexpr const char* kModule = "orvane.sec.closed_loop.proof_stages";
inline constexpr const char* kLogger = "orvane.proof_stages";

// A service bound into this module at load, looked up at the time of the call
// (so that a patched module attribute applies).
py::object service(const char* name);

// Filesystem helpers with the host's error types.
void mkdirs(const py::object& path);                       // Path(p).mkdir(parents=True, exist_ok=True)
py::object join_path(const py::object& base, py::handle part);  // pathlib.Path(base) / part
std::string path_text(const py::handle& path);             // os.fspath as UTF-8
bool is_regular_file(const py::handle& path);              // a regular file (symlinks followed)
// Copy content and permission bits (shutil.copy for a file destination),
// replacing the destination whole (a link there is replaced, not followed).
void copy_file(const std::string& src, const std::string& dst);
// Replace the file whole with `text` (UTF-8), with permission bits `mode`.
void write_text(const std::string& path, const std::string& text, mode_t mode = 0644);

// Register map of a design text: name -> width, in the declaration scan's order.
// A range's width is hi - lo + 1, or with `range_magnitude` |hi - lo| + 1 (so
// that an ascending range such as [0:3] counts its 4 bits).
py::dict scan_registers(const std::string& text, bool range_magnitude = false);

void register_engine_select(py::module_& m);
void register_bundle(py::module_& m);
void register_elaboration(py::module_& m);
void register_structural_gate(py::module_& m);
void register_toggle_gate(py::module_& m);
void register_timing_gate(py::module_& m);
void register_flop_gate(py::module_& m);
void register_ebmc_capture(py::module_& m);
void register_cex_analysis(py::module_& m);
void register_comb_support(py::module_& m);
void register_comb_run(py::module_& m);
void register_register_gate(py::module_& m);

}  // namespace orvane::stages
