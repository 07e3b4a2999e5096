// The coefficients of many univariate rational functions of known degrees
// along lines, over one word-size prime.
//
// Along a line x = s + t v, a function of total degrees (dn, dd) is
//     f = (a_0 + a_1 t + ... + a_dn t^dn) / (1 + b_1 t + ... + b_dd t^dd),
// normalised by its value's denominator at t = 0 (the shift s). With the
// degrees known, dn + dd + 1 values at distinct t fix it: one univariate
// rational function per function and line, found in O((dn + dd)^2) as the
// interpolating polynomial p of the values and the extended Euclidean
// algorithm on (prod (t - t_i), p) (a = b p modulo the product).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

// values: (lines * count, components) residues, line-major, `count` values
// per line at ts[0 .. count); dn[c] < 0 is a function that vanishes.
// Fills out (lines, components, slots) with a_0 .. a_dn, b_1 .. b_dd (residues,
// zero-padded to `slots` >= max(dn + dd + 1)) and status (lines, components):
// needed (if given): per component, the rows it is read at; line l is row
// first_row + l, and a component is left at zeros (status 0) on the rows
// from needed[c] on.
// 0 solved, 1 singular at this line (an unlucky point: no fit of these degrees
// with b(0) != 0, or both degrees drop). Runs on `threads` threads.
void fit_lines(std::uint64_t prime, const std::vector<std::uint64_t>& ts, const std::uint64_t* values,
               std::size_t lines, std::size_t count, std::size_t components, const std::vector<int>& dn,
               const std::vector<int>& dd, std::size_t slots, std::uint64_t* out, std::uint8_t* status,
               unsigned threads, const std::vector<std::size_t>* needed = nullptr, std::size_t first_row = 0);

}  // namespace tarnwick
