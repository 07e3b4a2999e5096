// Univariate rational interpolation over a word-size prime field by Thiele's
// continued fraction, with early termination.
//
// The continued fraction over added nodes t_0, t_1, ... is
//     a_0 + (t - t_0) / (a_1 + (t - t_1) / (a_2 + ...)),
// evaluated through its convergents P_k / Q_k:
//     P_k = a_k P_{k-1} + (t - t_{k-1}) P_{k-2},   P_{-1} = 1, P_0 = a_0,
//     Q_k = a_k Q_{k-1} + (t - t_{k-1}) Q_{k-2},   Q_{-1} = 0, Q_0 = 1.
// A new point (t, g) is first compared with the current convergent: if
// P(t) = g Q(t) it is a confirmation and is not added; otherwise the next
// coefficient is chosen so that the new convergent passes through it, which
// needs one inversion per added point and no inverse-difference table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

// n(t) / d(t), coefficients in Montgomery form, ascending powers, d[0] = 1
// and no trailing zero coefficients (a zero numerator is {} ).
struct UnivariateRational {
    std::vector<std::uint64_t> num, den;
};

enum class ThieleStatus : std::uint8_t {
    done = 0,        // `check` consecutive points confirmed the interpolant
    more = 1,        // the points ran out first
    degenerate = 2,  // the interpolant has d(0) = 0: it cannot be normalised
};

// Interpolates g from points (ts[i], values[i * stride]), i < count, all in
// Montgomery form, the ts pairwise distinct. Stops after `check` (>= 1)
// consecutive confirmations; `used` is then the number of points read.
// On `done`, `out` holds the interpolant normalised to d(0) = 1.
ThieleStatus thiele_interpolate(const WordField& F, const std::uint64_t* ts, const std::uint64_t* values,
                                std::size_t stride, std::size_t count, int check, UnivariateRational& out,
                                std::size_t& used);

}  // namespace tarnwick
