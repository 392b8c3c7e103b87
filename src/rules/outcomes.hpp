// The outcomes an iteration ends with and what follows from each: whether the
// certificate counts it as a proof and with which verdict label, and what the
// combinational run writes into the learning store for it. The runs, their
// write-back and the certificate payload all read this one table.
#pragma once

#include <string_view>

namespace orvane::outcomes {

enum class Record { Success, Refutation, Nothing };

struct Outcome {
    const char* name;
    bool accepted;                          // a proof, for the certificate's counts
    const char* certificate;                // the certificate's verdict label
    const char* certificate_with_bridges;   // ... when the proof used bridge invariants
    Record comb_record;                     // the combinational run's write-back (a success also
                                            // needs both cell counts, non-zero)
};

inline constexpr Outcome kOutcomes[] = {
    {"accepted", true, "PROVED", "PROVED-with-assume", Record::Success},
    {"accepted_single_engine", true, "PROVED-single-engine", "PROVED-single-engine", Record::Nothing},
    {"refuted", false, "REFUTED", "REFUTED", Record::Refutation},
    {"rejected", false, "REJECTED", "REJECTED", Record::Nothing},
    {"inconclusive", false, "INCONCLUSIVE", "INCONCLUSIVE", Record::Refutation},
    {"errored", false, "ERRORED", "ERRORED", Record::Refutation},
};

// The row of an outcome, or nullptr for a name that is none.
inline const Outcome* find(std::string_view name) {
    for (const Outcome& o : kOutcomes)
        if (name == o.name) return &o;
    return nullptr;
}

}  // namespace orvane::outcomes
