/*
 * Checks and evaluates the postfix kinematic programs over a word field, and builds at one numeric
 * point the dense IBP templates that learning turns sparse. evaluate_program checks no stack depth
 * of its own and assumes a program that check_program accepts; program_constants can be computed
 * once per field and passed to it. loop_algebra inverts, once per shape and field, the matrix that
 * writes propagators in loop scalar products. relation_templates uses that inverse, with the
 * point's masses and external products, to express each k_j . k_m through propagators.
 */
#include "learn/kinematics.hpp"

#include <stdexcept>
#include <string>

namespace tarnwick {

void check_program(const KinematicProgram& program, int variables) {
    // Tracks the depth a run would reach: leaves push one, binary operations pop two and push one,
    // and neg and pow replace the top. A well-formed program ends with exactly one value; for
    // example x, pow 2, y, add gives depths 1, 1, 2, 1.
    int depth = 0;
    for (const KinematicStep& s : program) {
        switch (s.op) {
            case KinOp::constant:
                if (s.b == 0) throw std::invalid_argument("a constant with a zero denominator");
                ++depth;
                break;
            case KinOp::variable:
                if (s.a < 0 || s.a >= variables)
                    throw std::invalid_argument("variable " + std::to_string(s.a) + " out of range");
                ++depth;
                break;
            case KinOp::add:
            case KinOp::sub:
            case KinOp::mul:
            case KinOp::div:
                if (depth < 2) throw std::invalid_argument("malformed expression program");
                --depth;
                break;
            case KinOp::neg:
            case KinOp::pow:
                if (depth < 1) throw std::invalid_argument("malformed expression program");
                break;
            default:
                throw std::invalid_argument("unknown expression operation");
        }
    }
    if (depth != 1) throw std::invalid_argument("malformed expression program");
}

bool program_constants(const WordField& F, const KinematicProgram& program, std::vector<std::uint64_t>& out) {
    out.assign(program.size(), 0);
    for (std::size_t i = 0; i < program.size(); ++i) {
        const KinematicStep& s = program[i];
        if (s.op != KinOp::constant) continue;
        // An integer literal needs no inversion. A denominator divisible by the prime maps to 0
        // and has no inverse, so the program fails for this field.
        if (s.b == 1) {
            out[i] = F.from_int(s.a);
            continue;
        }
        const std::uint64_t den = F.from_int(s.b);
        if (den == 0) return false;
        out[i] = F.mul(F.from_int(s.a), F.inv(den));
    }
    return true;
}

bool evaluate_program(const WordField& F, const KinematicProgram& program, const std::uint64_t* point,
                      std::uint64_t& value, const std::uint64_t* constants) {
    // The depth never exceeds the number of steps, so 64 slots hold any program of up to 64 steps;
    // a longer program gets a heap buffer of its own size.
    std::uint64_t stack[64];
    std::vector<std::uint64_t> big;
    std::uint64_t* st = stack;
    if (program.size() > 64) {
        big.resize(program.size());
        st = big.data();
    }
    int top = 0;
    for (std::size_t i = 0; i < program.size(); ++i) {
        const KinematicStep& s = program[i];
        switch (s.op) {
            case KinOp::constant: {
                if (constants != nullptr) {
                    st[top++] = constants[i];
                    break;
                }
                if (s.b == 1) {  // an integer, as every literal of an expression is: no inversion
                    st[top++] = F.from_int(s.a);
                    break;
                }
                const std::uint64_t den = F.from_int(s.b);
                if (den == 0) return false;
                st[top++] = F.mul(F.from_int(s.a), F.inv(den));
                break;
            }
            case KinOp::variable: st[top++] = point[s.a]; break;
            case KinOp::add: --top; st[top - 1] = F.add(st[top - 1], st[top]); break;
            case KinOp::sub: --top; st[top - 1] = F.sub(st[top - 1], st[top]); break;
            case KinOp::mul: --top; st[top - 1] = F.mul(st[top - 1], st[top]); break;
            case KinOp::div:
                --top;
                // A zero divisor is a pole of the point and is reported as false rather than
                // inverted.
                if (st[top] == 0) return false;
                st[top - 1] = F.mul(st[top - 1], F.inv(st[top]));
                break;
            case KinOp::neg: st[top - 1] = F.neg(st[top - 1]); break;
            case KinOp::pow: {
                std::uint64_t base = st[top - 1];
                std::int64_t e = s.a;
                // A negative exponent inverts the base first, so x^-2 becomes (1/x)^2; zero raised
                // to a negative power is a pole.
                if (e < 0) {
                    if (base == 0) return false;
                    base = F.inv(base);
                    e = -e;
                }
                st[top - 1] = F.pow(base, static_cast<std::uint64_t>(e));
                break;
            }
        }
    }
    // After a program that check_program accepted, the single remaining value is at the bottom of
    // the stack.
    value = st[0];
    return true;
}

LoopAlgebra loop_algebra(const WordField& F, const FamilyShape& shape) {
    const int L = shape.loops, E = shape.externals, V = L + E, n = shape.n;
    LoopAlgebra alg;
    // Slots number every pair with at least one loop momentum, by i and then j >= i, mirrored so
    // that (j, i) finds the same slot. Pairs of two externals stay -1 because they are constants,
    // not unknowns.
    alg.pair_slot.assign(V, std::vector<int>(V, -1));
    int slot = 0;
    for (int i = 0; i < L; ++i)
        for (int j = i; j < V; ++j) alg.pair_slot[i][j] = alg.pair_slot[j][i] = slot++;
    // D_a = sum_slots A[a][slot] s_slot + (masses and external products)
    std::vector<std::vector<std::uint64_t>> A(n, std::vector<std::uint64_t>(n, 0));
    for (int a = 0; a < n; ++a) {
        const auto& c = shape.momenta[a];
        for (int i = 0; i < V; ++i)
            for (int j = 0; j < V; ++j) {
                const int s = alg.pair_slot[i][j];
                // Summing over both orders gives a diagonal slot c_i^2 and an off-diagonal slot 2
                // c_i c_j. For D = (l1 - p1)^2, slot (l1,l1) gets 1 and slot (l1,p1) gets -2.
                if (s >= 0) A[a][s] = F.add(A[a][s], F.from_int(static_cast<std::int64_t>(c[i]) * c[j]));
            }
    }
    // Gauss-Jordan: inverse of A.
    auto& inv = alg.inverse;
    inv.assign(n, std::vector<std::uint64_t>(n, 0));
    for (int i = 0; i < n; ++i) inv[i][i] = F.one;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        while (pivot < n && A[pivot][col] == 0) ++pivot;
        if (pivot == n)
            throw std::invalid_argument(
                "the propagators do not span every scalar product that involves a loop momentum");
        // Rows of A and inv are swapped, scaled and reduced together, so inv receives the same row
        // operations and ends as A^-1.
        std::swap(A[pivot], A[col]);
        std::swap(inv[pivot], inv[col]);
        const std::uint64_t s = F.inv(A[col][col]);
        for (int j = 0; j < n; ++j) {
            A[col][j] = F.mul(A[col][j], s);
            inv[col][j] = F.mul(inv[col][j], s);
        }
        for (int row = 0; row < n; ++row) {
            if (row == col || A[row][col] == 0) continue;
            const std::uint64_t f = A[row][col];
            for (int j = 0; j < n; ++j) {
                A[row][j] = F.sub(A[row][j], F.mul(f, A[col][j]));
                inv[row][j] = F.sub(inv[row][j], F.mul(f, inv[col][j]));
            }
        }
    }
    // A s = D - offset, so s = A^-1 (D - offset): inverse[slot][b].
    return alg;
}

void relation_templates(const WordField& F, const FamilyShape& shape, const LoopAlgebra& alg,
                        const std::uint64_t* masses, const std::uint64_t* products, std::vector<std::uint64_t>& T) {
    const int L = shape.loops, E = shape.externals, V = L + E, n = shape.n, deltas = shape.deltas();
    // offset_b: D_b = (loop products) + offset_b
    std::uint64_t offset[64];
    for (int b = 0; b < n; ++b) {
        const auto& c = shape.momenta[b];
        // offset_b collects everything in D_b with no loop momentum: minus the squared mass, plus
        // the external products weighted by c_i c_j over ordered pairs.
        std::uint64_t off = F.neg(masses[b]);
        for (int i = L; i < V; ++i)
            for (int j = L; j < V; ++j) {
                const std::int64_t cc = static_cast<std::int64_t>(c[i]) * c[j];
                if (cc != 0) off = F.add(off, F.mul(F.from_int(cc), products[(i - L) * E + (j - L)]));
            }
        offset[b] = off;
    }
    T.assign(static_cast<std::size_t>(shape.relations()) * n * deltas, 0);
    int r = 0;
    // Relations are numbered r = i * V + j, which matches the r / V == r % V test that adds the
    // dimension term during generation.
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < V; ++j, ++r)
            for (int a = 0; a < n; ++a) {
                std::uint64_t* dense = &T[(static_cast<std::size_t>(r) * n + a) * deltas];
                const std::int32_t cai = shape.momenta[a][i];
                if (cai == 0) continue;
                // Differentiating 1 / D_a^nu_a in l_i and dotting with k_j gives -nu_a * 2 c_ai *
                // sum_m c_am (k_j . k_m), divided by D_a^(nu_a + 1): the raise that delta 1 + a
                // stands for.
                const std::uint64_t factor = F.from_int(-2ll * cai);
                for (int m = 0; m < V; ++m) {
                    const std::int32_t cam = shape.momenta[a][m];
                    if (cam == 0) continue;
                    const std::uint64_t w = F.mul(factor, F.from_int(cam));
                    const int s = alg.pair_slot[j][m];
                    // A product of two externals is a number at the point, so its term stays on
                    // the raised integral at delta 1 + a.
                    if (s < 0) {
                        dense[1 + a] = F.add(dense[1 + a], F.mul(w, products[(j - L) * E + (m - L)]));
                        continue;
                    }
                    for (int b = 0; b < n; ++b) {
                        const std::uint64_t g = alg.inverse[s][b];
                        if (g == 0) continue;
                        const std::uint64_t wg = F.mul(w, g);
                        // With k_j . k_m = sum_b g (D_b - offset_b), D_a cancels the raise (delta
                        // 0) and any other D_b lowers b (delta 1 + n + a n + b). The -offset_b
                        // part stays on delta 1 + a.
                        const int d = a == b ? 0 : 1 + n + a * n + b;
                        dense[d] = F.add(dense[d], wg);
                        dense[1 + a] = F.sub(dense[1 + a], F.mul(wg, offset[b]));
                    }
                }
            }
}

}  // namespace tarnwick
