/*
 * Turns an integral family into numeric IBP equations. prepare_family checks the family's shape
 * and expresses every loop scalar product through the propagators by inverting the square matrix
 * of propagator coefficients; generate_ibp_system needs its result. seed_integrals lists the
 * exponent tuples to seed from. generate_ibp_system builds the seed-independent RelationTemplates
 * once, applies them to each packed seed and numbers integrals by first appearance. It then
 * renumbers every integral by complexity and sorts each equation's terms by the new index.
 */
#include "family/family.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>

#include "family/exponent_packing.hpp"
#include "family/key_numbers.hpp"
#include "gauss/progress.hpp"
#include "runtime/wording.hpp"

namespace tarnwick {

namespace {

FieldInt fi(std::int64_t x) { return field_from_int64(x); }

// Computes a + b as a - (-b).
FieldInt add(FieldInt a, FieldInt b) { return field_sub(a, field_neg(b)); }

// Inverse of a square matrix over the field by Gauss-Jordan elimination;
// returns false when it is singular.
bool invert(std::vector<std::vector<FieldInt>> a, std::vector<std::vector<FieldInt>>& inv) {
    // The matrix a is a private copy. Every row operation on it is repeated on inv, which starts
    // as the identity, so inv holds the inverse once a has become the identity. For example, with
    // a = [[0,1],[1,0]], column 0 takes row 1 as its pivot, and a single swap gives inv =
    // [[0,1],[1,0]].
    const std::size_t n = a.size();
    inv.assign(n, std::vector<FieldInt>(n, FieldInt{0}));
    for (std::size_t i = 0; i < n; ++i) inv[i][i] = FieldInt{1};
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        while (pivot < n && field_is_zero(a[pivot][col])) ++pivot;
        if (pivot == n) return false;
        std::swap(a[pivot], a[col]);
        std::swap(inv[pivot], inv[col]);
        const FieldInt s = field_inv(a[col][col]);
        for (std::size_t j = 0; j < n; ++j) {
            a[col][j] = field_mul(a[col][j], s);
            inv[col][j] = field_mul(inv[col][j], s);
        }
        for (std::size_t row = 0; row < n; ++row) {
            // Rows above the pivot are cleared as well as those below it. This leaves the column
            // zero apart from the pivot's 1, so no back substitution is needed.
            if (row == col || field_is_zero(a[row][col])) continue;
            const FieldInt f = a[row][col];
            for (std::size_t j = 0; j < n; ++j) {
                a[row][j] = field_sub(a[row][j], field_mul(f, a[col][j]));
                inv[row][j] = field_sub(inv[row][j], field_mul(f, inv[col][j]));
            }
        }
    }
    return true;
}

// Sort key: more complex first.
struct Complexity {
    int positive = 0;
    std::int64_t dots = 0;
    std::int64_t numerators = 0;
    std::uint64_t sector = 0;  // bit a: propagator a positive (a < 64)
};

// For example, e = (2, 1, 0, -1) gives positive 2, dots 3, numerators 1 and sector 0b011.
// Propagators from index 64 on are left out of the bitmask, so tuples that differ only there tie
// on it.
Complexity complexity(const std::vector<std::int32_t>& e) {
    Complexity c;
    for (std::size_t a = 0; a < e.size(); ++a) {
        const std::int32_t x = e[a];
        if (x > 0) {
            ++c.positive;
            c.dots += x;
            if (a < 64) c.sector |= std::uint64_t{1} << a;
        } else {
            c.numerators -= x;
        }
    }
    return c;
}

}  // namespace

FamilyAlgebra prepare_family(const Family& family) {
    const int L = family.loops, E = family.externals;
    if (L < 1) throw std::invalid_argument("a family needs at least one loop momentum");
    if (E < 0) throw std::invalid_argument("the number of external momenta cannot be negative");
    // n counts the scalar products that involve at least one loop momentum. For example, L = 2 and
    // E = 3 give 3 + 6 = 9, which makes the matrix below square.
    const int n = L * (L + 1) / 2 + L * E;
    if (static_cast<int>(family.momenta.size()) != n)
        throw std::invalid_argument("a family with " + counted(L, "loop") + " and " + counted(E, "external momentum", "external momenta") +
                                    " needs " + counted(n, "propagator") + ", got " +
                                    std::to_string(family.momenta.size()));
    if (static_cast<int>(family.masses_squared.size()) != n)
        throw std::invalid_argument("need one squared mass per propagator");
    if (static_cast<int>(family.external_products.size()) != E * E)
        throw std::invalid_argument("need the " + std::to_string(E) + " x " + std::to_string(E) +
                                    " matrix of external scalar products");
    for (int a = 0; a < n; ++a)
        if (static_cast<int>(family.momenta[a].size()) != L + E)
            throw std::invalid_argument("propagator " + std::to_string(a + 1) + " needs " +
                                        counted(L + E, "momentum coefficient") + ", got " + std::to_string(family.momenta[a].size()));

    FamilyAlgebra alg;
    alg.family = family;
    alg.n = n;
    const int V = L + E;
    // Slots are numbered row by row over i < L and j >= i, with both orders of a pair sharing one
    // slot. For L = 2 and E = 3, (0, 0..4) gets 0..4 and (1, 1..4) gets 5..8. Pairs of two
    // external momenta stay -1.
    alg.pair_slot.assign(V, std::vector<int>(V, -1));
    int slot = 0;
    for (int i = 0; i < L; ++i)
        for (int j = i; j < V; ++j) alg.pair_slot[i][j] = alg.pair_slot[j][i] = slot++;

    // D_a = sum_slots A[a][slot] s_slot + offset_a
    std::vector<std::vector<FieldInt>> A(n, std::vector<FieldInt>(n, FieldInt{0}));
    alg.offset.assign(n, FieldInt{0});
    // Expands q_a^2 = sum c_i c_j k_i.k_j over both index orders, so an off-diagonal pair adds 2
    // c_i c_j in total. Loop products go into A. External products, taken as known numbers, go
    // into the offset together with -m_a^2.
    for (int a = 0; a < n; ++a) {
        const auto& c = family.momenta[a];
        FieldInt off = field_neg(family.masses_squared[a]);
        for (int i = 0; i < V; ++i)
            for (int j = 0; j < V; ++j) {
                // The product is formed in 64 bits before conversion, so two 32-bit coefficients
                // cannot overflow.
                const FieldInt cc = fi(static_cast<std::int64_t>(c[i]) * c[j]);
                if (field_is_zero(cc)) continue;
                const int s = alg.pair_slot[i][j];
                if (s >= 0)
                    A[a][s] = add(A[a][s], cc);
                else
                    off = add(off, field_mul(cc, family.external_products[(i - L) * E + (j - L)]));
            }
        alg.offset[a] = off;
    }
    std::vector<std::vector<FieldInt>> inv;
    if (!invert(A, inv))
        throw std::invalid_argument(
            "the propagators do not span every scalar product that involves a loop momentum "
            "(add irreducible numerators as extra propagators)");
    // s = inv (D - offset): inverse[slot][b] = inv[slot][b]
    alg.inverse = inv;
    return alg;
}

// Each non-empty subset of top's propagators is a bitmask, and pos and neg split all n propagators
// between it and the rest. The recursion writes every entry of e before each push, so reusing e
// across masks leaves no stale values. For example, two top propagators with dots 1 and numerators
// 0 give (1,0), (2,0), (0,1), (0,2), (1,1), (1,2) and (2,1).
std::vector<std::vector<std::int32_t>> seed_integrals(const std::vector<int>& top, int dots, int numerators) {
    const int n = static_cast<int>(top.size());
    std::vector<std::vector<std::int32_t>> seeds;
    std::vector<int> in_top;
    for (int a = 0; a < n; ++a)
        if (top[a]) in_top.push_back(a);
    const int t = static_cast<int>(in_top.size());
    if (t > 24) throw std::invalid_argument("a top sector of " + std::to_string(t) + " propagators has too many subsectors to seed");
    std::vector<std::int32_t> e(n, 0);
    for (std::uint32_t mask = 1; mask < (1u << t); ++mask) {
        std::vector<int> pos, neg;
        for (int a = 0; a < n; ++a) {
            bool positive = false;
            for (int k = 0; k < t; ++k)
                if (in_top[k] == a && (mask >> k) & 1u) positive = true;
            (positive ? pos : neg).push_back(a);
        }
        // distribute up to `dots` extra powers over pos and up to `numerators` over neg
        std::function<void(std::size_t, int)> fill_neg;
        // Both fillers are std::function so that each can call itself. fill_neg is declared first
        // so that fill_pos can capture it by reference before it is assigned. The exponent
        // sequence (sector, then extra powers in increasing order) sets the order of the seeds.
        std::function<void(std::size_t, int)> fill_pos = [&](std::size_t k, int left) {
            if (k == pos.size()) {
                fill_neg(0, numerators);
                return;
            }
            for (int x = 0; x <= left; ++x) {
                e[pos[k]] = 1 + x;
                fill_pos(k + 1, left - x);
            }
        };
        fill_neg = [&](std::size_t k, int left) {
            if (k == neg.size()) {
                seeds.push_back(e);
                return;
            }
            for (int x = 0; x <= left; ++x) {
                // Numerator powers run 0, -1, ..., -left, so their sum never goes below
                // -numerators.
                e[neg[k]] = -x;
                fill_neg(k + 1, left - x);
            }
        };
        fill_pos(0, dots);
    }
    return seeds;
}

namespace {

// The relations of every seed share one shape. For the relation (i, j) the
// term of propagator a is -2 nu_a c_ai (k_j . q_a) I(nu + e_a), and k_j . q_a
// rewritten through the propagators shifts the exponents by e_a or e_a - e_b.
// So the coefficient of I(nu + delta) is sum_a nu_a T[a][delta] (+ d at
// delta = 0 when i = j) with T independent of the seed: it is computed once,
// and a seed's relation is a weighted sum of a few short rows.
class RelationTemplates {
public:
    // Delta d indexes a shift of the exponents: 0 is none, 1 + a is +e_a, and 1 + n + a*n + b is
    // e_a - e_b. For n = 9 there are 91 deltas, and a = 2, b = 5 is delta 33. shift_ holds each
    // delta as an amount to add to a packed key. unit(a) - unit(b) wraps as unsigned, but it adds
    // correctly because fits keeps every field away from its limits.
    RelationTemplates(const FamilyAlgebra& alg, const Packing& pk) : n_(alg.n) {
        const Family& f = alg.family;
        const int L = f.loops, E = f.externals, V = L + E, n = alg.n;
        const int deltas = 1 + n + n * n;
        shift_.assign(deltas, 0);
        for (int a = 0; a < n; ++a) {
            shift_[1 + a] = pk.unit(a);
            for (int b = 0; b < n; ++b) shift_[1 + n + a * n + b] = pk.unit(a) - pk.unit(b);
        }
        // There is one relation per loop index i and per momentum j, L * (L + E) in total. The
        // dimension term appears only for j = i.
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < V; ++j) {
                Relation rel;
                rel.dimension_term = i == j;
                rel.per_propagator.resize(n);
                for (int a = 0; a < n; ++a) {
                    std::vector<FieldInt> dense(deltas, FieldInt{0});
                    const std::int32_t cai = f.momenta[a][i];
                    if (cai != 0) {
                        // The seed's nu_a is left out here and multiplied in per seed, which keeps
                        // the templates independent of the seed.
                        const FieldInt factor = fi(-2ll * cai);
                        for (int m = 0; m < V; ++m) {
                            const std::int32_t cam = f.momenta[a][m];
                            if (cam == 0) continue;
                            const FieldInt w = field_mul(factor, fi(cam));
                            const int s = alg.pair_slot[j][m];
                            // A product of two external momenta is a known number, so it only
                            // scales I(nu + e_a).
                            if (s < 0) {
                                dense[1 + a] = add(dense[1 + a], field_mul(w, f.external_products[(j - L) * E + (m - L)]));
                                continue;
                            }
                            for (int b = 0; b < n; ++b) {
                                const FieldInt g = alg.inverse[s][b];
                                if (field_is_zero(g)) continue;
                                // D_b cancels one power of D_a when b = a, giving the unshifted
                                // integral at delta 0. The -offset_b part of D_b - offset_b stays
                                // at e_a.
                                const int d = a == b ? 0 : 1 + n + a * n + b;
                                dense[d] = add(dense[d], field_mul(w, g));
                                dense[1 + a] = field_sub(dense[1 + a], field_mul(field_mul(w, g), alg.offset[b]));
                            }
                        }
                    }
                    // Only non-zero entries are kept, so each seed touches just the short rows.
                    for (int d = 0; d < deltas; ++d)
                        if (!field_is_zero(dense[d])) rel.per_propagator[a].emplace_back(d, dense[d]);
                }
                relations_.push_back(std::move(rel));
            }
        }
        // accumulator_ stays all zero between relations; relations() depends on this.
        accumulator_.assign(deltas, FieldInt{0});
    }

    // Calls emit(key, coefficient) for every non-zero term of every relation
    // of the seed that keeps at least one propagator (an integral without one
    // is scaleless and vanishes), relation by relation, and done() after each.
    template <class Emit, class Done>
    void relations(const std::vector<std::int32_t>& seed, std::uint64_t key, FieldInt dimension, Emit emit, Done done) {
        // bump records a delta in used_ the first time it is touched. The find guard covers a sum
        // that cancels to zero and is then bumped again. Each used entry is cleared after
        // emission, which restores the all-zero accumulator. done() runs even when nothing was
        // emitted.
        for (const Relation& rel : relations_) {
            used_.clear();
            auto bump = [&](int d, FieldInt v) {
                if (field_is_zero(accumulator_[d]) && std::find(used_.begin(), used_.end(), d) == used_.end())
                    used_.push_back(d);
                accumulator_[d] = add(accumulator_[d], v);
            };
            if (rel.dimension_term) bump(0, dimension);
            for (int a = 0; a < n_; ++a) {
                // A zero exponent multiplies the whole row by nu_a = 0.
                if (seed[a] == 0) continue;
                const FieldInt nu = fi(seed[a]);
                for (const auto& [d, t] : rel.per_propagator[a]) bump(d, field_mul(nu, t));
            }
            for (int d : used_) {
                // Distinct deltas are distinct shifts, so a key is emitted at most once per
                // relation.
                if (!field_is_zero(accumulator_[d]) && positive_after(seed, d) > 0) emit(key + shift_[d], accumulator_[d]);
                accumulator_[d] = FieldInt{0};
            }
            done();
        }
    }

private:
    // Number of positive exponents of seed + delta d.
    int positive_after(const std::vector<std::int32_t>& seed, int d) const {
        int positive = 0;
        for (std::int32_t x : seed) positive += x > 0;
        if (d == 0) return positive;
        // With a shift of +e_a, the count goes up only if exponent a was 0.
        if (d <= n_) return positive + (seed[d - 1] == 0);
        const int a = (d - 1 - n_) / n_, b = (d - 1 - n_) % n_;
        // For example, seed (1, 0) with n = 2 and d = 5 decodes to a = 1 and b = 0. This gives 1 +
        // 1 - 1 = 1, matching the shifted tuple (0, 1).
        return positive + (seed[a] == 0) - (seed[b] == 1);
    }

    struct Relation {
        bool dimension_term = false;
        std::vector<std::vector<std::pair<int, FieldInt>>> per_propagator;  // a -> (delta, T[a][delta])
    };
    int n_;
    std::vector<std::uint64_t> shift_;
    std::vector<Relation> relations_;
    std::vector<FieldInt> accumulator_;
    std::vector<int> used_;
};

}  // namespace

IbpSystem generate_ibp_system(const FamilyAlgebra& alg, const std::vector<std::vector<std::int32_t>>& seeds,
                              bool progress, const Interrupt& interrupt) {
    const Packing pk(alg.n);
    for (const auto& s : seeds) {
        if (static_cast<int>(s.size()) != alg.n)
            throw std::invalid_argument("a seed needs " + counted(alg.n, "exponent") + ", got " +
                                        std::to_string(s.size()));
        // Exponents are checked one step beyond the seed, since a relation shifts each exponent by
        // at most one.
        if (!pk.fits(s))
            throw std::invalid_argument("seed exponents must lie within " + std::to_string(-pk.bias + 1) + " .. " +
                                        std::to_string(pk.bias - 2) + " for " + std::to_string(alg.n) +
                                        " propagators");
    }
    // Relations over provisional integral numbers, then renumbered by complexity.
    RelationTemplates templates(alg, pk);
    KeyNumbers number(seeds.size() * 8);
    std::vector<std::uint64_t> keys;
    std::vector<std::vector<std::pair<std::int32_t, FieldInt>>> relations;
    std::vector<std::pair<std::int32_t, FieldInt>> eq;
    if (progress) {
        std::printf("Generating IBP relations of %zu seeds...\n", seeds.size());
        std::fflush(stdout);
    }
    Throttled seed_progress(progress, "Seeds processed: ", seeds.size());
    InterruptPoll poll(interrupt);
    std::uint64_t done_seeds = 0;
    for (const auto& seed : seeds) {
        // The counter reports the seeds finished before the current one.
        seed_progress.tick(done_seeds++);
        poll.tick();
        templates.relations(
            seed, pk.pack(seed), alg.family.dimension,
            [&](std::uint64_t k, FieldInt c) {
                bool fresh = false;
                // A new key takes the next free provisional id, keys.size(), and is appended, so
                // keys[id] is always that id's key.
                const std::int32_t id = number.find_or_add(k, static_cast<std::int32_t>(keys.size()), fresh);
                if (fresh) keys.push_back(k);
                eq.emplace_back(id, c);
            },
            [&] {
                // A relation whose terms all cancelled or vanished is not stored.
                if (!eq.empty()) relations.push_back(eq);
                eq.clear();
            });
    }
    seed_progress.finish();
    poll.check();
    std::vector<std::vector<std::int32_t>> tuples;
    tuples.reserve(keys.size());
    for (std::uint64_t k : keys) {
        poll.tick();
        tuples.push_back(pk.unpack(k));
    }
    // Complexity computed once per integral, not once per comparison.
    std::vector<Complexity> measure(tuples.size());
    for (std::size_t i = 0; i < tuples.size(); ++i) measure[i] = complexity(tuples[i]);
    std::vector<std::int32_t> order(tuples.size());
    std::iota(order.begin(), order.end(), 0);
    poll.check();
    // Provisional ids are distinct keys, hence distinct tuples, so the final comparison of tuples
    // never ties and the order is fully determined. For example, (1, 1, 0) comes before (2, 0, 0)
    // because it has two positive exponents.
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        poll.tick();  // may throw: std::sort leaves `order` valid, and it is dropped
        const Complexity& ca = measure[a];
        const Complexity& cb = measure[b];
        if (ca.positive != cb.positive) return ca.positive > cb.positive;
        if (ca.dots != cb.dots) return ca.dots > cb.dots;
        if (ca.numerators != cb.numerators) return ca.numerators > cb.numerators;
        // a sector with later propagators (the irreducible numerators, listed
        // last) is the more complex one: masters stay in the earlier sectors
        if (ca.sector != cb.sector) return ca.sector > cb.sector;
        return tuples[a] > tuples[b];
    });
    // rank maps a provisional id to its final index, so integrals[r] is the tuple of order[r].
    std::vector<std::int32_t> rank(tuples.size());
    IbpSystem sys;
    sys.integrals.reserve(tuples.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = static_cast<std::int32_t>(r);
        sys.integrals.push_back(std::move(tuples[order[r]]));
    }
    sys.equations.reserve(relations.size());
    poll.check();
    for (auto& rel : relations) {
        poll.tick();
        // Ids within one relation are distinct, so sorting needs no merging of terms.
        for (auto& [k, v] : rel) k = rank[k];
        std::sort(rel.begin(), rel.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        sys.equations.push_back(std::move(rel));
    }
    return sys;
}

}  // namespace tarnwick
