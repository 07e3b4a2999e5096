// Whether a small integer linear system has a rational solution, exactly:
// the test of the zero-sector criterion, run for every sector of a family.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

enum class Solvable { no = 0, yes = 1, too_large = 2 };

// The system rows[i][0 .. columns-2] . k = rows[i][columns-1] for the
// `rows` x `columns` row-major matrix m. Fraction-free elimination with each
// row divided by the gcd of its entries; too_large when an entry would leave
// 62 bits (the caller then decides with unbounded integers).
Solvable rational_solvable(std::vector<std::int64_t> m, std::size_t rows, std::size_t columns);

}  // namespace tarnwick
