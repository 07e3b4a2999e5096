#include "gauss/back_substitute.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <stdexcept>
#include <utility>
#include <vector>

#include "field/column_map.hpp"
#include "field/dense_row.hpp"
#include "gauss/progress.hpp"
#include "reduce/eliminate_column.hpp"

namespace tarnwick {

namespace {

constexpr std::uint32_t NONE = UINT32_MAX;

// For each column, the positions of the rows whose pivot is that column's
// index, ascending (compressed: starts_[c] .. starts_[c + 1]).
class PivotPositions {
public:
    PivotPositions(const SolvedRowList& rows, const ColumnMap& columns) : starts_(columns.size() + 1, 0) {
        std::vector<std::uint32_t> column_of_row(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            column_of_row[i] = columns.find(rows[i].pivot);
            if (column_of_row[i] != ColumnMap::NOT_FOUND) ++starts_[column_of_row[i] + 1];
        }
        for (std::size_t c = 0; c < columns.size(); ++c) starts_[c + 1] += starts_[c];
        positions_.resize(starts_.back());
        std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (column_of_row[i] != ColumnMap::NOT_FOUND) positions_[fill[column_of_row[i]]++] = static_cast<std::uint32_t>(i);
    }

    // The first position after `after` (NONE: from the start) and before
    // `limit` whose pivot is column c's index, or NONE.
    std::uint32_t next(std::uint32_t c, std::uint32_t after, std::uint32_t limit) const {
        auto begin = positions_.begin() + starts_[c];
        auto end = positions_.begin() + starts_[c + 1];
        auto it = after == NONE ? begin : std::upper_bound(begin, end, after);
        if (it == end || *it >= limit) return NONE;
        return *it;
    }

private:
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> positions_;
};

}  // namespace

SolvedRowList back_substitute(SolvedRowList rows, bool progress) {
    const std::size_t n = rows.size();
    if (n == 0) return rows;
    std::vector<std::int32_t> all;
    for (const SolvedRow& r : rows)
        for (const Term& t : r.equation) all.push_back(t.index);
    const ColumnMap columns(std::move(all));
    const PivotPositions positions(rows, columns);

    // Inverse of each row's coefficient at its pivot, once its row is final
    // (0: not yet computed, or the row lacks its pivot).
    std::vector<FieldInt> inverse(n, FieldInt{0});
    DenseRow dense(columns.size());
    std::vector<std::uint32_t> touched;  // columns the current row has touched
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> pending;

    for (std::uint32_t k = 0; k < n; ++k) {
        Equation& current = rows[k].equation;
        // Invariant: for every column the row holds, the first later step
        // whose pivot is that column (since it last entered the row) is pending.
        for (const Term& t : current) {
            const std::uint32_t j = positions.next(columns.column(t.index), NONE, k);
            if (j != NONE) pending.push(j);
        }
        if (!pending.empty()) {
            dense.begin();
            touched.clear();
            for (const Term& t : current) {
                const std::uint32_t c = columns.column(t.index);
                dense.set(c, static_cast<std::uint32_t>(t.coeff.value));
                touched.push_back(c);
            }
            bool changed = false;
            std::uint32_t last = NONE;
            while (!pending.empty()) {
                const std::uint32_t i = pending.top();
                pending.pop();
                if (last != NONE && i <= last) continue;
                last = i;
                const std::uint32_t c = columns.column(rows[i].pivot);
                const std::uint32_t v = dense.get(c);
                if (v == 0) continue;  // the row does not hold this pivot now: the step changes nothing
                const Equation& earlier = rows[i].equation;
                if (field_is_zero(inverse[i])) {
                    const Term* at = find_term(earlier, rows[i].pivot);
                    if (at == nullptr) throw std::out_of_range("map::at");
                    inverse[i] = field_inv(at->coeff);
                }
                // The scale of the row on the way does not matter: it is
                // normalised once at the end, as each step would have left it.
                const auto f = static_cast<std::uint32_t>(field_mul(FieldInt{static_cast<std::int32_t>(v)}, inverse[i]).value);
                for (const Term& t : earlier) {
                    const std::uint32_t d = columns.column(t.index);
                    if (dense.sub_mul(d, f, static_cast<std::uint32_t>(t.coeff.value))) touched.push_back(d);
                }
                dense.set(c, 0);
                changed = true;
                // Entries the earlier row brought in may be pivots of later steps.
                for (const Term& t : earlier) {
                    const std::uint32_t j = positions.next(columns.column(t.index), i, k);
                    if (j != NONE) pending.push(j);
                }
            }
            if (changed) {
                std::sort(touched.begin(), touched.end());
                Equation reduced;
                reduced.reserve(touched.size());
                for (std::uint32_t c : touched)
                    if (const std::uint32_t v = dense.get(c); v != 0)
                        reduced.push_back(Term{columns.index(c), FieldInt{static_cast<std::int32_t>(v)}});
                normalise(reduced);
                current = std::move(reduced);
            }
        }
        if (progress) progress_counter("Rows solved: ", k + 1, n);
    }
    return rows;
}

}  // namespace tarnwick
