/*
 * Builds the canonical form one column per level. The rows are first sorted by their key column,
 * descending, into groups of equal keys. At each level, every surviving partial ordering tries
 * each variable it has not yet used: rows are sorted by that variable's exponent, descending,
 * within their current groups. Only candidates whose resulting column is lexicographically largest
 * are kept, each with its groups refined by the new column. All ties survive, so the orderings
 * left after the last level are every ordering that reaches the form; with no variables this is a
 * single empty ordering.
 */
#include "sectors/canonical_form.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace tarnwick {

namespace {

// A partial ordering: the variables chosen, and each row's group (rows with
// equal prefixes so far; group 0 the largest prefix).
struct Partial {
    std::vector<std::uint32_t> chosen;
    std::vector<std::uint32_t> group;
};

}  // namespace

CanonicalForm canonical_form(std::span<const std::int64_t> M, std::size_t rows, std::size_t k) {
    if (rows == 0) throw std::invalid_argument("canonical_form: the zero polynomial has no canonical ordering");
    if (M.size() != rows * (k + 1)) throw std::invalid_argument("canonical_form: the matrix needs terms x (1 + variables) entries");
    auto at = [&](std::size_t r, std::size_t c) { return M[r * (k + 1) + c]; };
    CanonicalForm out;
    std::vector<std::uint32_t> order(rows);
    std::iota(order.begin(), order.end(), 0u);
    // The stable sort puts the largest keys first, so group numbers rise as the key falls.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return at(a, 0) > at(b, 0); });
    Partial first;
    first.group.assign(rows, 0);
    std::uint32_t g = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (i && at(order[i], 0) != at(order[i - 1], 0)) ++g;
        first.group[order[i]] = g;
        out.form.push_back(at(order[i], 0));
    }
    std::vector<Partial> partial{first};
    std::vector<std::int64_t> best, column(rows);
    std::vector<std::uint32_t> sorted(rows);
    std::vector<char> used(k);
    for (std::size_t level = 0; level < k; ++level) {
        std::vector<Partial> kept;
        best.clear();
        for (const Partial& p : partial) {
            std::fill(used.begin(), used.end(), 0);
            for (std::uint32_t v : p.chosen) used[v] = 1;
            for (std::uint32_t v = 0; v < k; ++v) {
                if (used[v]) continue;
                std::iota(sorted.begin(), sorted.end(), 0u);
                // Sorting by group first keeps the row order fixed by earlier levels; only rows
                // that are still tied are reordered by this variable's exponent.
                std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
                    if (p.group[a] != p.group[b]) return p.group[a] < p.group[b];
                    return at(a, 1 + v) > at(b, 1 + v);
                });
                for (std::size_t i = 0; i < rows; ++i) column[i] = at(sorted[i], 1 + v);
                // Columns compare lexicographically. A smaller column is dropped. A larger one
                // discards every candidate kept so far at this level, including candidates that
                // came from other partial orderings.
                if (!best.empty()) {
                    if (column < best) continue;
                    if (column > best) kept.clear();
                }
                best = column;
                Partial next;
                next.chosen = p.chosen;
                next.chosen.push_back(v);
                next.group.resize(rows);
                std::uint32_t h = 0;
                for (std::size_t i = 0; i < rows; ++i) {
                    // Two rows stay in one group only if they shared a group and have equal values
                    // here: a group with column values 3, 3, 1 splits into groups h and h + 1.
                    if (i && (p.group[sorted[i]] != p.group[sorted[i - 1]] || column[i] != column[i - 1])) ++h;
                    next.group[sorted[i]] = h;
                }
                kept.push_back(std::move(next));
            }
        }
        partial = std::move(kept);
        // Every kept candidate has a column equal to best, so best is the form's next column.
        out.form.insert(out.form.end(), best.begin(), best.end());
    }
    for (Partial& p : partial) out.orders.push_back(std::move(p.chosen));
    return out;
}

}  // namespace tarnwick
