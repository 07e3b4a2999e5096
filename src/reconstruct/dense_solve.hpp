// Small dense linear systems modulo a word-size prime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

// Solves the u x u system M x = b (row-major, M has u + 1 columns with b last)
// by forward elimination and back substitution, in place; false for a zero pivot.
bool solve_dense(const WordField& F, std::vector<std::uint64_t>& M, std::size_t u, std::vector<std::uint64_t>& x);

}  // namespace tarnwick
