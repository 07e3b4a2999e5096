// Lee's criterion for many sectors under one top sector at once: a sector is
// zero (scaleless) when its U vanishes, or when k . e = 1 has a rational
// solution k over the monomials x^e of its G = U + F. A subsector's U and G
// are the top's at x_a = 0 for the propagators it lacks, so their terms are
// the top's terms free of those x_a: U and G are expanded once, for the top.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

enum class SectorZero : std::uint8_t { no = 0, yes = 1, unknown = 2 };

// sectors: bitmasks (bit a: propagator a), each under the top whose U and G
// terms are u_exponents and g_exponents (terms x n, row-major, exponent rows
// over all n propagators, zero outside the top, rows distinct). unknown when
// the exact test would leave 62-bit integers (the caller decides then).
// Precondition: n <= 64.
std::vector<SectorZero> zero_sectors(std::size_t n, std::span<const std::uint64_t> sectors,
                                     std::span<const std::int64_t> u_exponents,
                                     std::span<const std::int64_t> g_exponents);

}  // namespace tarnwick
