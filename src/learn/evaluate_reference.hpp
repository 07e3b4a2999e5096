// The learned reduction replayed the plainest way: one point at a time, each
// pivot row normalised with its own inversion, every product reduced at once.
// Slow, and kept as the reference that the fast evaluator (evaluate_learned)
// must match bit for bit in its values and statuses.
#pragma once

#include <cstdint>

#include "learn/learned_system.hpp"

namespace tarnwick {

// As evaluate_learned, on one thread.
void evaluate_learned_reference(const LearnedSystem& system, std::uint64_t prime, const std::uint64_t* points,
                                std::size_t count, std::uint64_t* out, std::uint8_t* status);

}  // namespace tarnwick
