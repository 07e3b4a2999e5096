// The symmetry relations I(nu) - I(nu') = 0 of many seeds at once, from
// rewritings worked out once per (change of momenta, numerator powers).
//
// A seed nu of sector s is related by each map j of s (onto its unique
// sector, or onto itself) to its image: the positive exponents move to the
// propagators the map sends them to (e0[image[a]] += nu[a]), and the
// numerator factors, rewritten through the family's propagators, become a
// sum of terms c_k I(e0 + shift_k). That rewriting depends only on the map
// and the seed's numerator powers, so the caller works it out once for each
// and gives it here as a "rewrite": K shifts with their coefficient numbers.
//
// Each relation is the seed (coefficient number `one`) followed by its
// image's terms in the rewrite's order. When an image term equals the seed,
// it folds onto it: the seed's coefficient is then 1 + c_k (the caller
// supplies it afterwards, from `fold_term`), or, when that is zero
// (fold_vanishes[k]), the seed term goes too; a relation left empty (a map
// that fixes the seed) is dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

struct SymmetryRewrites {
    std::span<const std::uint32_t> starts;        // rewrites + 1, into the terms below
    std::span<const std::int32_t> shifts;         // terms x n
    std::span<const std::uint32_t> coefficients;  // per term, its coefficient number
    std::span<const std::uint8_t> fold_vanishes;  // per term, nonzero when 1 + c is zero
};

struct SymmetryRelationTable {
    static constexpr std::uint32_t no_fold = 0xffffffffu;
    std::vector<std::int32_t> exponents;     // terms x n
    std::vector<std::uint32_t> coefficients; // per term
    std::vector<std::uint32_t> starts;       // relations + 1
    // per relation: the rewrite term that folded onto its first term (the
    // seed), whose coefficient number the caller replaces by that of 1 + c;
    // no_fold when none did
    std::vector<std::uint32_t> fold_term;
};

// seeds: R x n exponents. Seeds of one sector and numerator powers form a
// group (seed_group[r], R entries) with the same maps: group_jobs[g] ..
// group_jobs[g + 1] (groups + 1 entries) are group g's maps, in order, as
// indices into job_images (jobs x n: the propagator each propagator a of the
// sector becomes; only entries where the seed is positive are read) and
// job_rewrite (the rewrite of that map and those numerator powers).
// Relations come seed by seed in the order of `seeds`, each seed's in the
// order of its maps.
// Preconditions: every index in range, shifts and seeds small enough that
// e0 + shift fits in 32 bits (exponents of real families are tiny).
SymmetryRelationTable symmetry_relation_table(std::size_t n, std::span<const std::int32_t> seeds,
                                              std::span<const std::uint32_t> seed_group,
                                              std::span<const std::uint32_t> group_jobs,
                                              std::span<const std::int32_t> job_images,
                                              std::span<const std::uint32_t> job_rewrite,
                                              const SymmetryRewrites& rewrites, std::uint32_t one);

}  // namespace tarnwick
