#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "process.hpp"

namespace orvane::audit {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop._theorem_audit";

// Run git in the cache: never in a repository above `ceiling`, in the host's
// allow-listed tool environment plus what git needs to reach the library (no
// token, no repository-locating variable of the host's), never asking for
// credentials (no terminal, no askpass program), in a session of its own
// whose whole group is killed when `timeout_sec` passes.
RunResult run_git(const std::vector<std::string>& args, const std::string& ceiling, double timeout_sec);

// A number setting of this module (a time limit), read at the time of the call.
double module_seconds(const char* name);

// The checkout directory (a pathlib.Path), or None when it cannot be had.
py::object clone_or_cache();

void register_checkout(py::module_& m);
void register_sorry_gate(py::module_& m);

}  // namespace orvane::audit
