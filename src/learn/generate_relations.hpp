// The IBP relations of a list of seeds at one point over a word-size field,
// with the provenance that learning records: each equation's seed and
// relation, each term's integral and delta.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "family/exponent_packing.hpp"
#include "family/key_numbers.hpp"
#include "field/large_allocator.hpp"
#include "field/word_field.hpp"
#include "runtime/interrupt.hpp"

namespace tarnwick {

struct RelationTerm {
    std::uint32_t col;    // the integral's provisional number
    std::uint32_t delta;  // which template entry (or further coefficient) gave the coefficient
    std::uint64_t value;  // the coefficient, Montgomery form
};

struct GeneratedRelations {
    KeyNumbers number{0};              // packed exponents -> provisional number
    LargeVector<std::uint64_t> keys;   // provisional number -> packed exponents
    LargeVector<RelationTerm> terms;
    // Equation e has the terms [eq_start[e], eq_start[e + 1]), came from
    // relation eq_relation[e] of seed eq_seed[e].
    LargeVector<std::uint32_t> eq_start{0}, eq_seed, eq_relation;
};

// What the relations of every seed are built from. The relations of a seed
// nu are, for r < R: [r / V == r % V] * d + sum_a nu_a * T[r][a][delta] as
// the coefficient of I(nu + shift[delta]), with sparse[r * n + a] the nonzero
// (delta, T[r][a][delta]) and V the number of momenta.
struct RelationTemplates {
    int relations = 0, momenta = 0;
    std::uint64_t dimension = 0;
    std::vector<std::vector<std::pair<int, std::uint64_t>>> sparse;
    std::vector<std::uint64_t> shift;
};

// The relations of every seed, in seed order and then relation order,
// dropping relations with no term and terms that are zero or whose integral
// has no positive exponent. Provisional numbers are given in order of first
// appearance over ranges of seeds: with more than one thread they differ
// from one thread's, the integrals and equations do not.
// Preconditions: every seed fits `pk`, and so does every seed + shift.
GeneratedRelations generate_relations(const WordField& F, const Packing& pk,
                                      const std::vector<std::vector<std::int32_t>>& seeds,
                                      const RelationTemplates& tpl, std::size_t threads, InterruptPoll& poll);

}  // namespace tarnwick
