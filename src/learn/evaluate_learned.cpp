// Evaluation of a learned reduction: coefficients from the relation
// templates, then the recorded forward and back substitution replayed over a
// dense scratch row. No search, no queue: every step is fixed by learning.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "learn/learned_system.hpp"

namespace tarnwick {

namespace {

// Everything that depends on the prime only, shared by the threads.
struct PrimeTables {
    const WordField F;
    LoopAlgebra algebra;
    std::vector<std::uint64_t> small;  // Montgomery form of -64 .. 64
    explicit PrimeTables(std::uint64_t prime, const FamilyShape& shape) : F(prime) {
        algebra = loop_algebra(F, shape);
        for (int x = -64; x <= 64; ++x) small.push_back(F.from_int(x));
    }
    std::uint64_t integer(std::int32_t x) const {
        return x >= -64 && x <= 64 ? small[static_cast<std::size_t>(x + 64)] : F.from_int(x);
    }
};

class Evaluator {
public:
    Evaluator(const LearnedSystem& S, const PrimeTables& P)
        : S_(S), P_(P), W_(S.columns, 0), coeff_(S.term_col.size()), rows_(S.fw_pattern_col.size()),
          finals_(S.bk_pattern_col.size()), master_pos_(S.columns, -1), K_(S.kinematics.size()),
          point_(S.variables) {
        for (std::size_t j = 0; j < S.master_col.size(); ++j) master_pos_[S.master_col[j]] = static_cast<std::int32_t>(j);
    }

    PointStatus run(const std::uint64_t* residues, std::uint64_t* out) {
        const WordField& F = P_.F;
        const FamilyShape& sh = S_.shape;
        const int n = sh.n, E = sh.externals, V = sh.loops + E, D = sh.deltas();
        std::fill(out, out + S_.outputs(), 0);
        for (int v = 0; v < S_.variables; ++v) point_[v] = F.from_residue(residues[v]);
        for (std::size_t q = 0; q < K_.size(); ++q)
            if (!evaluate_program(F, S_.kinematics[q], point_.data(), K_[q])) return point_pole;
        const std::uint64_t dimension = K_[n + E * E];
        relation_templates(F, sh, P_.algebra, K_.data(), K_.data() + n, T_);

        // Coefficients of the kept equations.
        for (std::size_t e = 0; e < S_.eq_seed.size(); ++e) {
            const std::int32_t* nu = &S_.seed_exponents[static_cast<std::size_t>(S_.eq_seed[e]) * n];
            const std::uint32_t r = S_.eq_relation[e];
            const std::uint64_t* Tr = &T_[static_cast<std::size_t>(r) * n * D];
            for (std::uint32_t i = S_.eq_terms[e]; i < S_.eq_terms[e + 1]; ++i) {
                const int d = S_.term_delta[i];
                std::uint64_t c;
                if (d != 0) {
                    const int a = delta_owner(n, d);
                    c = F.mul(P_.integer(nu[a]), Tr[static_cast<std::size_t>(a) * D + d]);
                } else {
                    c = static_cast<int>(r) / V == static_cast<int>(r) % V ? dimension : 0;
                    for (int a = 0; a < n; ++a)
                        if (nu[a] != 0) c = F.add(c, F.mul(P_.integer(nu[a]), Tr[static_cast<std::size_t>(a) * D]));
                }
                coeff_[i] = c;
            }
        }

        // Forward: each kept pivot row from its equation and the earlier rows.
        for (std::size_t k = 0; k < S_.fw_eq.size(); ++k) {
            const std::uint32_t e = S_.fw_eq[k];
            for (std::uint32_t i = S_.eq_terms[e]; i < S_.eq_terms[e + 1]; ++i) W_[S_.term_col[i]] = coeff_[i];
            for (std::uint32_t o = S_.fw_ops[k]; o < S_.fw_ops[k + 1]; ++o) {
                const std::uint32_t q = S_.fw_op_row[o];
                const std::uint32_t first = S_.fw_pattern[q], last = S_.fw_pattern[q + 1];
                const std::uint32_t lead = S_.fw_pattern_col[first];
                const std::uint64_t v = W_[lead];
                W_[lead] = 0;
                if (v == 0) continue;
                for (std::uint32_t t = first + 1; t < last; ++t) {
                    std::uint64_t& w = W_[S_.fw_pattern_col[t]];
                    w = F.sub(w, F.mul(v, rows_[t]));
                }
            }
            bool ok = true;
            for (std::uint32_t z = S_.fw_zero[k]; z < S_.fw_zero[k + 1]; ++z) {
                ok &= W_[S_.fw_zero_col[z]] == 0;
                W_[S_.fw_zero_col[z]] = 0;
            }
            const std::uint32_t first = S_.fw_pattern[k], last = S_.fw_pattern[k + 1];
            const std::uint64_t lead = W_[S_.fw_pattern_col[first]];
            if (!ok || lead == 0) return clear();
            const std::uint64_t s = F.inv(lead);
            for (std::uint32_t t = first; t < last; ++t) {
                std::uint64_t& w = W_[S_.fw_pattern_col[t]];
                rows_[t] = F.mul(w, s);
                w = 0;
            }
        }

        // Back substitution: final rows through the masters only.
        for (std::size_t f = 0; f < S_.bk_row.size(); ++f) {
            const std::uint32_t k = S_.bk_row[f];
            const std::uint32_t first = S_.fw_pattern[k], last = S_.fw_pattern[k + 1];
            for (std::uint32_t t = first + 1; t < last; ++t) W_[S_.fw_pattern_col[t]] = rows_[t];
            for (std::uint32_t o = S_.bk_ops[f]; o < S_.bk_ops[f + 1]; ++o) {
                const std::uint32_t g = S_.bk_op_final[o];
                const std::uint32_t at = first + S_.bk_op_pos[o];
                const std::uint64_t v = rows_[at];
                W_[S_.fw_pattern_col[at]] = 0;
                if (v == 0) continue;
                for (std::uint32_t u = S_.bk_pattern[g]; u < S_.bk_pattern[g + 1]; ++u) {
                    std::uint64_t& w = W_[S_.bk_pattern_col[u]];
                    w = F.sub(w, F.mul(v, finals_[u]));
                }
            }
            bool ok = true;
            for (std::uint32_t z = S_.bk_zero[f]; z < S_.bk_zero[f + 1]; ++z) {
                ok &= W_[S_.bk_zero_col[z]] == 0;
                W_[S_.bk_zero_col[z]] = 0;
            }
            for (std::uint32_t u = S_.bk_pattern[f]; u < S_.bk_pattern[f + 1]; ++u) {
                std::uint64_t& w = W_[S_.bk_pattern_col[u]];
                finals_[u] = w;
                w = 0;
            }
            if (!ok) return clear();
        }

        // I(target) = -sum final[m] I(m).
        const std::size_t M = S_.masters.size();
        for (std::size_t t = 0; t < S_.targets.size(); ++t) {
            std::uint64_t* row = out + t * M;
            if (S_.target_final[t] < 0) {
                row[S_.target_master[t]] = 1;
                continue;
            }
            const auto f = static_cast<std::uint32_t>(S_.target_final[t]);
            for (std::uint32_t u = S_.bk_pattern[f]; u < S_.bk_pattern[f + 1]; ++u)
                row[master_pos_[S_.bk_pattern_col[u]]] = F.residue(F.neg(finals_[u]));
        }
        return point_ok;
    }

private:
    // An unlucky point: the scratch row is cleared for the next one.
    PointStatus clear() {
        std::fill(W_.begin(), W_.end(), 0);
        return point_unlucky;
    }

    const LearnedSystem& S_;
    const PrimeTables& P_;
    std::vector<std::uint64_t> W_, coeff_, rows_, finals_;
    std::vector<std::int32_t> master_pos_;
    std::vector<std::uint64_t> K_, point_, T_;
};

}  // namespace

void evaluate_learned(const LearnedSystem& S, std::uint64_t prime, const std::uint64_t* points, std::size_t count,
                      std::uint64_t* out, std::uint8_t* status, int threads) {
    const std::size_t width = S.outputs();
    std::unique_ptr<PrimeTables> tables;
    try {
        tables = std::make_unique<PrimeTables>(prime, S.shape);
    } catch (const std::invalid_argument&) {
        // The propagators are degenerate modulo this prime: no point is usable.
        std::fill(out, out + count * width, 0);
        std::fill(status, status + count, static_cast<std::uint8_t>(point_unlucky));
        return;
    }
    for (std::size_t i = 0; i < count * static_cast<std::size_t>(S.variables); ++i)
        if (points[i] >= prime) throw std::invalid_argument("point values must be residues in [0, prime)");
    unsigned hw = std::thread::hardware_concurrency();
    std::size_t workers = threads > 0 ? static_cast<std::size_t>(threads) : (hw == 0 ? 1 : hw);
    workers = std::max<std::size_t>(1, std::min(workers, count));
    auto work = [&](std::size_t begin, std::size_t end) {
        Evaluator ev(S, *tables);
        for (std::size_t i = begin; i < end; ++i)
            status[i] = ev.run(points + i * S.variables, out + i * width);
    };
    if (workers == 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> pool;
    const std::size_t chunk = (count + workers - 1) / workers;
    for (std::size_t w = 0; w < workers; ++w) {
        const std::size_t begin = w * chunk, end = std::min(count, begin + chunk);
        if (begin < end) pool.emplace_back(work, begin, end);
    }
    for (auto& th : pool) th.join();
}

}  // namespace tarnwick
