// Evaluation of a learned reduction: coefficients from the relation
// templates, then the recorded forward and back substitution replayed over a
// dense scratch row. No search, no queue: every step is fixed by learning.
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "field/word_field_x8.hpp"
#include "learn/learned_system.hpp"
#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

// Everything that depends on the prime only, shared by the threads.
struct PrimeTables {
    const WordField F;
    LoopAlgebra algebra;
    std::vector<std::uint64_t> small;  // Montgomery form of -64 .. 64
    // The kinematic programs' constants modulo this prime, once per batch
    // instead of once per point; a program whose constant has a denominator
    // divisible by the prime has a pole everywhere (constants_ok false).
    std::vector<std::vector<std::uint64_t>> constants;
    std::vector<char> constants_ok;
    // The further relations' coefficient constants (exact, of any size) modulo this prime.
    std::vector<std::uint64_t> coefficient_constants;
    bool coefficients_ok = true;
    PrimeTables(std::uint64_t prime, const LearnedSystem& S) : F(prime) {
        algebra = loop_algebra(F, S.shape);
        for (int x = -64; x <= 64; ++x) small.push_back(F.from_int(x));
        constants.resize(S.kinematics.size());
        constants_ok.resize(S.kinematics.size());
        for (std::size_t q = 0; q < S.kinematics.size(); ++q)
            constants_ok[q] = program_constants(F, S.kinematics[q], constants[q]);
        coefficients_ok = tarnwick::coefficient_constants(F, S.coefficients, coefficient_constants);
    }
    std::uint64_t integer(std::int32_t x) const {
        return x >= -64 && x <= 64 ? small[static_cast<std::size_t>(x + 64)] : F.from_int(x);
    }
};

// Points are evaluated LANES at a time in lockstep: every index of the
// program is read once for all of them, and the inverses that normalise the
// rows are taken for all lanes with one inversion (Montgomery's trick), which
// otherwise would cost more than the elimination itself. Batches go eight at a
// time; a remainder of up to four points goes on a narrower kernel, so that a
// small batch does not pay for eight.
constexpr std::size_t WIDE = 8;

// a[i] <- a[i]^-1 for the n non-zero a[i], with one inversion for all of them
// (Montgomery's trick); prefix: n values of scratch.
void invert_all(WordField F, std::uint64_t* a, std::uint64_t* prefix, std::size_t n) {
    if (n == 0) return;
    prefix[0] = a[0];
    for (std::size_t i = 1; i < n; ++i) prefix[i] = F.mul(prefix[i - 1], a[i]);
    std::uint64_t inv = F.inv(prefix[n - 1]);
    for (std::size_t i = n - 1; i > 0; --i) {
        const std::uint64_t ai = F.mul(inv, prefix[i - 1]);
        inv = F.mul(inv, a[i]);
        a[i] = ai;
    }
    a[0] = inv;
}

// The same for `rows` rows of LANES values (row-major), the trick's products
// taken per lane: LANES independent chains of multiplications instead of one
// chain through all of them, whose every step waits for the one before. The
// lanes' totals are inverted together by invert_all.
template <std::size_t LANES>
void invert_rows(WordField F, std::uint64_t* a, std::uint64_t* prefix, std::size_t rows) {
    if (rows == 0) return;
    std::copy(a, a + LANES, prefix);
    for (std::size_t i = 1; i < rows; ++i)
        for (std::size_t l = 0; l < LANES; ++l) prefix[i * LANES + l] = F.mul(prefix[(i - 1) * LANES + l], a[i * LANES + l]);
    std::uint64_t inv[LANES] = {}, scratch[LANES] = {};
    std::copy(prefix + (rows - 1) * LANES, prefix + rows * LANES, inv);
    invert_all(F, inv, scratch, LANES);
    for (std::size_t i = rows - 1; i > 0; --i)
        for (std::size_t l = 0; l < LANES; ++l) {
            const std::uint64_t ai = F.mul(inv[l], prefix[(i - 1) * LANES + l]);
            inv[l] = F.mul(inv[l], a[i * LANES + l]);
            a[i * LANES + l] = ai;
        }
    std::copy(inv, inv + LANES, a);
}

#if TARNWICK_HAVE_X8
// The eight-lane loops on AVX-512 (see word_field_x8.hpp), the same
// arithmetic as the portable loops in Evaluator::run. (GCC 12 warns of the
// deliberately undefined pass-through operand of its own shift and multiply
// intrinsics.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// invert_rows on eight lanes.
AVX512_TARGET void invert_rows_x8(const WordField& F, std::uint64_t* a, std::uint64_t* prefix, std::size_t rows) {
    if (rows == 0) return;
    const WordFieldX8 X(F);
    __m512i run = load8(a);
    store8(prefix, run);
    for (std::size_t i = 1; i < rows; ++i) {
        run = X.mul(run, load8(a + i * 8));
        store8(prefix + i * 8, run);
    }
    alignas(64) std::uint64_t total[8], scratch[8];
    store8(total, run);
    invert_all(F, total, scratch, 8);
    __m512i inv = load8(total);
    for (std::size_t i = rows - 1; i > 0; --i) {
        const __m512i ai = X.mul(inv, load8(prefix + (i - 1) * 8));
        inv = X.mul(inv, load8(a + i * 8));
        store8(a + i * 8, ai);
    }
    store8(a, inv);
}

// An IBP equation's coefficients into the work row: sum_a nu_a T[r][a][delta]
// (+ d on delta 0 of a diagonal relation), T lane-interleaved.
AVX512_TARGET void load_ibp_x8(const WordField& F, const PrimeTables& P, const LearnedSystem& S, std::uint32_t e,
                               const std::uint64_t* T8, const std::uint64_t* dimension, std::uint64_t* W) {
    const WordFieldX8 X(F);
    const FamilyShape& sh = S.shape;
    const int n = sh.n, V = sh.loops + sh.externals, D = sh.deltas();
    const std::uint32_t r = S.eq_relation[e];
    const std::int32_t* nu = &S.seed_exponents[static_cast<std::size_t>(S.eq_seed[e]) * n];
    const bool diagonal = static_cast<int>(r) / V == static_cast<int>(r) % V;
    const std::size_t base = static_cast<std::size_t>(r) * n * D;
    for (std::uint32_t i = S.eq_terms[e]; i < S.eq_terms[e + 1]; ++i) {
        const int d = static_cast<int>(S.term_delta[i]);
        std::uint64_t* c = W + static_cast<std::size_t>(S.term_col[i]) * 8;
        if (d != 0) {
            const int a = delta_owner(n, d);
            const __m512i m = _mm512_set1_epi64(static_cast<long long>(P.integer(nu[a])));
            store8(c, X.mul(m, load8(T8 + (base + static_cast<std::size_t>(a) * D + d) * 8)));
            continue;
        }
        __m512i sum = diagonal ? load8(dimension) : _mm512_setzero_si512();
        for (int a = 0; a < n; ++a) {
            if (nu[a] == 0) continue;
            const __m512i m = _mm512_set1_epi64(static_cast<long long>(P.integer(nu[a])));
            sum = X.add(sum, X.mul(m, load8(T8 + (base + static_cast<std::size_t>(a) * D) * 8)));
        }
        store8(c, sum);
    }
}

// The outputs of eight good points: -final out of Montgomery form (a
// product with 1), or 1 for a target that is a master.
AVX512_TARGET void write_outputs_x8(const WordField& F, const std::int64_t* entry, std::size_t width,
                                    const std::uint64_t* finals, std::uint64_t* out) {
    const WordFieldX8 X(F);
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
    const __m512i rows = _mm512_mullo_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0),
                                            _mm512_set1_epi64(static_cast<long long>(width)));
    for (std::size_t p = 0; p < width; ++p) {
        const __m512i v = entry[p] < 0 ? one : X.mul(X.sub(zero, load8(finals + static_cast<std::size_t>(entry[p]) * 8)), one);
        _mm512_i64scatter_epi64(static_cast<void*>(out + p), rows, v, 8);
    }
}

// A forward row's reductions: for each, v = W[column] (then cleared) and
// W[col] -= v * x over the used row's entries.
AVX512_TARGET void reduce_row_x8(const WordField& F, std::uint64_t* W, const std::uint64_t* rows,
                                 const std::uint32_t* pattern_col, const EvaluationPlan::Reduction* begin,
                                 const EvaluationPlan::Reduction* end) {
    const WordFieldX8 X(F);
    for (const EvaluationPlan::Reduction* r = begin; r != end; ++r) {
        std::uint64_t* w0 = W + static_cast<std::size_t>(r->column) * 8;
        const __m512i v = load8(w0);
        store8(w0, _mm512_setzero_si512());
        for (std::uint32_t t = r->first; t < r->last; ++t) {
            std::uint64_t* w = W + static_cast<std::size_t>(pattern_col[t]) * 8;
            store8(w, X.sub(load8(w), X.mul(v, load8(rows + static_cast<std::size_t>(t) * 8))));
        }
    }
}

// A wave's rows scaled by their leads' inverses.
AVX512_TARGET void scale_rows_x8(const WordField& F, std::uint64_t* rows, const std::uint64_t* lead,
                                 const std::uint32_t* order, std::uint32_t begin, std::uint32_t end,
                                 const std::uint32_t* fw_pattern) {
    const WordFieldX8 X(F);
    for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint32_t k = order[i];
        const __m512i a = load8(lead + static_cast<std::size_t>(i - begin) * 8);
        for (std::uint32_t t = fw_pattern[k] + 1; t < fw_pattern[k + 1]; ++t) {
            std::uint64_t* x = rows + static_cast<std::size_t>(t) * 8;
            store8(x, X.mul(load8(x), a));
        }
    }
}

// A final row's back substitutions: W[col] -= x0 * final over each final row it uses.
AVX512_TARGET void back_row_x8(const WordField& F, const LearnedSystem& S, std::uint32_t f, std::uint32_t first,
                               std::uint64_t* W, const std::uint64_t* rows, const std::uint64_t* finals) {
    const WordFieldX8 X(F);
    for (std::uint32_t o = S.bk_ops[f]; o < S.bk_ops[f + 1]; ++o) {
        const std::uint32_t g = S.bk_op_final[o];
        const std::uint32_t at = first + S.bk_op_pos[o];
        const __m512i x0 = load8(rows + static_cast<std::size_t>(at) * 8);
        store8(W + static_cast<std::size_t>(S.fw_pattern_col[at]) * 8, _mm512_setzero_si512());
        for (std::uint32_t u = S.bk_pattern[g]; u < S.bk_pattern[g + 1]; ++u) {
            std::uint64_t* w = W + static_cast<std::size_t>(S.bk_pattern_col[u]) * 8;
            store8(w, X.sub(load8(w), X.mul(x0, load8(finals + static_cast<std::size_t>(u) * 8))));
        }
    }
}
#pragma GCC diagnostic pop
#endif

template <std::size_t LANES>
class Evaluator {
public:
    // The work arrays come from the system's pool and go back to it: the
    // row is zeroed here and left zero by every run; the rows' values are
    // written before they are read.
    Evaluator(const LearnedSystem& S, const PrimeTables& P, const EvaluationPlan& plan, bool x8)
        : S_(S), P_(P), arrays_(S.scratch->take()), K_(S.kinematics.size() * LANES),
          C_(S.coefficients.outputs.empty() ? 0 : S.coefficients.values() * LANES), T_(LANES), plan_(plan), x8_(LANES == 8 && x8) {
        arrays_->row.assign(S.columns * LANES, 0);
        arrays_->pivots.resize(S.fw_pattern_col.size() * LANES);
        arrays_->finals.resize(S.bk_pattern_col.size() * LANES);
        arrays_->leads.resize(PLAN_WAVE * LANES);
        arrays_->prefix.resize(PLAN_WAVE * LANES);
        W_ = arrays_->row.data();
        rows_ = arrays_->pivots.data();
        finals_ = arrays_->finals.data();
    }
    ~Evaluator() { S_.scratch->give(std::move(arrays_)); }
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // Evaluates `count` <= LANES points.
    void run(const std::uint64_t* residues, std::size_t count, std::uint64_t* out, std::uint8_t* status) {
        // A copy of the field, not a reference: stores to the value arrays
        // cannot change it, so its prime stays in a register through the loops.
        const WordField F = P_.F;
        const FamilyShape& sh = S_.shape;
        const int n = sh.n, E = sh.externals, V = sh.loops + E, D = sh.deltas();
        const std::size_t width = S_.outputs(), Q = S_.kinematics.size();
        bool alive[LANES];
        std::vector<std::uint64_t> point(S_.variables);
        for (std::size_t l = 0; l < LANES; ++l) {
            alive[l] = l < count;
            if (!alive[l]) continue;
            for (int v = 0; v < S_.variables; ++v) point[v] = F.from_residue(residues[l * S_.variables + v]);
            if (!P_.coefficients_ok) alive[l] = false;
            for (std::size_t q = 0; q < Q; ++q)
                if (!P_.constants_ok[q] ||
                    !evaluate_program(F, S_.kinematics[q], point.data(), K_[l * Q + q], P_.constants[q].data()))
                    alive[l] = false;
            if (!alive[l]) {
                status[l] = point_pole;
                continue;
            }
            status[l] = point_ok;
            relation_templates(F, sh, P_.algebra, &K_[l * Q], &K_[l * Q + n], T_[l]);
        }
        for (std::size_t l = 0; l < LANES; ++l)
            if (!alive[l]) {  // a lane without a point follows the first live one, or zeros
                std::size_t from = 0;
                while (from < LANES && !alive[from]) ++from;
                if (from == LANES) {  // no point of the group is usable
                    std::fill(out, out + count * width, 0);
                    return;
                }
                T_[l] = T_[from];
                std::copy(&K_[from * Q], &K_[from * Q] + Q, &K_[l * Q]);
            }
        // the templates lane-interleaved, so that a term reads its LANES values at once
        const std::size_t templates = T_[0].size();
        T8_.resize(templates * LANES);
        for (std::size_t l = 0; l < LANES; ++l)
            for (std::size_t i = 0; i < templates; ++i) T8_[i * LANES + l] = T_[l][i];
        std::uint64_t dimension[LANES];
        for (std::size_t l = 0; l < LANES; ++l) dimension[l] = K_[l * Q + n + E * E];
        bool ok[LANES];
        for (std::size_t l = 0; l < LANES; ++l) ok[l] = alive[l];
        // every coefficient of the further relations, once per point
        if (!C_.empty()) evaluate_coefficients(F, S_.coefficients, P_.coefficient_constants, K_.data(), Q, LANES, C_.data());
        const std::uint32_t* coefficient_value = S_.coefficients.outputs.data();

        // The coefficients of a kept equation's terms, written straight into
        // the work row at their columns: each equation is used once, by its
        // own pivot row, so they are never stored.
        auto load_equation = [&](std::uint32_t e) {
            const std::uint32_t r = S_.eq_relation[e];
            if (r == ZERO_RELATION) {
                for (std::uint32_t i = S_.eq_terms[e]; i < S_.eq_terms[e + 1]; ++i) {
                    std::uint64_t* c = &W_[S_.term_col[i] * LANES];
                    for (std::size_t l = 0; l < LANES; ++l) c[l] = F.one;
                }
                return;
            }
            if (r == FURTHER_RELATION) {
                for (std::uint32_t i = S_.eq_terms[e]; i < S_.eq_terms[e + 1]; ++i) {
                    std::uint64_t* c = &W_[S_.term_col[i] * LANES];
                    const std::uint64_t* x = &C_[static_cast<std::size_t>(coefficient_value[S_.term_delta[i]]) * LANES];
                    for (std::size_t l = 0; l < LANES; ++l) c[l] = x[l];
                }
                return;
            }
#if TARNWICK_HAVE_X8
            if (x8_) {
                load_ibp_x8(F, P_, S_, e, T8_.data(), dimension, W_);
                return;
            }
#endif
            const std::int32_t* nu = &S_.seed_exponents[static_cast<std::size_t>(S_.eq_seed[e]) * n];
            const bool diagonal = static_cast<int>(r) / V == static_cast<int>(r) % V;
            const std::size_t base = static_cast<std::size_t>(r) * n * D;
            for (std::uint32_t i = S_.eq_terms[e]; i < S_.eq_terms[e + 1]; ++i) {
                const int d = S_.term_delta[i];
                std::uint64_t* c = &W_[S_.term_col[i] * LANES];
                if (d != 0) {
                    const int a = delta_owner(n, d);
                    const std::uint64_t m = P_.integer(nu[a]);
                    const std::uint64_t* t = &T8_[(base + static_cast<std::size_t>(a) * D + d) * LANES];
                    for (std::size_t l = 0; l < LANES; ++l) c[l] = F.mul(m, t[l]);
                } else {
                    for (std::size_t l = 0; l < LANES; ++l) c[l] = diagonal ? dimension[l] : 0;
                    for (int a = 0; a < n; ++a) {
                        if (nu[a] == 0) continue;
                        const std::uint64_t m = P_.integer(nu[a]);
                        const std::uint64_t* t = &T8_[(base + static_cast<std::size_t>(a) * D) * LANES];
                        for (std::size_t l = 0; l < LANES; ++l) c[l] = F.add(c[l], F.mul(m, t[l]));
                    }
                }
            }
        };

        // Forward: each kept pivot row from its equation and the earlier
        // rows, a wave at a time (see EvaluationPlan): the rows of a wave use
        // none of each other, so they are built unnormalised, their leads
        // inverted together (one inversion for the whole wave and every
        // lane), then scaled.
        std::uint64_t v[LANES];
        std::uint64_t* lead = arrays_->leads.data();
        std::uint64_t* prefix = arrays_->prefix.data();
        const std::uint32_t* order = plan_.order.data();
        const EvaluationPlan::Reduction* reduction = plan_.reductions.data();
        const std::uint32_t* pattern_col = S_.fw_pattern_col.data();
        for (std::size_t wave = 0; wave + 1 < plan_.waves.size(); ++wave) {
            const std::uint32_t begin = plan_.waves[wave], end = plan_.waves[wave + 1];
            for (std::uint32_t i = begin; i < end; ++i) {
                const std::uint32_t k = order[i];
                load_equation(S_.fw_eq[k]);
#if TARNWICK_HAVE_X8
                if (x8_) {
                    reduce_row_x8(F, W_, rows_, pattern_col, reduction + S_.fw_ops[k], reduction + S_.fw_ops[k + 1]);
                }
                else
#endif
                for (std::uint32_t o = S_.fw_ops[k]; o < S_.fw_ops[k + 1]; ++o) {
                    const EvaluationPlan::Reduction r = reduction[o];
                    std::uint64_t* w0 = &W_[static_cast<std::size_t>(r.column) * LANES];
                    for (std::size_t l = 0; l < LANES; ++l) {
                        v[l] = w0[l];
                        w0[l] = 0;
                    }
                    for (std::uint32_t t = r.first; t < r.last; ++t) {
                        std::uint64_t* w = &W_[static_cast<std::size_t>(pattern_col[t]) * LANES];
                        const std::uint64_t* x = &rows_[static_cast<std::size_t>(t) * LANES];
                        for (std::size_t l = 0; l < LANES; ++l) w[l] = F.sub(w[l], F.mul(v[l], x[l]));
                    }
                }
                for (std::uint32_t z = S_.fw_zero[k]; z < S_.fw_zero[k + 1]; ++z) {
                    std::uint64_t* w = &W_[S_.fw_zero_col[z] * LANES];
                    for (std::size_t l = 0; l < LANES; ++l) {
                        ok[l] &= w[l] == 0;
                        w[l] = 0;
                    }
                }
                const std::uint32_t first = S_.fw_pattern[k], last = S_.fw_pattern[k + 1];
                std::uint64_t* w0 = &W_[pattern_col[first] * LANES];
                std::uint64_t* a = &lead[(i - begin) * LANES];
                for (std::size_t l = 0; l < LANES; ++l) {
                    if (w0[l] == 0) ok[l] = false;
                    a[l] = w0[l] == 0 ? F.one : w0[l];
                    w0[l] = 0;
                }
                for (std::uint32_t t = first + 1; t < last; ++t) {
                    std::uint64_t* w = &W_[pattern_col[t] * LANES];
                    std::copy(w, w + LANES, &rows_[t * LANES]);
                    std::fill(w, w + LANES, 0);
                }
            }
#if TARNWICK_HAVE_X8
            if (x8_) {
                invert_rows_x8(F, lead, prefix, end - begin);
                scale_rows_x8(F, rows_, lead, order, begin, end, S_.fw_pattern.data());
                continue;
            }
#endif
            invert_rows<LANES>(F, lead, prefix, end - begin);
            for (std::uint32_t i = begin; i < end; ++i) {
                const std::uint32_t k = order[i];
                const std::uint64_t* a = &lead[(i - begin) * LANES];
                for (std::uint32_t t = S_.fw_pattern[k] + 1; t < S_.fw_pattern[k + 1]; ++t) {
                    std::uint64_t* x = &rows_[t * LANES];
                    for (std::size_t l = 0; l < LANES; ++l) x[l] = F.mul(x[l], a[l]);
                }
            }
        }

        // Back substitution: final rows through the masters only.
        for (std::size_t f = 0; f < S_.bk_row.size(); ++f) {
            const std::uint32_t k = S_.bk_row[f];
            const std::uint32_t first = S_.fw_pattern[k], last = S_.fw_pattern[k + 1];
            for (std::uint32_t t = first + 1; t < last; ++t)
                std::copy(&rows_[t * LANES], &rows_[t * LANES] + LANES, &W_[S_.fw_pattern_col[t] * LANES]);
#if TARNWICK_HAVE_X8
            if (x8_) back_row_x8(F, S_, static_cast<std::uint32_t>(f), first, W_, rows_, finals_);
            else
#endif
            for (std::uint32_t o = S_.bk_ops[f]; o < S_.bk_ops[f + 1]; ++o) {
                const std::uint32_t g = S_.bk_op_final[o];
                const std::uint32_t at = first + S_.bk_op_pos[o];
                const std::uint64_t* x0 = &rows_[at * LANES];
                std::uint64_t* w0 = &W_[S_.fw_pattern_col[at] * LANES];
                for (std::size_t l = 0; l < LANES; ++l) w0[l] = 0;
                for (std::uint32_t u = S_.bk_pattern[g]; u < S_.bk_pattern[g + 1]; ++u) {
                    std::uint64_t* w = &W_[S_.bk_pattern_col[u] * LANES];
                    const std::uint64_t* x = &finals_[u * LANES];
                    for (std::size_t l = 0; l < LANES; ++l) w[l] = F.sub(w[l], F.mul(x0[l], x[l]));
                }
            }
            for (std::uint32_t z = S_.bk_zero[f]; z < S_.bk_zero[f + 1]; ++z) {
                std::uint64_t* w = &W_[S_.bk_zero_col[z] * LANES];
                for (std::size_t l = 0; l < LANES; ++l) {
                    ok[l] &= w[l] == 0;
                    w[l] = 0;
                }
            }
            for (std::uint32_t u = S_.bk_pattern[f]; u < S_.bk_pattern[f + 1]; ++u) {
                std::uint64_t* w = &W_[S_.bk_pattern_col[u] * LANES];
                std::copy(w, w + LANES, &finals_[u * LANES]);
                std::fill(w, w + LANES, 0);
            }
        }

        // I(target) = -sum final[m] I(m), one value per output pair.
        const std::int64_t* entry = S_.pair_entry.data();
#if TARNWICK_HAVE_X8
        if (x8_) {
            bool all = count == LANES;
            for (std::size_t l = 0; l < count; ++l) all = all && alive[l] && ok[l];
            if (all) {  // every lane a good point: eight values per load
                write_outputs_x8(F, entry, width, finals_, out);
                return;
            }
        }
#endif
        for (std::size_t l = 0; l < count; ++l) {
            std::uint64_t* row = out + l * width;
            if (!alive[l] || !ok[l]) {  // a flagged point's values are zeros
                std::fill(row, row + width, 0);
                if (alive[l]) status[l] = point_unlucky;
                continue;
            }
            for (std::size_t p = 0; p < width; ++p)
                row[p] = entry[p] < 0 ? 1 : F.residue(F.neg(finals_[static_cast<std::size_t>(entry[p]) * LANES + l]));
        }
    }

private:
    const LearnedSystem& S_;
    const PrimeTables& P_;
    std::unique_ptr<EvaluationArrays> arrays_;
    std::uint64_t *W_ = nullptr, *rows_ = nullptr, *finals_ = nullptr;
    std::vector<std::uint64_t> K_;
    std::vector<std::uint64_t> C_;  // the coefficient program's values, LANES per value
    std::vector<std::vector<std::uint64_t>> T_;
    std::vector<std::uint64_t> T8_;  // T_ lane-interleaved
    const EvaluationPlan& plan_;
    const bool x8_;  // the AVX-512 loops (eight lanes only)
};

}  // namespace

void evaluate_learned(const LearnedSystem& S, std::uint64_t prime, const std::uint64_t* points, std::size_t count,
                      std::uint64_t* out, std::uint8_t* status, int threads, bool vectors) {
    const bool x8 = vectors && avx512_available();
    const std::size_t width = S.outputs();
    std::unique_ptr<PrimeTables> tables;
    try {
        tables = std::make_unique<PrimeTables>(prime, S);
    } catch (const std::invalid_argument&) {
        // The propagators are degenerate modulo this prime: no point is usable.
        std::fill(out, out + count * width, 0);
        std::fill(status, status + count, static_cast<std::uint8_t>(point_unlucky));
        return;
    }
    for (std::size_t i = 0; i < count * static_cast<std::size_t>(S.variables); ++i)
        if (points[i] >= prime) throw std::invalid_argument("point values must be residues in [0, prime)");
    const EvaluationPlan& plan = S.scratch->plan(S);
    // A remainder of r < 8 points runs on the narrowest kernel that holds it
    // (unused lanes repeat a point): one pass of a wider kernel costs less than
    // several narrower ones (measured on a 100k-equation evaluator: 8 lanes
    // 330 ms, 4 lanes 220 ms, 4 + 2 + 1 lanes 580 ms).
    auto narrow = [&](std::size_t at, std::size_t r) {  // 1 <= r <= 4 points
        const std::uint64_t* p = points + at * S.variables;
        if (r > 2) Evaluator<4>(S, *tables, plan, x8).run(p, r, out + at * width, status + at);
        else if (r == 2) Evaluator<2>(S, *tables, plan, x8).run(p, 2, out + at * width, status + at);
        else Evaluator<1>(S, *tables, plan, x8).run(p, 1, out + at * width, status + at);
    };
    // Lane groups of WIDE points are taken one at a time from a shared
    // counter, so that a thread slowed by other work on its core takes fewer
    // of them; the last, shorter group runs on the narrowest kernel that
    // holds it.
    const std::size_t groups = (count + WIDE - 1) / WIDE;
    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t) {
        std::unique_ptr<Evaluator<WIDE>> ev;  // built at its first use
        for (std::size_t g; (g = next.fetch_add(1)) < groups;) {
            const std::size_t at = g * WIDE, m = std::min(WIDE, count - at);
            if (m <= 4) {
                narrow(at, m);
                continue;
            }
            if (!ev) ev = std::make_unique<Evaluator<WIDE>>(S, *tables, plan, x8);
            ev->run(points + at * S.variables, m, out + at * width, status + at);
        }
    };
    run_parts(thread_count(threads, groups), work);
}

}  // namespace tarnwick
