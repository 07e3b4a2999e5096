// Generation by ranges of seeds, one per thread: each range numbers its own
// integrals, and the ranges are then joined in seed order, later ranges'
// integrals renumbered into the first one's table.
#include "learn/generate_relations.hpp"

#include <atomic>

#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

// Number of positive exponents of seed + delta d, given `positive` of the seed.
int positive_after(const std::vector<std::int32_t>& seed, int positive, int n, int d) {
    if (d == 0) return positive;
    if (d <= n) return positive + (seed[d - 1] == 0);
    const int a = (d - 1 - n) / n, b = (d - 1 - n) % n;
    return positive + (seed[a] == 0) - (seed[b] == 1);
}

// The relations of seeds [begin, end) into `out` (empty), numbered on their
// own. Room is reserved for `terms` terms, `relations` equations and the
// integrals of `seeds_room` seeds: upper bounds, so that the arrays never
// move while they grow (pages reserved beyond the real count are never
// touched).
void generate_range(const WordField& F, const Packing& pk, const std::vector<std::vector<std::int32_t>>& seeds,
                    std::size_t begin, std::size_t end, const RelationTemplates& tpl, std::size_t terms,
                    std::size_t relations, std::size_t seeds_room, GeneratedRelations& out, InterruptPoll* poll,
                    const std::atomic<bool>& failed) {
    const int n = pk.n, R = tpl.relations, V = tpl.momenta;
    const std::size_t D = tpl.shift.size();
    out.terms.reserve(terms);
    out.eq_start.reserve(relations + 1);
    out.eq_seed.reserve(relations);
    out.eq_relation.reserve(relations);
    out.number = KeyNumbers(seeds_room * 8);

    std::vector<std::uint64_t> acc(D, 0);
    std::vector<int> used;  // the deltas this relation touched, in order
    std::vector<char> is_used(D, 0);
    std::vector<std::uint64_t> nu(static_cast<std::size_t>(n));  // the seed's exponents in the field
    for (std::size_t s = begin; s < end; ++s) {
        if (poll != nullptr) poll->tick();
        if (((s - begin) & 255u) == 0 && failed.load(std::memory_order_relaxed)) return;
        const auto& seed = seeds[s];
        const std::uint64_t key = pk.pack(seed);
        int positive = 0;
        for (int a = 0; a < n; ++a) {
            positive += seed[a] > 0;
            nu[a] = F.from_int(seed[a]);
        }
        for (int r = 0; r < R; ++r) {
            used.clear();
            auto bump = [&](int d, std::uint64_t v) {
                if (!is_used[d]) {
                    is_used[d] = 1;
                    used.push_back(d);
                }
                acc[d] = F.add(acc[d], v);
            };
            if (r / V == r % V) bump(0, tpl.dimension);
            for (int a = 0; a < n; ++a) {
                if (seed[a] == 0) continue;
                for (const auto& [d, t] : tpl.sparse[static_cast<std::size_t>(r) * n + a]) bump(d, F.mul(nu[a], t));
            }
            for (int d : used)
                if (acc[d] != 0) out.number.prefetch(key + tpl.shift[d]);
            for (int d : used) {
                if (acc[d] != 0 && positive_after(seed, positive, n, d) > 0) {
                    bool fresh = false;
                    const std::uint64_t k = key + tpl.shift[d];
                    const std::int32_t col =
                        out.number.find_or_add(k, static_cast<std::int32_t>(out.keys.size()), fresh);
                    if (fresh) out.keys.push_back(k);
                    out.terms.push_back(
                        RelationTerm{static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(d), acc[d]});
                }
                acc[d] = 0;
                is_used[d] = 0;
            }
            if (out.terms.size() != out.eq_start.back()) {
                out.eq_start.push_back(static_cast<std::uint32_t>(out.terms.size()));
                out.eq_seed.push_back(static_cast<std::uint32_t>(s));
                out.eq_relation.push_back(static_cast<std::uint32_t>(r));
            }
        }
    }
}

}  // namespace

GeneratedRelations generate_relations(const WordField& F, const Packing& pk,
                                      const std::vector<std::vector<std::int32_t>>& seeds,
                                      const RelationTemplates& tpl, std::size_t threads, InterruptPoll& poll) {
    // An upper bound on each seed's terms: one per relation and template entry.
    const int n = pk.n, R = tpl.relations;
    std::vector<std::size_t> bound(seeds.size() + 1, 0);
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        std::size_t b = static_cast<std::size_t>(R);
        for (int a = 0; a < n; ++a)
            if (seeds[s][a] != 0)
                for (int r = 0; r < R; ++r) b += tpl.sparse[static_cast<std::size_t>(r) * n + a].size();
        bound[s + 1] = bound[s] + b;
    }
    // Ranges of seeds of about equal bound, and at least a few thousand seeds
    // each: a thread costs more than a few hundred seeds take.
    const std::size_t parts = std::max<std::size_t>(1, std::min(threads, seeds.size() / 2048));
    std::vector<std::size_t> cut(parts + 1, seeds.size());
    cut[0] = 0;
    for (std::size_t p = 1; p < parts; ++p)
        cut[p] = static_cast<std::size_t>(
            std::lower_bound(bound.begin(), bound.end(), bound.back() * p / parts) - bound.begin());
    // The first range is the one the others are joined into: it has room for all.
    std::vector<GeneratedRelations> part(parts);
    std::atomic<bool> failed{false};
    run_parts(
        parts,
        [&](std::size_t p) {
            const std::size_t b = p == 0 ? 0 : cut[p], e = p == 0 ? seeds.size() : cut[p + 1];
            generate_range(F, pk, seeds, cut[p], cut[p + 1], tpl, bound[e] - bound[b], (e - b) * R, e - b, part[p],
                           p == 0 ? &poll : nullptr, failed);
        },
        &failed);
    GeneratedRelations out = std::move(part[0]);
    if (parts == 1) return out;
    // Join: later ranges' integrals numbered into the first range's table.
    std::vector<std::uint32_t> renumber;
    for (std::size_t p = 1; p < parts; ++p) {
        poll.check();
        const GeneratedRelations& g = part[p];
        renumber.resize(g.keys.size());
        for (std::size_t c = 0; c < g.keys.size(); ++c) {
            bool fresh = false;
            renumber[c] = static_cast<std::uint32_t>(
                out.number.find_or_add(g.keys[c], static_cast<std::int32_t>(out.keys.size()), fresh));
            if (fresh) out.keys.push_back(g.keys[c]);
        }
        const auto offset = static_cast<std::uint32_t>(out.terms.size());
        for (const RelationTerm& t : g.terms) out.terms.push_back(RelationTerm{renumber[t.col], t.delta, t.value});
        for (std::size_t e = 0; e < g.eq_seed.size(); ++e) {
            out.eq_start.push_back(offset + g.eq_start[e + 1]);
            out.eq_seed.push_back(g.eq_seed[e]);
            out.eq_relation.push_back(g.eq_relation[e]);
        }
        part[p] = GeneratedRelations{};
    }
    return out;
}

}  // namespace tarnwick
