// Learning: generation with provenance, recorded simplest-first elimination,
// masters, and mark and sweep down to what the targets need.
#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "family/exponent_packing.hpp"
#include "family/key_numbers.hpp"
#include "field/column_queue.hpp"
#include "field/large_allocator.hpp"
#include "learn/generate_relations.hpp"
#include "learn/learned_system.hpp"
#include "runtime/parallel.hpp"
#include "runtime/wording.hpp"

namespace tarnwick {

namespace {

constexpr std::uint32_t NONE = UINT32_MAX;

using Term = RelationTerm;

// The pivot rows' entries, pivot first (value 1), in one array so that a row
// costs one run of cache lines.
#pragma pack(push, 4)
struct Entry {
    std::uint32_t col;
    std::uint64_t val;
};
#pragma pack(pop)

// A recorded forward elimination: each equation in turn is reduced with every
// earlier pivot row whose column it reaches; what is left, normalised to a
// leading coefficient 1, becomes the pivot row of its leading column, or the
// equation is dropped as redundant. Per pivot row: its equation, the rows it
// was reduced with (in order), the columns that cancelled, its entries.
struct RecordedElimination {
    LargeVector<std::uint32_t> pivot_of;  // column -> its pivot row, or NONE
    LargeVector<std::uint32_t> row_eq;
    LargeVector<std::uint32_t> row_ops{0}, row_zero{0}, row_pat{0};
    LargeVector<std::uint32_t> op_row, zero_col;
    LargeVector<Entry> pat;
    std::uint64_t multiply_adds = 0;  // done by the elimination
    bool complete = true;             // false: stopped when multiply_adds passed the budget
};

RecordedElimination eliminate_recorded(const WordField& F, const LargeVector<Term>& terms,
                                       const LargeVector<std::uint32_t>& eq_start,
                                       const LargeVector<std::uint32_t>& order, std::size_t columns,
                                       InterruptPoll& poll, std::uint64_t budget = UINT64_MAX) {
    RecordedElimination out;
    out.pivot_of.assign(columns, NONE);
    LargeVector<std::uint32_t>& pivot_of = out.pivot_of;
    LargeVector<std::uint32_t>& row_eq = out.row_eq;
    LargeVector<std::uint32_t>& op_row = out.op_row;
    LargeVector<std::uint32_t>& zero_col = out.zero_col;
    LargeVector<Entry>& pat = out.pat;
    // Per column where its pivot row's entries after the pivot lie, so that
    // using a row costs one more load. Memory latency, not arithmetic, bounds
    // this loop.
    struct Reach {
        std::uint32_t row = NONE, begin = 0, end = 0;
    };
    LargeVector<Reach> reach(columns);
    LargeVector<std::uint64_t> W(columns, 0);
    ColumnQueue queue(columns);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> left;
    for (std::uint32_t e : order) {
        poll.tick();
        for (std::uint32_t i = eq_start[e]; i < eq_start[e + 1]; ++i) {
            W[terms[i].col] = terms[i].value;
            queue.push(terms[i].col);
        }
        const std::size_t ops_mark = op_row.size(), zero_mark = zero_col.size();
        left.clear();
        while (!queue.empty()) {
            const std::uint32_t c = queue.pop();
            const std::uint64_t v = W[c];
            W[c] = 0;
            if (v == 0) {
                zero_col.push_back(c);
                continue;
            }
            const Reach r = reach[c];
            if (r.row == NONE) {
                left.emplace_back(c, v);
                continue;
            }
            op_row.push_back(r.row);
            out.multiply_adds += r.end - r.begin;
            for (const Entry* it = pat.data() + r.begin, *stop = pat.data() + r.end; it != stop; ++it) {
                const std::uint32_t m = it->col;
                const std::uint64_t x = F.mul(v, it->val);
                if (queue.contains(m)) {
                    W[m] = F.sub(W[m], x);
                } else {
                    W[m] = F.neg(x);
                    queue.push(m);
                }
            }
        }
        if (out.multiply_adds > budget) {
            out.complete = false;
            break;
        }
        if (left.empty()) {  // redundant: dropped
            op_row.resize(ops_mark);
            zero_col.resize(zero_mark);
            continue;
        }
        const std::uint64_t s = F.inv(left.front().second);
        for (const auto& [c, v] : left) {
            pat.push_back(Entry{c, F.mul(v, s)});
        }
        pivot_of[left.front().first] = static_cast<std::uint32_t>(row_eq.size());
        reach[left.front().first] = Reach{static_cast<std::uint32_t>(row_eq.size()), out.row_pat.back() + 1,
                                          static_cast<std::uint32_t>(pat.size())};
        row_eq.push_back(e);
        out.row_ops.push_back(static_cast<std::uint32_t>(op_row.size()));
        out.row_zero.push_back(static_cast<std::uint32_t>(zero_col.size()));
        out.row_pat.push_back(static_cast<std::uint32_t>(pat.size()));
    }
    return out;
}

// The equations a recorded elimination used for the targets' reduction: the
// pivot rows of the target columns, every pivot row their entries reach
// (back substitution), transitively, and every row those were reduced with,
// transitively. `used` is empty when a target column has no pivot row and is
// outside the seeds, or when the rows reach a column that has none and is
// outside the seeds: the targets may not be reduced, and learning reports
// them from the whole system.
struct EquationUse {
    std::vector<char> used;          // per equation
    std::uint64_t multiply_adds = 0;  // of the used rows' reductions, a measure of the program's length
};

EquationUse equations_used(const RecordedElimination& rec, std::size_t equations,
                           const std::vector<std::uint32_t>& target_cols,
                           const std::function<bool(std::uint32_t)>& inside, bool strict) {
    const std::size_t rows = rec.row_eq.size();
    std::vector<char> needed(rows, 0);
    std::vector<std::uint32_t> work, reached;
    for (std::uint32_t c : target_cols) {
        const std::uint32_t k = rec.pivot_of[c];
        if (k == NONE) {
            if (strict && !inside(c)) return {};
            continue;
        }
        if (!needed[k]) {
            needed[k] = 1;
            work.push_back(k);
        }
    }
    while (!work.empty()) {
        const std::uint32_t k = work.back();
        work.pop_back();
        reached.push_back(k);
        for (std::uint32_t t = rec.row_pat[k] + 1; t < rec.row_pat[k + 1]; ++t) {
            const std::uint32_t c = rec.pat[t].col;
            const std::uint32_t q = rec.pivot_of[c];
            if (q == NONE) {
                if (strict && !inside(c)) return {};
                continue;
            }
            if (!needed[q]) {
                needed[q] = 1;
                work.push_back(q);
            }
        }
    }
    work = std::move(reached);
    while (!work.empty()) {
        const std::uint32_t k = work.back();
        work.pop_back();
        for (std::uint32_t o = rec.row_ops[k]; o < rec.row_ops[k + 1]; ++o)
            if (const std::uint32_t q = rec.op_row[o]; !needed[q]) {
                needed[q] = 1;
                work.push_back(q);
            }
    }
    EquationUse out;
    out.used.assign(equations, 0);
    for (std::size_t k = 0; k < rows; ++k) {
        if (!needed[k]) continue;
        out.used[rec.row_eq[k]] = 1;
        for (std::uint32_t o = rec.row_ops[k]; o < rec.row_ops[k + 1]; ++o)
            out.multiply_adds += rec.row_pat[rec.op_row[o] + 1] - rec.row_pat[rec.op_row[o]] - 1;
    }
    return out;
}

}  // namespace

LearnResult learn_reduction(const LearnInput& in, const Interrupt& interrupt) {
    InterruptPoll poll(interrupt);
    auto mark = std::chrono::steady_clock::now();
    auto lap = [&mark](double& seconds) {  // adds the time since the last lap to `seconds`
        const auto now = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(now - mark).count();
        mark = now;
    };
    const FamilyShape& sh = in.shape;
    const int n = sh.n, L = sh.loops, E = sh.externals, V = L + E, R = sh.relations(), D = sh.deltas();
    if (n < 1 || n > 32) throw std::invalid_argument("a family for learning needs 1 to 32 propagators");
    const Packing pk(n);
    const std::size_t standard = static_cast<std::size_t>(n + E * E + 1);
    if (in.kinematics.size() != standard)
        throw std::invalid_argument("need one expression per squared mass, external product and the dimension");
    if (in.coefficients.inputs != standard)
        throw std::invalid_argument("the coefficient program's inputs must be the " + std::to_string(standard) +
                                    " kinematic quantities");
    check_coefficient_program(in.coefficients);
    const std::size_t further_terms = in.relation_coefficients.size();
    if (in.relation_exponents.size() != further_terms * static_cast<std::size_t>(n))
        throw std::invalid_argument("further relations need " + counted(n, "exponent") + " per term");
    if (in.relation_starts.empty() || in.relation_starts.front() != 0 || in.relation_starts.back() != further_terms ||
        !std::is_sorted(in.relation_starts.begin(), in.relation_starts.end()))
        throw std::invalid_argument("further relations: starts must rise from 0 to the number of terms");
    std::vector<std::int32_t> one_term(static_cast<std::size_t>(n));
    for (std::size_t t = 0; t < further_terms; ++t) {
        if (in.relation_coefficients[t] >= in.coefficients.outputs.size())
            throw std::invalid_argument("a further relation's coefficient is not one of the coefficient program's");
        std::copy_n(&in.relation_exponents[t * n], n, one_term.begin());
        if (!pk.fits(one_term)) throw std::invalid_argument("exponents of a further relation too large");
    }
    for (const auto& prog : in.kinematics) check_program(prog, in.variables);
    if (static_cast<int>(in.point.size()) != in.variables)
        throw std::invalid_argument("the learning point needs one value per variable");
    for (const auto& s : in.seeds) {
        if (static_cast<int>(s.size()) != n)
            throw std::invalid_argument("a seed needs " + counted(n, "exponent"));
        if (!pk.fits(s)) throw std::invalid_argument("seed exponents too large for " + counted(n, "propagator"));
    }
    for (const auto& t : in.targets)
        if (static_cast<int>(t.size()) != n)
            throw std::invalid_argument("a target needs " + counted(n, "exponent"));

    const WordField F(in.prime);
    LearnResult result;
    std::vector<std::uint64_t> point(in.variables), K(in.kinematics.size());
    for (int v = 0; v < in.variables; ++v) point[v] = F.from_residue(in.point[v]);
    for (std::size_t q = 0; q < K.size(); ++q)
        if (!evaluate_program(F, in.kinematics[q], point.data(), K[q])) {
            result.unlucky_point = true;
            return result;
        }
    // the further relations' coefficients at the learning point
    std::vector<std::uint64_t> coefficient_values;
    if (!in.coefficients.outputs.empty()) {
        std::vector<std::uint64_t> constants, values(in.coefficients.values());
        if (!coefficient_constants(F, in.coefficients, constants)) {
            result.unlucky_point = true;
            return result;
        }
        evaluate_coefficients(F, in.coefficients, constants, K.data(), K.size(), 1, values.data());
        for (std::uint32_t o : in.coefficients.outputs) coefficient_values.push_back(values[o]);
    }
    const std::uint64_t dimension = K[n + E * E];
    const LoopAlgebra alg = loop_algebra(F, sh);
    std::vector<std::uint64_t> T;
    relation_templates(F, sh, alg, K.data(), K.data() + n, T);
    // Sparse templates: (r, a) -> non-zero (delta, value).
    RelationTemplates tpl;
    tpl.relations = R;
    tpl.momenta = V;
    tpl.dimension = dimension;
    tpl.sparse.resize(static_cast<std::size_t>(R) * n);
    for (int r = 0; r < R; ++r)
        for (int a = 0; a < n; ++a)
            for (int d = 0; d < D; ++d)
                if (const std::uint64_t t = T[(static_cast<std::size_t>(r) * n + a) * D + d]; t != 0)
                    tpl.sparse[static_cast<std::size_t>(r) * n + a].emplace_back(d, t);
    tpl.shift.assign(D, 0);
    for (int a = 0; a < n; ++a) {
        tpl.shift[1 + a] = pk.unit(a);
        for (int b = 0; b < n; ++b) tpl.shift[1 + n + a * n + b] = pk.unit(a) - pk.unit(b);
    }
    const std::size_t threads = thread_count(in.threads, SIZE_MAX);

    // Generation over provisional integral numbers.
    GeneratedRelations gen = generate_relations(F, pk, in.seeds, tpl, threads, poll);
    KeyNumbers& number = gen.number;
    LargeVector<std::uint64_t>& keys = gen.keys;
    LargeVector<Term>& terms = gen.terms;
    LargeVector<std::uint32_t>& eq_start = gen.eq_start;
    LargeVector<std::uint32_t>& eq_seed = gen.eq_seed;
    LargeVector<std::uint32_t>& eq_relation = gen.eq_relation;
    // Further relations, then I = 0 for every integral of a zero sector.
    for (std::size_t i = 0; i + 1 < in.relation_starts.size(); ++i) {
        for (std::uint32_t t = in.relation_starts[i]; t < in.relation_starts[i + 1]; ++t) {
            const std::uint32_t q = in.relation_coefficients[t];
            if (coefficient_values[q] == 0) continue;
            std::copy_n(&in.relation_exponents[static_cast<std::size_t>(t) * n], n, one_term.begin());
            bool fresh = false;
            const std::uint64_t key = pk.pack(one_term);
            const std::int32_t col = number.find_or_add(key, static_cast<std::int32_t>(keys.size()), fresh);
            if (fresh) keys.push_back(key);
            terms.push_back(Term{static_cast<std::uint32_t>(col), q, coefficient_values[q]});
        }
        if (terms.size() != eq_start.back()) {
            eq_start.push_back(static_cast<std::uint32_t>(terms.size()));
            eq_seed.push_back(0);
            eq_relation.push_back(FURTHER_RELATION);
        }
    }
    if (!in.zero_sectors.empty()) {
        const std::unordered_set<std::uint32_t> zero(in.zero_sectors.begin(), in.zero_sectors.end());
        for (std::size_t c = 0; c < keys.size(); ++c) {
            std::uint32_t sector = 0;
            for (int a = 0; a < n; ++a)
                if (pk.field(keys[c], a) > 0) sector |= 1u << a;
            if (!zero.count(sector)) continue;
            terms.push_back(Term{static_cast<std::uint32_t>(c), 0, F.one});
            eq_start.push_back(static_cast<std::uint32_t>(terms.size()));
            eq_seed.push_back(0);
            eq_relation.push_back(ZERO_RELATION);
        }
    }
    lap(result.generation_seconds);
    const std::size_t n_eq = eq_seed.size(), columns = keys.size();
    result.system.generated_equations = n_eq;
    result.system.generated_integrals = columns;

    // Columns in the order of reduce_ibps's integral numbering: more complex first.
    // One sort key per column, read off the packed exponents without
    // unpacking: more positive exponents, more dots, more numerator powers,
    // the sector with the later propagators (as a bitmask, larger first), then
    // the exponents themselves, larger first (lexicographic order is the order
    // of the fields reversed into one word).
    struct Rank {
        std::uint64_t major;   // positive, dots, numerators
        std::uint64_t sector;  // bit a: exponent a positive
        std::uint64_t exps;    // the biased fields, first exponent highest
        std::uint32_t col;
    };
    // Preferred integrals: after every other integral with as many positive
    // exponents (their major has no sum of positive exponents, which is at
    // least 1 for the others), in the order given.
    std::unordered_map<std::uint64_t, std::uint64_t> preferred;
    for (std::size_t k = 0; k < in.preferred.size(); ++k)
        if (static_cast<int>(in.preferred[k].size()) == n && pk.fits(in.preferred[k]))
            preferred.emplace(pk.pack(in.preferred[k]), in.preferred.size() - k);
    LargeVector<Rank> ranks(columns);
    const std::size_t column_parts = parts_for(threads, columns, 16384);
    run_parts(column_parts, [&](std::size_t p) {
        const auto [begin, end] = part_range(columns, column_parts, p);
        for (std::size_t i = begin; i < end; ++i) {
            std::uint64_t positive = 0, dots = 0, numerators = 0, sector = 0, rev = 0;
            for (int a = 0; a < n; ++a) {
                const std::int32_t x = pk.field(keys[i], a);
                if (x > 0) {
                    ++positive;
                    sector |= std::uint64_t{1} << a;
                    dots += static_cast<std::uint64_t>(x);
                } else {
                    numerators += static_cast<std::uint64_t>(-x);
                }
                rev = (rev << pk.bits) | static_cast<std::uint64_t>(x + pk.bias);
            }
            ranks[i] = Rank{(positive << 48) | (dots << 24) | numerators, sector, rev, static_cast<std::uint32_t>(i)};
            if (!preferred.empty()) {
                const auto it = preferred.find(keys[i]);
                if (it != preferred.end()) ranks[i] = Rank{positive << 48, 0, it->second, static_cast<std::uint32_t>(i)};
            }
        }
    });
    // A strict total order: no two integrals have the same exponents.
    parallel_sort(
        ranks.begin(), ranks.end(),
        [](const Rank& a, const Rank& b) {
            if (a.major != b.major) return a.major > b.major;
            if (a.sector != b.sector) return a.sector > b.sector;
            return a.exps > b.exps;
        },
        column_parts);
    std::vector<std::uint32_t> by_rank(columns);
    for (std::size_t c = 0; c < columns; ++c) by_rank[c] = ranks[c].col;
    auto tuple_of = [&](std::uint32_t provisional) { return pk.unpack(keys[provisional]); };
    LargeVector<std::uint32_t> col_of(columns);
    for (std::size_t c = 0; c < columns; ++c) col_of[by_rank[c]] = static_cast<std::uint32_t>(c);
    // Terms onto the final columns, each equation's in ascending column.
    // Equations are short: insertion sort beats the general one here.
    const std::size_t equation_parts = parts_for(threads, n_eq, 16384);
    run_parts(equation_parts, [&](std::size_t p) {
        const auto [begin, end] = part_range(n_eq, equation_parts, p);
        for (std::size_t e = begin; e < end; ++e) {
            Term* const first = terms.data() + eq_start[e];
            Term* const last = terms.data() + eq_start[e + 1];
            for (Term* i = first; i < last; ++i) i->col = col_of[i->col];
            for (Term* i = first + 1; i < last; ++i) {
                const Term t = *i;
                Term* j = i;
                for (; j > first && (j - 1)->col > t.col; --j) *j = *(j - 1);
                *j = t;
            }
        }
    });
    poll.check();

    // Simplest first: largest leading column, then shorter, then the further
    // columns, largest first, then input order.
    // The leading column and the length decide most comparisons: one word
    // per equation holds both (larger word first), so that only ties read
    // the equations' further columns.
    struct Lead {
        std::uint64_t key;  // leading column, then the complement of the length
        std::uint32_t eq;
    };
    LargeVector<Lead> leads(n_eq);
    for (std::uint32_t e = 0; e < n_eq; ++e)
        leads[e] = Lead{(static_cast<std::uint64_t>(terms[eq_start[e]].col) << 32) |
                            (0xFFFFFFFFu - (eq_start[e + 1] - eq_start[e])),
                        e};
    // A strict total order: ties end on the equation's number.
    parallel_sort(leads.begin(), leads.end(), [&](const Lead& x, const Lead& y) {
        if (x.key != y.key) return x.key > y.key;
        const Term* pa = &terms[eq_start[x.eq]];
        const Term* pb = &terms[eq_start[y.eq]];
        const std::uint32_t len = eq_start[x.eq + 1] - eq_start[x.eq];
        for (std::uint32_t i = 1; i < len; ++i)
            if (pa[i].col != pb[i].col) return pa[i].col > pb[i].col;
        return x.eq < y.eq;
    }, equation_parts);
    LargeVector<std::uint32_t> order(n_eq);
    for (std::size_t i = 0; i < n_eq; ++i) order[i] = leads[i].eq;
    LargeVector<Lead>().swap(leads);

    lap(result.ordering_seconds);

    // Which integrals are inside the seeds (masters can only be those).
    std::unordered_set<std::uint64_t> seed_keys;
    seed_keys.reserve(in.seeds.size() * 2);
    for (const auto& s : in.seeds) seed_keys.insert(pk.pack(s));
    auto inside = [&](std::uint32_t c) { return seed_keys.count(keys[by_rank[c]]) != 0; };

    // Recorded forward elimination over the whole system.
    RecordedElimination rec = eliminate_recorded(F, terms, eq_start, order, columns, poll);
    const std::size_t independent = rec.row_eq.size();
    lap(result.elimination_seconds);

    // Selection of the equations the targets need. The elimination above,
    // marked and swept, keeps every equation the targets' reduction used. An
    // elimination that takes the equations of simpler seeds first (fewer
    // dots, then fewer numerator powers, then more lines; zero sectors
    // first, the further relations with the simplest seeds or after every
    // seed), each level in the order above, often reduces the targets with
    // far fewer: the recorded elimination then runs again over just those,
    // in the order above (which builds shorter rows from them than the
    // selecting one), and is kept when its program is shorter; each try
    // starts from the equations of the best so far (xbox2l2m on its
    // preferred masters: 27,800 of 60,800 rows, 4.1 M forward multiply-adds
    // a point instead of 10.0 M; box2l 1.7 M instead of 2.0 M). A selecting
    // elimination that costs more than twice the whole system's is given up.
    // The equations span every target's reduction
    // and the masters are the columns without a pivot in any elimination of
    // the system, so the reduction (masters and coefficients) stays the same;
    // only the program that computes it changes.
    if (in.select_equations && n_eq > 0) {
        std::vector<std::uint32_t> target_cols;
        bool all_found = true;
        for (const auto& target : in.targets) {
            const std::int32_t found = pk.fits(target) ? number.find(pk.pack(target)) : -1;
            if (found < 0) {
                all_found = false;
                break;
            }
            target_cols.push_back(col_of[static_cast<std::uint32_t>(found)]);
        }
        EquationUse best;
        if (all_found) best = equations_used(rec, n_eq, target_cols, inside, true);
        // level of a seed: (dots, numerator powers, lines missing), larger later
        std::vector<std::uint64_t> seed_level(in.seeds.size());
        for (std::size_t s = 0; s < in.seeds.size(); ++s) {
            std::uint64_t lines = 0, dots = 0, numerators = 0;
            for (std::int32_t x : in.seeds[s]) {
                if (x > 0) {
                    ++lines;
                    dots += static_cast<std::uint64_t>(x - 1);
                } else {
                    numerators += static_cast<std::uint64_t>(-x);
                }
            }
            seed_level[s] = (dots << 40) | (numerators << 20) | (static_cast<std::uint64_t>(n) - lines);
        }
        const bool further = !in.relation_coefficients.empty();
        const std::uint64_t whole_work = rec.multiply_adds;
        for (const std::uint64_t further_level : {static_cast<std::uint64_t>(n) + 1, UINT64_MAX}) {
            if (best.used.empty()) break;  // the targets may not reduce: the whole system reports them
            if (!further && further_level == UINT64_MAX) break;  // the same order again
            auto level = [&](std::uint32_t e) -> std::uint64_t {
                if (eq_relation[e] == ZERO_RELATION) return 0;
                if (eq_relation[e] == FURTHER_RELATION) return further_level;
                return seed_level[eq_seed[e]];
            };
            LargeVector<std::uint32_t> chosen;
            for (std::uint32_t e : order)
                if (best.used[e]) chosen.push_back(e);
            std::stable_sort(chosen.begin(), chosen.end(),
                             [&](std::uint32_t x, std::uint32_t y) { return level(x) < level(y); });
            EquationUse use;
            {
                const RecordedElimination selecting =
                    eliminate_recorded(F, terms, eq_start, chosen, columns, poll, 2 * whole_work);
                if (!selecting.complete) continue;  // more work than twice the whole system's: given up
                use = equations_used(selecting, n_eq, target_cols, inside, false);
            }
            std::size_t kept = 0;
            for (std::uint32_t e : order)
                if (use.used[e]) chosen[kept++] = e;
            chosen.resize(kept);
            RecordedElimination again = eliminate_recorded(F, terms, eq_start, chosen, columns, poll);
            EquationUse cost = equations_used(again, n_eq, target_cols, inside, false);
            if (cost.multiply_adds < best.multiply_adds) {
                rec = std::move(again);
                best = std::move(cost);
            }
        }
        lap(result.selection_seconds);
    }

    LargeVector<std::uint32_t>& pivot_of = rec.pivot_of;
    LargeVector<std::uint32_t>& row_eq = rec.row_eq;
    LargeVector<std::uint32_t>& row_ops = rec.row_ops;
    LargeVector<std::uint32_t>& row_zero = rec.row_zero;
    LargeVector<std::uint32_t>& row_pat = rec.row_pat;
    LargeVector<std::uint32_t>& op_row = rec.op_row;
    LargeVector<std::uint32_t>& zero_col = rec.zero_col;
    LargeVector<Entry>& pat = rec.pat;
    LargeVector<std::uint64_t> W(columns, 0);
    const std::size_t rows = row_eq.size();
    result.system.independent_equations = independent;

    // Targets: their columns, and the masters (non-pivot columns inside the seeds).
    std::vector<char> final_needed(rows, 0);
    std::vector<std::uint32_t> work;
    std::vector<std::int64_t> target_col(in.targets.size(), -1);
    for (std::size_t t = 0; t < in.targets.size(); ++t) {
        const auto& target = in.targets[t];
        const std::int32_t found = pk.fits(target) ? number.find(pk.pack(target)) : -1;
        if (found < 0) {
            result.unreduced.push_back(UnreducedTarget{target, {}});
            continue;
        }
        const std::uint32_t c = col_of[static_cast<std::uint32_t>(found)];
        target_col[t] = c;
        if (pivot_of[c] == NONE) {
            if (!inside(c)) result.unreduced.push_back(UnreducedTarget{target, {tuple_of(by_rank[c])}});
            continue;
        }
        if (!final_needed[pivot_of[c]]) {
            final_needed[pivot_of[c]] = 1;
            work.push_back(pivot_of[c]);
        }
    }
    while (!work.empty()) {
        const std::uint32_t k = work.back();
        work.pop_back();
        for (std::uint32_t t = row_pat[k] + 1; t < row_pat[k + 1]; ++t)
            if (const std::uint32_t q = pivot_of[pat[t].col]; q != NONE && !final_needed[q]) {
                final_needed[q] = 1;
                work.push_back(q);
            }
    }

    // Final rows, largest pivot column first, at the learning point.
    std::vector<std::uint32_t> final_order;
    for (std::size_t c = columns; c-- > 0;)
        if (pivot_of[c] != NONE && final_needed[pivot_of[c]]) final_order.push_back(pivot_of[c]);
    std::vector<std::uint32_t> final_of_row(rows, NONE);
    std::vector<std::uint32_t> fin_row;
    Starts fin_ops{0}, fin_zero{0}, fin_pat{0};
    std::vector<std::uint32_t> fin_op_final, fin_op_pos, fin_zero_col, fin_pat_col;
    std::vector<std::uint64_t> fin_val;
    std::vector<std::uint32_t> touched;
    std::vector<char> is_touched(columns, 0);
    auto touch = [&](std::uint32_t m) {
        if (!is_touched[m]) {
            is_touched[m] = 1;
            touched.push_back(m);
        }
    };
    for (std::uint32_t k : final_order) {
        poll.tick();
        touched.clear();
        for (std::uint32_t t = row_pat[k] + 1; t < row_pat[k + 1]; ++t) {
            const std::uint32_t c = pat[t].col;
            const std::uint64_t v = pat[t].val;
            const std::uint32_t q = pivot_of[c];
            if (q == NONE) {
                touch(c);
                W[c] = F.add(W[c], v);
                continue;
            }
            const std::uint32_t f = final_of_row[q];
            fin_op_final.push_back(f);
            fin_op_pos.push_back(t - row_pat[k]);
            for (std::uint32_t u = fin_pat[f]; u < fin_pat[f + 1]; ++u) {
                const std::uint32_t m = fin_pat_col[u];
                touch(m);
                W[m] = F.sub(W[m], F.mul(v, fin_val[u]));
            }
        }
        std::sort(touched.begin(), touched.end());
        for (std::uint32_t m : touched) {
            if (W[m] == 0) {
                fin_zero_col.push_back(m);
            } else {
                fin_pat_col.push_back(m);
                fin_val.push_back(W[m]);
            }
            W[m] = 0;
            is_touched[m] = 0;
        }
        final_of_row[k] = static_cast<std::uint32_t>(fin_row.size());
        fin_row.push_back(k);
        fin_ops.push_back(static_cast<std::uint32_t>(fin_op_final.size()));
        fin_zero.push_back(static_cast<std::uint32_t>(fin_zero_col.size()));
        fin_pat.push_back(static_cast<std::uint32_t>(fin_pat_col.size()));
    }

    // Masters the targets reach; targets that still hold integrals outside the seeds.
    std::vector<char> is_master(columns, 0);
    for (std::size_t t = 0; t < in.targets.size(); ++t) {
        if (target_col[t] < 0) continue;
        const auto c = static_cast<std::uint32_t>(target_col[t]);
        if (pivot_of[c] == NONE) {
            if (inside(c)) is_master[c] = 1;
            continue;
        }
        const std::uint32_t f = final_of_row[pivot_of[c]];
        UnreducedTarget bad{in.targets[t], {}};
        for (std::uint32_t u = fin_pat[f]; u < fin_pat[f + 1]; ++u) {
            const std::uint32_t m = fin_pat_col[u];
            if (inside(m))
                is_master[m] = 1;
            else
                bad.outside.push_back(tuple_of(by_rank[m]));
        }
        if (!bad.outside.empty()) result.unreduced.push_back(std::move(bad));
    }
    if (!result.unreduced.empty()) {
        lap(result.selection_seconds);
        return result;
    }

    // Mark: pivot rows the needed final rows start from, and every row their
    // forward reduction used, transitively.
    std::vector<char> row_needed(rows, 0);
    for (std::uint32_t k : fin_row) {
        row_needed[k] = 1;
        work.push_back(k);
    }
    while (!work.empty()) {
        const std::uint32_t k = work.back();
        work.pop_back();
        for (std::uint32_t o = row_ops[k]; o < row_ops[k + 1]; ++o)
            if (!row_needed[op_row[o]]) {
                row_needed[op_row[o]] = 1;
                work.push_back(op_row[o]);
            }
    }

    // Sweep: compact rows, equations, seeds and columns.
    LearnedSystem& S = result.system;
    S.shape = sh;
    S.variables = in.variables;
    S.kinematics = in.kinematics;
    std::vector<char> col_used(columns, 0);
    std::vector<std::uint32_t> new_row(rows, NONE);
    for (std::uint32_t k = 0; k < rows; ++k) {
        if (!row_needed[k]) continue;
        new_row[k] = static_cast<std::uint32_t>(S.fw_eq.size());
        S.fw_eq.push_back(row_eq[k]);
        const std::uint32_t e = row_eq[k];
        for (std::uint32_t i = eq_start[e]; i < eq_start[e + 1]; ++i) col_used[terms[i].col] = 1;
        for (std::uint32_t z = row_zero[k]; z < row_zero[k + 1]; ++z) col_used[zero_col[z]] = 1;
        for (std::uint32_t t = row_pat[k]; t < row_pat[k + 1]; ++t) col_used[pat[t].col] = 1;
    }
    for (std::uint32_t z : fin_zero_col) col_used[z] = 1;
    std::vector<std::uint32_t> compact(columns, NONE);
    std::uint32_t next = 0;
    for (std::size_t c = 0; c < columns; ++c)
        if (col_used[c] || is_master[c]) compact[c] = next++;
    S.columns = next;
    // Equations and seeds.
    std::vector<std::uint32_t> new_seed(in.seeds.size(), NONE);
    S.eq_terms.push_back(0);
    std::uint64_t mults = 0;
    for (std::uint32_t& e : S.fw_eq) {
        // Further relations and I = 0 of a zero sector come from no seed
        // (there may be none at all: every sector zero) and cost no
        // multiplication; their seed entry is 0 and never read.
        const bool ibp = eq_relation[e] != FURTHER_RELATION && eq_relation[e] != ZERO_RELATION;
        std::uint32_t kept_seed = 0;
        int nonzero_nu = 0;
        if (ibp) {
            const std::uint32_t s = eq_seed[e];
            if (new_seed[s] == NONE) {
                new_seed[s] = static_cast<std::uint32_t>(S.seed_exponents.size() / n);
                S.seed_exponents.insert(S.seed_exponents.end(), in.seeds[s].begin(), in.seeds[s].end());
            }
            kept_seed = new_seed[s];
            for (std::int32_t x : in.seeds[s]) nonzero_nu += x != 0;
        }
        S.eq_seed.push_back(kept_seed);
        S.eq_relation.push_back(eq_relation[e]);
        for (std::uint32_t i = eq_start[e]; i < eq_start[e + 1]; ++i) {
            S.term_col.push_back(compact[terms[i].col]);
            S.term_delta.push_back(terms[i].delta);
            if (ibp) mults += terms[i].delta == 0 ? nonzero_nu : 1;   // the others are read, not computed
        }
        S.eq_terms.push_back(static_cast<std::uint32_t>(S.term_col.size()));
        e = static_cast<std::uint32_t>(S.eq_seed.size() - 1);
    }
    S.fw_ops.push_back(0);
    S.fw_zero.push_back(0);
    S.fw_pattern.push_back(0);
    for (std::uint32_t k = 0; k < rows; ++k) {
        if (!row_needed[k]) continue;
        for (std::uint32_t o = row_ops[k]; o < row_ops[k + 1]; ++o) {
            const std::uint32_t q = op_row[o];
            S.fw_op_row.push_back(new_row[q]);
            mults += row_pat[q + 1] - row_pat[q] - 1;
        }
        for (std::uint32_t z = row_zero[k]; z < row_zero[k + 1]; ++z) S.fw_zero_col.push_back(compact[zero_col[z]]);
        for (std::uint32_t t = row_pat[k]; t < row_pat[k + 1]; ++t) S.fw_pattern_col.push_back(compact[pat[t].col]);
        mults += row_pat[k + 1] - row_pat[k];
        S.fw_ops.push_back(static_cast<std::uint32_t>(S.fw_op_row.size()));
        S.fw_zero.push_back(static_cast<std::uint32_t>(S.fw_zero_col.size()));
        S.fw_pattern.push_back(static_cast<std::uint32_t>(S.fw_pattern_col.size()));
    }
    S.bk_ops.push_back(0);
    S.bk_zero.push_back(0);
    S.bk_pattern.push_back(0);
    for (std::size_t f = 0; f < fin_row.size(); ++f) {
        S.bk_row.push_back(new_row[fin_row[f]]);
        for (std::uint32_t o = fin_ops[f]; o < fin_ops[f + 1]; ++o) {
            S.bk_op_final.push_back(fin_op_final[o]);
            S.bk_op_pos.push_back(fin_op_pos[o]);
            mults += fin_pat[fin_op_final[o] + 1] - fin_pat[fin_op_final[o]];
        }
        for (std::uint32_t z = fin_zero[f]; z < fin_zero[f + 1]; ++z) S.bk_zero_col.push_back(compact[fin_zero_col[z]]);
        for (std::uint32_t u = fin_pat[f]; u < fin_pat[f + 1]; ++u) S.bk_pattern_col.push_back(compact[fin_pat_col[u]]);
        S.bk_ops.push_back(static_cast<std::uint32_t>(S.bk_op_final.size()));
        S.bk_zero.push_back(static_cast<std::uint32_t>(S.bk_zero_col.size()));
        S.bk_pattern.push_back(static_cast<std::uint32_t>(S.bk_pattern_col.size()));
    }
    // Only the coefficients of kept further relations stay, renumbered.
    {
        std::vector<std::uint32_t> new_coefficient(in.coefficients.outputs.size(), NONE), keep;
        for (std::size_t e = 0; e < S.eq_relation.size(); ++e) {
            if (S.eq_relation[e] != FURTHER_RELATION) continue;
            for (std::uint32_t i = S.eq_terms[e]; i < S.eq_terms[e + 1]; ++i) new_coefficient[S.term_delta[i]] = 0;
        }
        for (std::size_t c = 0; c < new_coefficient.size(); ++c)
            if (new_coefficient[c] != NONE) {
                new_coefficient[c] = static_cast<std::uint32_t>(keep.size());
                keep.push_back(static_cast<std::uint32_t>(c));
            }
        for (std::size_t e = 0; e < S.eq_relation.size(); ++e) {
            if (S.eq_relation[e] != FURTHER_RELATION) continue;
            for (std::uint32_t i = S.eq_terms[e]; i < S.eq_terms[e + 1]; ++i)
                S.term_delta[i] = new_coefficient[S.term_delta[i]];
        }
        S.coefficients = keep_coefficients(in.coefficients, keep);
        mults += coefficient_multiplications(S.coefficients);
    }
    S.multiplications = mults;
    for (std::size_t c = 0; c < columns; ++c)
        if (is_master[c]) {
            S.masters.push_back(tuple_of(by_rank[c]));
            S.master_col.push_back(compact[c]);
        }
    S.targets = in.targets;
    for (std::size_t t = 0; t < in.targets.size(); ++t) {
        const auto c = static_cast<std::uint32_t>(target_col[t]);
        if (pivot_of[c] == NONE) {
            S.target_final.push_back(-1);
            const auto pos = std::find(S.master_col.begin(), S.master_col.end(), compact[c]) - S.master_col.begin();
            S.target_master.push_back(static_cast<std::int32_t>(pos));
        } else {
            S.target_final.push_back(static_cast<std::int32_t>(final_of_row[pivot_of[c]]));
            S.target_master.push_back(-1);
        }
    }
    index_output_pairs(S);
    lap(result.selection_seconds);
    return result;
}

}  // namespace tarnwick
