/*
 * Checks, evaluates and prunes the shared straight-line coefficient program.
 * check_coefficient_program tests the start arrays, step kinds, operand order and constant ranges.
 * coefficient_constants reduces every exact rational constant modulo the prime once.
 * evaluate_coefficients then runs all steps over many points in lockstep, reading those reduced
 * constants. keep_coefficients renumbers a program down to what chosen outputs need. The last two
 * index without checks of their own.
 */
#include "learn/coefficient_program.hpp"

#include <stdexcept>
#include <string>

namespace tarnwick {

namespace {

// The size test runs first, so front() and back() are never read from an empty vector. Starts may
// repeat (an empty item) but may not fall.
void rising(const std::vector<std::uint32_t>& starts, std::size_t items, std::size_t total, const char* what) {
    if (starts.size() != items + 1 || starts.front() != 0 || starts.back() != total)
        throw std::invalid_argument(std::string("coefficient program: ") + what + " must rise from 0 to their total");
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        if (starts[i] > starts[i + 1])
            throw std::invalid_argument(std::string("coefficient program: ") + what + " must rise from 0 to their total");
}

// limbs [begin, end) (base 2^32, least significant first) modulo F's prime, Montgomery form.
std::uint64_t limbs_mod(const WordField& F, const std::uint32_t* begin, const std::uint32_t* end) {
    // Horner's rule from the most significant limb: acc = acc * 2^32 + limb. Limbs [5, 1] give 1,
    // then 1 * 2^32 + 5. No limbs give 0.
    const std::uint64_t base = F.from_residue(std::uint64_t{1} << 32);
    std::uint64_t acc = 0;
    for (const std::uint32_t* l = end; l != begin;) {
        --l;
        acc = F.add(F.mul(acc, base), F.from_residue(*l));
    }
    return acc;
}

}  // namespace

void check_coefficient_program(const CoefficientProgram& P) {
    const std::size_t constants = P.negative.size();
    rising(P.numerator_starts, constants, P.numerator_limbs.size(), "numerator starts");
    rising(P.denominator_starts, constants, P.denominator_limbs.size(), "denominator starts");
    for (std::size_t c = 0; c < constants; ++c) {
        bool zero = true;
        // A denominator is zero when every limb is zero, including one with no limbs at all.
        for (std::uint32_t l = P.denominator_starts[c]; l < P.denominator_starts[c + 1]; ++l) zero = zero && P.denominator_limbs[l] == 0;
        if (zero) throw std::invalid_argument("coefficient program: constant " + std::to_string(c) + " has a zero denominator");
    }
    rising(P.step_terms, P.kind.size(), P.operand.size(), "step starts");
    if (P.constant.size() != P.operand.size())
        throw std::invalid_argument("coefficient program: one constant number per term");
    for (std::size_t s = 0; s < P.kind.size(); ++s) {
        const std::size_t value = 1 + P.inputs + s;
        const std::uint32_t first = P.step_terms[s], last = P.step_terms[s + 1];
        if (P.kind[s] == CoefficientProgram::product) {
            if (last - first != 2) throw std::invalid_argument("coefficient program: a product needs two operands");
        } else if (P.kind[s] != CoefficientProgram::linear) {
            throw std::invalid_argument("coefficient program: unknown step kind " + std::to_string(P.kind[s]));
        }
        for (std::uint32_t t = first; t < last; ++t) {
            // Step s defines value 1 + inputs + s, so an operand must be strictly below it: no
            // step reads itself or a later step.
            if (P.operand[t] >= value)
                throw std::invalid_argument("coefficient program: step " + std::to_string(s) +
                                            " reads a value not defined before it");
            // Only linear steps read constants, so a product's constant fields are not
            // range-checked.
            if (P.kind[s] == CoefficientProgram::linear && P.constant[t] >= constants)
                throw std::invalid_argument("coefficient program: step " + std::to_string(s) +
                                            " reads a constant out of range");
        }
    }
    for (std::uint32_t o : P.outputs)
        if (o >= P.values()) throw std::invalid_argument("coefficient program: an output is out of range");
}

bool coefficient_constants(const WordField& F, const CoefficientProgram& P, std::vector<std::uint64_t>& out) {
    // On failure, out is only partly filled: entries from the failing constant onward stay 0.
    out.assign(P.constants(), 0);
    const std::uint32_t* N = P.numerator_limbs.data();
    const std::uint32_t* D = P.denominator_limbs.data();
    for (std::size_t c = 0; c < P.constants(); ++c) {
        const std::uint64_t num = limbs_mod(F, N + P.numerator_starts[c], N + P.numerator_starts[c + 1]);
        const std::uint64_t den = limbs_mod(F, D + P.denominator_starts[c], D + P.denominator_starts[c + 1]);
        // A denominator divisible by the prime reduces to 0 and has no inverse, so the program is
        // refused for this prime.
        if (den == 0) return false;
        const std::uint64_t v = F.mul(num, F.inv(den));
        out[c] = P.negative[c] ? F.neg(v) : v;
    }
    return true;
}

void evaluate_coefficients(const WordField& F, const CoefficientProgram& P, const std::vector<std::uint64_t>& constants,
                           const std::uint64_t* quantities, std::size_t stride, std::size_t lanes,
                           std::uint64_t* values) {
    // Values are value-major: one value's lanes are contiguous. Value 0 is 1 in every lane. The
    // inputs are transposed from point-major quantities, reading only the first inputs entries of
    // each lane's stride-long block.
    for (std::size_t l = 0; l < lanes; ++l) values[l] = F.one;
    for (std::size_t q = 0; q < P.inputs; ++q)
        for (std::size_t l = 0; l < lanes; ++l) values[(1 + q) * lanes + l] = quantities[l * stride + q];
    const std::uint32_t* op = P.operand.data();
    const std::uint32_t* cn = P.constant.data();
    for (std::size_t s = 0; s < P.kind.size(); ++s) {
        std::uint64_t* v = values + (1 + P.inputs + s) * lanes;
        const std::uint32_t first = P.step_terms[s], last = P.step_terms[s + 1];
        if (P.kind[s] == CoefficientProgram::product) {
            const std::uint64_t* a = values + static_cast<std::size_t>(op[first]) * lanes;
            const std::uint64_t* b = values + static_cast<std::size_t>(op[first + 1]) * lanes;
            for (std::size_t l = 0; l < lanes; ++l) v[l] = F.mul(a[l], b[l]);
            continue;
        }
        for (std::size_t l = 0; l < lanes; ++l) v[l] = 0;
        for (std::uint32_t t = first; t < last; ++t) {
            const std::uint64_t c = constants[cn[t]];
            const std::uint64_t* x = values + static_cast<std::size_t>(op[t]) * lanes;
            // Operand 0 is the constant 1, so its term adds c directly without a multiplication.
            if (op[t] == 0) {
                for (std::size_t l = 0; l < lanes; ++l) v[l] = F.add(v[l], c);
            } else {
                for (std::size_t l = 0; l < lanes; ++l) v[l] = F.add(v[l], F.mul(c, x[l]));
            }
        }
    }
}

CoefficientProgram keep_coefficients(const CoefficientProgram& P, const std::vector<std::uint32_t>& keep) {
    const std::size_t base = 1 + P.inputs;
    std::vector<char> needed(P.values(), 0);
    for (std::uint32_t i : keep) {
        if (i >= P.outputs.size()) throw std::invalid_argument("keep_coefficients: a coefficient out of range");
        needed[P.outputs[i]] = 1;
    }
    std::vector<char> constant_needed(P.constants(), 0);
    // One backward pass suffices because operands are earlier values: a step is marked before the
    // pass reaches any step it reads.
    for (std::size_t s = P.kind.size(); s-- > 0;) {
        if (!needed[base + s]) continue;
        for (std::uint32_t t = P.step_terms[s]; t < P.step_terms[s + 1]; ++t) {
            needed[P.operand[t]] = 1;
            if (P.kind[s] == CoefficientProgram::linear) constant_needed[P.constant[t]] = 1;
        }
    }
    CoefficientProgram out;
    out.inputs = P.inputs;
    // Needed constants keep their order under new numbers 0, 1, and so on. out's start arrays
    // begin at {0}, so each push_back appends one constant's end.
    std::vector<std::uint32_t> new_constant(P.constants(), 0);
    for (std::size_t c = 0; c < P.constants(); ++c) {
        if (!constant_needed[c]) continue;
        new_constant[c] = static_cast<std::uint32_t>(out.negative.size());
        out.negative.push_back(P.negative[c]);
        out.numerator_limbs.insert(out.numerator_limbs.end(), P.numerator_limbs.begin() + P.numerator_starts[c],
                                   P.numerator_limbs.begin() + P.numerator_starts[c + 1]);
        out.numerator_starts.push_back(static_cast<std::uint32_t>(out.numerator_limbs.size()));
        out.denominator_limbs.insert(out.denominator_limbs.end(), P.denominator_limbs.begin() + P.denominator_starts[c],
                                     P.denominator_limbs.begin() + P.denominator_starts[c + 1]);
        out.denominator_starts.push_back(static_cast<std::uint32_t>(out.denominator_limbs.size()));
    }
    std::vector<std::uint32_t> new_value(P.values(), 0);
    // The constant 1 and every input keep their numbers, used or not.
    for (std::size_t v = 0; v < base; ++v) new_value[v] = static_cast<std::uint32_t>(v);
    for (std::size_t s = 0; s < P.kind.size(); ++s) {
        if (!needed[base + s]) continue;
        // Steps are visited in order, so each needed operand already has its new number. Product
        // steps get constant 0.
        new_value[base + s] = static_cast<std::uint32_t>(base + out.kind.size());
        out.kind.push_back(P.kind[s]);
        for (std::uint32_t t = P.step_terms[s]; t < P.step_terms[s + 1]; ++t) {
            out.operand.push_back(new_value[P.operand[t]]);
            out.constant.push_back(P.kind[s] == CoefficientProgram::linear ? new_constant[P.constant[t]] : 0);
        }
        out.step_terms.push_back(static_cast<std::uint32_t>(out.operand.size()));
    }
    // Outputs follow keep's order, and a repeated entry repeats an output. E.g. outputs [7, 9]
    // with keep {1} give the single output new_value[9].
    for (std::uint32_t i : keep) out.outputs.push_back(new_value[P.outputs[i]]);
    return out;
}

std::uint64_t coefficient_multiplications(const CoefficientProgram& P) {
    std::uint64_t m = 0;
    for (std::size_t s = 0; s < P.kind.size(); ++s)
        m += P.kind[s] == CoefficientProgram::product ? 1 : P.step_terms[s + 1] - P.step_terms[s];
    return m;
}

}  // namespace tarnwick
