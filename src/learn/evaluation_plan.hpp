// How the learned evaluator walks a learned system's forward program,
// derived once per system from its recorded steps (the values do not depend
// on it: every order it allows gives every row the same values).
//
// Rows are taken in waves of rows none of which is reduced with another of
// its wave, so that a wave's leads are inverted together. Within windows of
// consecutive rows, the rows are regrouped by their depth inside the window
// (a row after every row of the window that it is reduced with): without
// regrouping, waves are two to six rows long on the suite's problems, with
// it tens, while rows stay close to where learning made them.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

struct LearnedSystem;

struct EvaluationPlan {
    // The forward rows in the order of evaluation, and the waves: rows
    // order[waves[i] .. waves[i + 1]).
    std::vector<std::uint32_t> order, waves;
    // Each forward reduction (as numbered by fw_ops): the column it clears
    // (the used row's leading column) and the used row's entries after the
    // lead, [first, last) of fw_pattern_col, in one record so that the
    // walk reads it with one load instead of a chain of three.
    struct Reduction {
        std::uint32_t column, first, last;
    };
    std::vector<Reduction> reductions;
};

// Rows of a window and of a wave at most.
constexpr std::uint32_t PLAN_WINDOW = 512;
constexpr std::uint32_t PLAN_WAVE = 128;

EvaluationPlan evaluation_plan(const LearnedSystem& system);

}  // namespace tarnwick
