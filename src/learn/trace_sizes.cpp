/*
 * Counts the parts of a learned system's straight-line program in one read-only pass over each
 * array: equations and terms by relation kind, forward and back multiply-adds derived from the
 * offset arrays, the forward multiply-adds that land in check columns, and coefficient steps by
 * kind. The results come back as named pairs in a fixed order. It indexes entries such as
 * eq_terms[e + 1] and fw_pattern[q + 1] without bounds checks, so it relies on the offset arrays
 * being consistent, as deserialize's structural checks ensure.
 */
#include "learn/trace_sizes.hpp"

namespace tarnwick {

std::vector<std::pair<std::string, std::uint64_t>> trace_sizes(const LearnedSystem& S) {
    std::uint64_t ibp = 0, further = 0, zero = 0, ibp_terms = 0, further_terms = 0, zero_terms = 0;
    for (std::size_t e = 0; e < S.eq_relation.size(); ++e) {
        const std::uint64_t terms = S.eq_terms[e + 1] - S.eq_terms[e];
        if (S.eq_relation[e] == FURTHER_RELATION) {
            ++further;
            further_terms += terms;
        } else if (S.eq_relation[e] == ZERO_RELATION) {
            ++zero;
            zero_terms += terms;
        } else {
            ++ibp;
            ibp_terms += terms;
        }
    }
    std::uint64_t fw_madds = 0, bk_madds = 0, checked_madds = 0;
    // Reducing by the earlier row q costs one multiply-add for each entry of q after its first.
    // For example, a row with 5 pattern entries costs 4.
    for (std::uint32_t q : S.fw_op_row) fw_madds += S.fw_pattern[q + 1] - S.fw_pattern[q] - 1;
    // multiply-adds into columns that must cancel: they serve only the check
    std::vector<std::uint32_t> stamp(S.columns, 0xFFFFFFFFu);
    for (std::uint32_t k = 0; k < S.fw_eq.size(); ++k) {
        for (std::uint32_t z = S.fw_zero[k]; z < S.fw_zero[k + 1]; ++z) stamp[S.fw_zero_col[z]] = k;
        for (std::uint32_t o = S.fw_ops[k]; o < S.fw_ops[k + 1]; ++o) {
            const std::uint32_t q = S.fw_op_row[o];
            // Counts the entries of q after its first that fall on a check column of the current
            // row k.
            for (std::uint32_t t = S.fw_pattern[q] + 1; t < S.fw_pattern[q + 1]; ++t)
                checked_madds += stamp[S.fw_pattern_col[t]] == k;
        }
    }
    // A back reduction adds the whole pattern of the earlier final row g, with no entry skipped.
    for (std::uint32_t g : S.bk_op_final) bk_madds += S.bk_pattern[g + 1] - S.bk_pattern[g];
    std::uint64_t products = 0, linear_terms = 0;
    const CoefficientProgram& P = S.coefficients;
    for (std::size_t s = 0; s < P.kind.size(); ++s) {
        // Product steps count one each; every other step contributes its number of terms from the
        // step_terms offsets.
        if (P.kind[s] == CoefficientProgram::product) ++products;
        else linear_terms += P.step_terms[s + 1] - P.step_terms[s];
    }
    return {{"ibp_equations", ibp},
            {"ibp_terms", ibp_terms},
            {"further_equations", further},
            {"further_terms", further_terms},
            {"zero_equations", zero},
            {"zero_terms", zero_terms},
            {"columns", S.columns},
            {"forward_rows", S.fw_eq.size()},
            {"forward_reductions", S.fw_op_row.size()},
            {"forward_multiply_adds", fw_madds},
            {"forward_entries", S.fw_pattern_col.size()},
            {"forward_checks", S.fw_zero_col.size()},
            {"forward_check_multiply_adds", checked_madds},
            {"final_rows", S.bk_row.size()},
            {"back_reductions", S.bk_op_final.size()},
            {"back_multiply_adds", bk_madds},
            {"final_entries", S.bk_pattern_col.size()},
            {"coefficient_products", products},
            {"coefficient_linear_terms", linear_terms},
            {"coefficient_outputs", P.outputs.size()},
            {"outputs", S.outputs()}};
}

}  // namespace tarnwick
