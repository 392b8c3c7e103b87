/*
 * Runs yosys in a scratch directory and returns the log that tee wrote there. Both checks are
 * non-fatal, so after a failure the caller still goes on, possibly with an empty string.
 */
#include "syntax_trees.hpp"

#include <gtest/gtest.h>

#include "files.hpp"
#include "process.hpp"

namespace orvane::test {

std::string syntax_tree_log(const std::string& text) {
    ScratchDir dir("orvane-syntax-trees-");
    atomic_write(dir.file("gate.v"), text);
    RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_sec = 60;
    RunResult r = run_process({"yosys", "-q", "-p", "tee -q -o ast.txt read_verilog -sv -dump_ast1 gate.v"}, opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::optional<std::string> log = read_file(dir.file("ast.txt"));
    EXPECT_TRUE(log.has_value());
    return log.value_or("");
}

}  // namespace orvane::test
