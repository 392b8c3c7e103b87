/*
 * Checks that results are taken from a yosys log only where the right pass printed them. A design
 * can print look-alike lines while it is read, so position in the log matters as well as wording.
 */
#include <gtest/gtest.h>

#include "yosys_log.hpp"

using namespace orvane;

TEST(YosysLog, FinalCellCountIsTheLastFigureOfTheLastStatistics) {
    const char* log =
        "Number of cells:   1\n"  // printed by the design while it was read
        "4.25. Printing statistics.\n"
        "=== sub ===\n   Number of cells:   14\n"
        "5. Printing statistics.\n"
        "=== sub ===\n   Number of cells:   14\n"
        "=== top ===\n   Number of cells:    2\n"
        "=== design hierarchy ===\n   Number of cells:   28\n"
        "End of script.\n";
    // Of the figures after the last statistics heading, 14, 2 and 28, the final one counts.
    EXPECT_EQ(final_cell_count(log), "28");
    EXPECT_EQ(final_cell_count("Number of cells: 3\n"), std::nullopt);
    // A heading with no figure after it gives no count, not zero.
    EXPECT_EQ(final_cell_count("2. Printing statistics.\n=== m ===\n"), std::nullopt);
}

TEST(YosysLog, SatProofNeedsTheProofLineAfterTheSatPassAndExitZero) {
    const std::string ok =
        "9. Executing SAT pass (solving SAT problems in the circuit).\n"
        "Final proof equation: \\trigger = 1'0\n"
        "SAT proof finished - no model found: SUCCESS!\n"
        "End of script.\n";
    EXPECT_TRUE(sat_proof_succeeded(ok, 0));
    EXPECT_FALSE(sat_proof_succeeded(ok, 1));
    // The same line printed by the design while it is read, then a failed proof.
    const std::string forged =
        "SAT proof finished - no model found: SUCCESS!\n"
        "Executing AST frontend in derive mode using pre-parsed AST for module `\\SUCCESS_blk'.\n"
        "9. Executing SAT pass (solving SAT problems in the circuit).\n"
        "ERROR: Called with -verify and proof did fail!\n";
    // The exit code is passed as 0 here, so the refusal rests on the log alone: the success line
    // stands before the SAT pass heading.
    EXPECT_FALSE(sat_proof_succeeded(forged, 0));
    EXPECT_FALSE(sat_proof_succeeded("SAT proof finished - no model found: SUCCESS!\n", 0));
    EXPECT_FALSE(sat_proof_succeeded("9. Executing SAT pass.\nSAT proof finished - no model found: FAIL!\n", 0));
}
