// Integral families at a numeric phase-space point, and their IBP relations:
// for each seed nu, loop momentum l_i and vector v among the loop and external
// momenta, d/dl_i . (v / prod D^nu) = 0, with every scalar product of v and a
// propagator momentum rewritten through the propagators.
//
// A family has L loop momenta l_1..l_L and E independent external momenta
// p_1..p_E; write k = (l_1, ..., l_L, p_1, ..., p_E). It has N = L(L+1)/2 + L*E
// propagators D_a = q_a^2 - m_a^2 with q_a = sum_j c_aj k_j (integer c_aj).
// An integral is I(nu) = int prod_i d^d l_i / prod_a D_a^nu_a over integer
// exponents nu (nu_a <= 0: a numerator).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "field/field_int.hpp"
#include "runtime/interrupt.hpp"

namespace tarnwick {

struct Family {
    int loops = 0;
    int externals = 0;
    std::vector<std::vector<std::int32_t>> momenta;  // N rows of L + E coefficients
    std::vector<FieldInt> masses_squared;            // N values m_a^2
    std::vector<FieldInt> external_products;         // E*E values p_i.p_j, row-major, symmetric
    FieldInt dimension{0};                           // d
};

// The family with every loop scalar product expressed through the propagators:
// k_i.k_j = sum_b inverse[(i,j)][b] (D_b - offset_b) for each pair with at
// least one loop momentum.
struct FamilyAlgebra {
    Family family;
    int n = 0;                                  // number of propagators
    std::vector<std::vector<int>> pair_slot;    // (i, j) -> slot of the loop scalar product, or -1
    std::vector<std::vector<FieldInt>> inverse;  // slot -> coefficient of each D_b
    std::vector<FieldInt> offset;               // D_b = (loop products) + offset_b
};

// Throws std::invalid_argument with a message naming the fault when the
// family's shape is inconsistent or its propagators do not span every scalar
// product that involves a loop momentum.
FamilyAlgebra prepare_family(const Family& family);

// Seeds: for every sector (set of positive exponents) inside `top` (a 0/1 mask
// over the propagators; empty sector excluded), every exponent tuple with
// positive exponents on the sector's propagators summing to at most
// |sector| + dots, and non-positive exponents elsewhere summing to at least
// -numerators.
std::vector<std::vector<std::int32_t>> seed_integrals(const std::vector<int>& top, int dots, int numerators);

// A system of equations over integral indices: integrals[i] is the exponent
// tuple of index i, ordered so that more complex integrals come first (more
// positive exponents, then a larger sum of them, then a larger sum of numerator
// powers, then the sector using later propagators (by its bitmask, larger
// first), then by the exponents, larger first). Integrals without a positive
// exponent vanish and are left out; so are terms that cancel.
struct IbpSystem {
    std::vector<std::vector<std::int32_t>> integrals;
    std::vector<std::vector<std::pair<std::int32_t, FieldInt>>> equations;  // sorted by index
};

// Throws std::invalid_argument for a seed of the wrong length or with
// exponents too large for the packed form (|nu_a| below about 2^(64/N - 1)).
// With `progress` set, writes "Generating IBP relations of N seeds...\n" and
// "\rSeeds processed: i / N    " lines (throttled, then "\n"). Polls
// `interrupt` about every 100 ms and throws Interrupted when it asks to stop.
IbpSystem generate_ibp_system(const FamilyAlgebra& algebra, const std::vector<std::vector<std::int32_t>>& seeds,
                              bool progress = false, const Interrupt& interrupt = {});

}  // namespace tarnwick
