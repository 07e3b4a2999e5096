/*
 * Replays a learned elimination one sample point at a time over a prime field. evaluate_point
 * turns residues into field values and evaluates the kinematic programs and coefficients. It then
 * builds each recorded equation as a dense row, reduces it against earlier normalised pivot rows,
 * and back-substitutes into the final rows. Zero checks along the way decide whether the recorded
 * elimination holds at that point. evaluate_learned_reference checks its input, runs
 * evaluate_point once per point, and writes a status and the negated final values for each point.
 */
#include "learn/evaluate_reference.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tarnwick {

namespace {

// One point; false for a pole (status 1), `ok` false where the recorded
// elimination does not hold (status 2).
bool evaluate_point(const LearnedSystem& S, const WordField& F, const LoopAlgebra& algebra,
                    const std::uint64_t* residues, std::vector<std::uint64_t>& finals, bool& ok) {
    const FamilyShape& sh = S.shape;
    const int n = sh.n, E = sh.externals, V = sh.loops + E, D = sh.deltas();
    std::vector<std::uint64_t> point(S.variables), K(S.kinematics.size()), T;
    for (int v = 0; v < S.variables; ++v) point[v] = F.from_residue(residues[v]);
    for (std::size_t q = 0; q < S.kinematics.size(); ++q)
        if (!evaluate_program(F, S.kinematics[q], point.data(), K[q])) return false;
    std::vector<std::uint64_t> constants, C;
    if (!coefficient_constants(F, S.coefficients, constants)) return false;
    if (!S.coefficients.outputs.empty()) {
        C.resize(S.coefficients.values());
        evaluate_coefficients(F, S.coefficients, constants, K.data(), K.size(), 1, C.data());
    }
    relation_templates(F, sh, algebra, K.data(), K.data() + n, T);

    std::vector<std::uint64_t> row(S.columns, 0), pivots(S.fw_pattern_col.size());
    // ZERO_RELATION terms get one, and FURTHER_RELATION terms read the evaluated coefficient for
    // the term's delta. Other relations weight the relation's templates, starting at offset r*n*D,
    // with the equation seed's exponents nu.
    auto coefficient = [&](std::uint32_t e, std::uint32_t i) -> std::uint64_t {
        const std::uint32_t r = S.eq_relation[e];
        if (r == ZERO_RELATION) return F.one;
        if (r == FURTHER_RELATION) return C[S.coefficients.outputs[S.term_delta[i]]];
        const std::int32_t* nu = &S.seed_exponents[static_cast<std::size_t>(S.eq_seed[e]) * n];
        const std::size_t base = static_cast<std::size_t>(r) * n * D;
        const int d = static_cast<int>(S.term_delta[i]);
        if (d != 0) {
            const int a = delta_owner(n, d);
            return F.mul(F.from_int(nu[a]), T[base + static_cast<std::size_t>(a) * D + d]);
        }
        // The constant part adds K[n + E*E] only when r/V equals r%V; with V = 3 that holds for
        // relations 0, 4 and 8.
        std::uint64_t c = static_cast<int>(r) / V == static_cast<int>(r) % V ? K[n + E * E] : 0;
        for (int a = 0; a < n; ++a) c = F.add(c, F.mul(F.from_int(nu[a]), T[base + static_cast<std::size_t>(a) * D]));
        return c;
    };
    ok = true;
    for (std::size_t k = 0; k < S.fw_eq.size(); ++k) {
        const std::uint32_t e = S.fw_eq[k];
        // row is all zero between equations, since every column written is cleared again before
        // the next equation starts.
        for (std::uint32_t i = S.eq_terms[e]; i < S.eq_terms[e + 1]; ++i) row[S.term_col[i]] = coefficient(e, i);
        // Each op subtracts v times the tail of an earlier normalised pivot row q, where v is this
        // row's entry at q's leading column. That column is set to zero, not computed, because the
        // leading one would cancel it exactly.
        for (std::uint32_t o = S.fw_ops[k]; o < S.fw_ops[k + 1]; ++o) {
            const std::uint32_t q = S.fw_op_row[o];
            const std::uint64_t v = row[S.fw_pattern_col[S.fw_pattern[q]]];
            row[S.fw_pattern_col[S.fw_pattern[q]]] = 0;
            for (std::uint32_t t = S.fw_pattern[q] + 1; t < S.fw_pattern[q + 1]; ++t)
                row[S.fw_pattern_col[t]] = F.sub(row[S.fw_pattern_col[t]], F.mul(v, pivots[t]));
        }
        for (std::uint32_t z = S.fw_zero[k]; z < S.fw_zero[k + 1]; ++z) {
            // Columns the recording found cancelled must be zero here too, or the point is
            // unlucky; they are cleared either way so row stays zero.
            ok = ok && row[S.fw_zero_col[z]] == 0;
            row[S.fw_zero_col[z]] = 0;
        }
        const std::uint64_t lead = row[S.fw_pattern_col[S.fw_pattern[k]]];
        ok = ok && lead != 0;
        const std::uint64_t inverse = F.inv(lead);
        for (std::uint32_t t = S.fw_pattern[k]; t < S.fw_pattern[k + 1]; ++t) {
            // Scaling by the inverse of the lead gives the stored pivot row a leading one, so
            // reductions use only its tail.
            pivots[t] = F.mul(row[S.fw_pattern_col[t]], inverse);
            row[S.fw_pattern_col[t]] = 0;
        }
    }
    finals.assign(S.bk_pattern_col.size(), 0);
    for (std::size_t f = 0; f < S.bk_row.size(); ++f) {
        const std::uint32_t k = S.bk_row[f];
        // Back substitution starts from pivot row k's stored tail, without its leading one.
        for (std::uint32_t t = S.fw_pattern[k] + 1; t < S.fw_pattern[k + 1]; ++t) row[S.fw_pattern_col[t]] = pivots[t];
        for (std::uint32_t o = S.bk_ops[f]; o < S.bk_ops[f + 1]; ++o) {
            const std::uint32_t g = S.bk_op_final[o], at = S.fw_pattern[k] + S.bk_op_pos[o];
            row[S.fw_pattern_col[at]] = 0;
            for (std::uint32_t u = S.bk_pattern[g]; u < S.bk_pattern[g + 1]; ++u)
                row[S.bk_pattern_col[u]] = F.sub(row[S.bk_pattern_col[u]], F.mul(pivots[at], finals[u]));
        }
        for (std::uint32_t z = S.bk_zero[f]; z < S.bk_zero[f + 1]; ++z) {
            ok = ok && row[S.bk_zero_col[z]] == 0;
            row[S.bk_zero_col[z]] = 0;
        }
        for (std::uint32_t u = S.bk_pattern[f]; u < S.bk_pattern[f + 1]; ++u) {
            finals[u] = row[S.bk_pattern_col[u]];
            row[S.bk_pattern_col[u]] = 0;
        }
    }
    return true;
}

}  // namespace

void evaluate_learned_reference(const LearnedSystem& S, std::uint64_t prime, const std::uint64_t* points,
                                std::size_t count, std::uint64_t* out, std::uint8_t* status) {
    const std::size_t width = S.outputs();
    // Outputs start at zero, so points marked as poles or unlucky leave zeros.
    std::fill(out, out + count * width, 0);
    const WordField F(prime);
    LoopAlgebra algebra;
    try {
        algebra = loop_algebra(F, S.shape);
    } catch (const std::invalid_argument&) {
        // A prime for which the loop algebra cannot be built marks every point unlucky, without
        // throwing.
        std::fill(status, status + count, static_cast<std::uint8_t>(point_unlucky));
        return;
    }
    for (std::size_t i = 0; i < count * static_cast<std::size_t>(S.variables); ++i)
        if (points[i] >= prime) throw std::invalid_argument("point values must be residues in [0, prime)");
    std::vector<std::uint64_t> finals;
    for (std::size_t p = 0; p < count; ++p) {
        bool ok = false;
        if (!evaluate_point(S, F, algebra, points + p * S.variables, finals, ok)) {
            status[p] = point_pole;
            continue;
        }
        if (!ok) {
            status[p] = point_unlucky;
            continue;
        }
        status[p] = point_ok;
        for (std::size_t j = 0; j < width; ++j)
            out[p * width + j] = S.pair_entry[j] < 0 ? 1 : F.residue(F.neg(finals[static_cast<std::size_t>(S.pair_entry[j])]));
    }
}

}  // namespace tarnwick
