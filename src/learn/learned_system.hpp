// The reduction of a family's target integrals, learned once at a random
// point over a word-size prime and then replayed as a straight-line program at
// any point and prime.
//
// Learning generates the IBP relations of the seeds, eliminates them
// simplest first (the order of reduce_ibps) while recording every step,
// selects the equations the targets need (mark and sweep; eliminations that
// take simpler seeds first often need fewer, which are then eliminated again
// simplest first), finds the master integrals, and keeps only what the
// targets need: the equations whose pivot rows the targets' reduction
// reaches, directly or through back substitution; redundant equations are
// dropped. After
// learning, only the coefficient values change with the point: each kept
// term's coefficient is sum_a nu_a T[r][a][delta] (+ d) from the relation
// templates (kinematics.hpp), and the elimination replays the recorded steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "learn/coefficient_program.hpp"
#include "learn/evaluation_arrays.hpp"
#include "learn/kinematics.hpp"
#include "runtime/interrupt.hpp"

namespace tarnwick {

struct LearnInput {
    FamilyShape shape;
    int variables = 0;
    // N squared masses, then E * E external products (row-major), then d.
    std::vector<KinematicProgram> kinematics;
    std::vector<std::vector<std::int32_t>> seeds;
    std::vector<std::vector<std::int32_t>> targets;
    std::uint64_t prime = 0;
    std::vector<std::uint64_t> point;  // residues, one per variable
    // Further relations beside the IBP ones (symmetries between sectors):
    // relation i is sum_t c_t I(e_t) = 0 over its terms t in
    // [relation_starts[i], relation_starts[i + 1]); term t has the exponents
    // relation_exponents[t * N .. t * N + N) and the coefficient
    // relation_coefficients[t] of `coefficients` (whose inputs are the
    // N + E * E + 1 kinematic quantities).
    std::vector<std::int32_t> relation_exponents;
    std::vector<std::uint32_t> relation_coefficients;
    std::vector<std::uint32_t> relation_starts{0};
    CoefficientProgram coefficients;
    // Sectors (bit a set: propagator a has a positive exponent) whose
    // integrals are zero: each integral of one gets the relation I = 0.
    std::vector<std::uint32_t> zero_sectors;
    // Integrals ordered after every other with as many positive exponents
    // (the simplest of their sectors, so that they are chosen as masters
    // before any other there), in this order, the first the most complex of
    // them; those the system does not hold are ignored.
    std::vector<std::vector<std::int32_t>> preferred;
    // Threads for the parts of learning that run in parallel (0: one per core).
    int threads = 0;
    // Keep only the equations that further eliminations, simpler seeds
    // first, used for the targets, where that gives a shorter program (see
    // learn_reduction); false: those that the recorded elimination of the
    // whole system uses. The reduction is the same either way.
    bool select_equations = true;
};

// eq_relation of an equation from LearnInput's further relations (its terms'
// deltas are coefficient numbers of the system's coefficient program) and of
// an equation I = 0 of a zero sector.
constexpr std::uint32_t FURTHER_RELATION = 0xFFFFFFFFu;
constexpr std::uint32_t ZERO_RELATION = 0xFFFFFFFEu;

// Offsets into flat arrays: item i spans [start[i], start[i + 1]).
using Starts = std::vector<std::uint32_t>;

struct LearnedSystem {
    FamilyShape shape;
    int variables = 0;
    std::vector<KinematicProgram> kinematics;
    // The coefficients of the kept further relations (only those).
    CoefficientProgram coefficients;

    // Kept seeds (their exponents, n each) and kept equations: seed (0 and
    // unused for a further relation or I = 0: a system may keep no seed),
    // relation, terms (compact column, delta), ascending column.
    std::vector<std::int32_t> seed_exponents;
    std::vector<std::uint32_t> eq_seed, eq_relation;
    Starts eq_terms;
    std::vector<std::uint32_t> term_col;
    std::vector<std::uint32_t> term_delta;
    std::uint32_t columns = 0;

    // Forward program, one entry per kept pivot row in creation order: its
    // equation, the earlier pivot rows it is reduced with (in order), the
    // columns that must cancel, and its pattern (leading column first; the
    // row is normalised to leading coefficient 1).
    std::vector<std::uint32_t> fw_eq;
    Starts fw_ops, fw_zero, fw_pattern;
    std::vector<std::uint32_t> fw_op_row, fw_zero_col, fw_pattern_col;

    // Back substitution, one entry per kept final row in the order of
    // evaluation: its pivot row, the final rows subtracted with the position
    // of their pivot column in the pivot row's pattern, the columns that must
    // cancel, and its pattern (the masters it holds; the lead is implied).
    std::vector<std::uint32_t> bk_row;
    Starts bk_ops, bk_zero, bk_pattern;
    std::vector<std::uint32_t> bk_op_final, bk_op_pos, bk_zero_col, bk_pattern_col;

    // Output: masters in column order (more complex first), and per target
    // its final row or, for a target that is a master, -1 and its position.
    std::vector<std::vector<std::int32_t>> masters;
    std::vector<std::uint32_t> master_col;
    std::vector<std::vector<std::int32_t>> targets;
    std::vector<std::int32_t> target_final;
    std::vector<std::int32_t> target_master;

    // What learning saw.
    std::uint64_t generated_equations = 0;
    std::uint64_t generated_integrals = 0;
    std::uint64_t independent_equations = 0;
    std::uint64_t multiplications = 0;  // field multiplications per point, coefficients included

    // The outputs: the (target, master) pairs whose coefficient can be
    // nonzero, target-major, masters ascending. They are the masters each
    // target's final row holds after the recorded elimination (a coefficient
    // that vanishes there must vanish at every point, or the point is
    // flagged), and a target that is a master itself on that master alone.
    // pair_entry[p]: the pair's place among the final rows' pattern entries
    // (bk_pattern_col), or -1 for a target that is a master (coefficient 1).
    // Derived from the fields above by index_output_pairs, not serialized.
    std::vector<std::uint32_t> pair_target, pair_master;
    std::vector<std::int64_t> pair_entry;
    std::size_t outputs() const { return pair_target.size(); }

    // Scratch of evaluations, reused between calls (not part of the system:
    // copies share it, serialization leaves it out).
    std::shared_ptr<EvaluationArrayPool> scratch = std::make_shared<EvaluationArrayPool>();
};

// A target the seeds do not reduce to masters: its exponents and the
// integrals outside the seeds its reduction still holds (empty: not in the
// system at all).
struct UnreducedTarget {
    std::vector<std::int32_t> target;
    std::vector<std::vector<std::int32_t>> outside;
};

struct LearnResult {
    LearnedSystem system;
    std::vector<UnreducedTarget> unreduced;
    bool unlucky_point = false;  // a kinematic denominator vanished at the learning point
    // Wall-clock seconds of learning's stages: generating the relations (with
    // the further ones), ordering columns and equations, the recorded
    // elimination, and selecting what the targets need (back substitution at
    // the learning point, masters, mark and sweep).
    double generation_seconds = 0, ordering_seconds = 0, elimination_seconds = 0, selection_seconds = 0;
};

// Throws std::invalid_argument for inconsistent input, Interrupted when
// `interrupt` asks to stop.
LearnResult learn_reduction(const LearnInput& input, const Interrupt& interrupt = {});

// Fills the pair_* fields from the targets' final rows (after learning and
// after reading a serialized system).
void index_output_pairs(LearnedSystem& system);

// Status of one evaluated point.
enum PointStatus : std::uint8_t { point_ok = 0, point_pole = 1, point_unlucky = 2 };

// Evaluates the learned reduction at `count` points (residues, `variables`
// per point, row-major) modulo `prime` on `threads` threads (0: all cores).
// out: count * outputs() residues, row-major, one per output pair (every
// other target's coefficient on a master is zero); status: one per point. A
// point with status != point_ok has zeros in out. vectors: run eight points
// at once in AVX-512 registers where the processor has them (false: the
// portable loops only; the values are the same).
void evaluate_learned(const LearnedSystem& system, std::uint64_t prime, const std::uint64_t* points,
                      std::size_t count, std::uint64_t* out, std::uint8_t* status, int threads,
                      bool vectors = true);

// A flat, versioned byte form, for pickling and sending to other processes.
std::string serialize(const LearnedSystem& system);
LearnedSystem deserialize(const std::string& bytes);

}  // namespace tarnwick
