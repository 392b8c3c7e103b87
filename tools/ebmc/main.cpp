// ebmc: bounded model checking and k-induction of the properties of one top
// module, answered by yosys's `sat` pass. See kHelp (options.cpp) for the
// command line and the exact output format.
#include <csignal>
#include <iostream>

#include "checker.hpp"

using namespace ebmc;

int main(int argc, char** argv) {
    // A yosys that ends early must not end us through its closed pipe.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc <= 1) {
        std::cerr << kUsage;
        return kExitError;
    }
    try {
        bool want_help = false, want_version = false;
        Options opt = parse_args(argc, argv, want_help, want_version);
        if (want_help) {
            std::cout << kHelp;
            return kExitProved;
        }
        if (want_version) {
            std::cout << kVersion << "\n" << yosys_version_line() << "\n";
            return kExitProved;
        }
        std::optional<ResetSpec> reset;
        if (opt.reset_expr) reset = parse_reset(*opt.reset_expr);
        Checker checker(std::move(opt), std::move(reset));
        return checker.run();
    } catch (const Failure& f) {
        std::cerr << "ebmc: error: " << f.message << "\n";
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << "ebmc: error: " << e.what() << "\n";
        return kExitError;
    }
}
