// The size of a learned system's straight-line program, part by part: what a
// point costs, for benchmarks and for choosing between ways of evaluating it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "learn/learned_system.hpp"

namespace tarnwick {

// (name, count) pairs: the kept equations by kind (IBP, further relation,
// zero sector) and their terms; the forward program's pivot rows, reductions
// (earlier rows subtracted), their multiply-adds and the stored pattern
// entries; the back substitution's final rows, reductions, multiply-adds and
// entries; the coefficient program's products, linear terms and outputs.
std::vector<std::pair<std::string, std::uint64_t>> trace_sizes(const LearnedSystem& system);

}  // namespace tarnwick
