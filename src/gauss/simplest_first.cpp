#include "gauss/simplest_first.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <queue>
#include <vector>

#include "field/column_map.hpp"
#include "field/conversions.hpp"
#include "field/column_queue.hpp"
#include "field/dense_row.hpp"
#include "gauss/progress.hpp"

namespace tarnwick {

namespace {

using Column = std::uint32_t;
constexpr std::uint32_t NO_ROW = UINT32_MAX;

// An equation over dense column numbers (ascending index = ascending column).
struct ColumnTerm {
    Column col;
    FieldInt coeff;
};
using ColumnRow = std::vector<ColumnTerm>;

// Writes a counter line at most every quarter second, and always when asked.
class Throttled {
public:
    Throttled(bool on, const char* label, std::uint64_t total) : on_(on), label_(label), total_(total) {}
    void tick(std::uint64_t done) {
        if (!on_ || (done & 255u) != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        progress_counter(label_, done, total_);
    }
    void finish() {
        if (!on_) return;
        progress_counter(label_, total_, total_);
        progress_write("\n");
    }

private:
    bool on_;
    const char* label_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Strict order of processing: simplest first.
bool simpler(const ColumnRow& a, const ColumnRow& b) {
    if (a.front().col != b.front().col) return a.front().col > b.front().col;
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 1; i < a.size(); ++i)
        if (a[i].col != b[i].col) return a[i].col > b[i].col;
    return false;
}

void normalise(ColumnRow& row) {
    const FieldInt s = field_inv(row.front().coeff);
    if (s.value == 1) return;
    for (ColumnTerm& t : row) t.coeff = field_mul(s, t.coeff);
}

}  // namespace

SolvedRowList solve_simplest_first(const EquationList& equations, bool progress, SimplestFirstStats* stats) {
    using Clock = std::chrono::steady_clock;
    const auto t_start = Clock::now();
    // Dense column numbers in ascending index order.
    std::vector<std::int32_t> all;
    for (const Equation& e : equations)
        for (const Term& t : e) all.push_back(t.index);
    const ColumnMap column_map(std::move(all));
    const std::size_t columns = column_map.size();
    auto column_of = [&](std::int32_t index) { return column_map.column(index); };

    // The equations over columns, and for each column the first input
    // equation leading with it (for the scale rule).
    std::vector<ColumnRow> rows;
    rows.reserve(equations.size());
    std::vector<std::uint32_t> first_leading(columns, NO_ROW);
    for (std::size_t i = 0; i < equations.size(); ++i) {
        const Equation& e = equations[i];
        if (e.empty()) continue;
        ColumnRow row;
        row.reserve(e.size());
        for (const Term& t : e) row.push_back(ColumnTerm{column_of(t.index), t.coeff});
        if (first_leading[row.front().col] == NO_ROW) first_leading[row.front().col] = static_cast<std::uint32_t>(i);
        rows.push_back(std::move(row));
    }
    const std::size_t n = rows.size();
    if (progress) {
        std::printf("Reducing %zu equations in %zu integrals (simplest first)...\n", n, columns);
        std::fflush(stdout);
    }

    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return simpler(rows[a], rows[b]); });

    const auto t_sorted = Clock::now();
    // Forward pass: pivot_of[c] is the pivot row leading with column c.
    std::vector<std::uint32_t> pivot_of(columns, NO_ROW);
    std::vector<ColumnRow> pivots;
    DenseRow dense(columns);
    ColumnQueue pending(columns);
    std::uint64_t touched_terms = 0;
    Throttled forward_progress(progress, "Equations processed: ", n);
    for (std::size_t done = 0; done < n; ++done) {
        ColumnRow& row = rows[order[done]];
        forward_progress.tick(done);
        // Fast path: a row whose entries are no pivot is already reduced.
        bool clean = true;
        for (const ColumnTerm& t : row)
            if (pivot_of[t.col] != NO_ROW) {
                clean = false;
                break;
            }
        ColumnRow left;
        if (clean) {
            left = std::move(row);
        } else {
            dense.begin();
            for (const ColumnTerm& t : row) {
                dense.set(t.col, static_cast<std::uint32_t>(t.coeff.value));
                pending.push(t.col);
            }
            // Columns come out in ascending order; a pivot row only reaches
            // columns above its own, so a column once passed is never touched again.
            while (!pending.empty()) {
                const Column c = pending.pop();
                const std::uint32_t v = dense.get(c);
                if (v == 0) continue;
                const std::uint32_t p = pivot_of[c];
                if (p == NO_ROW) {
                    left.push_back(ColumnTerm{c, FieldInt{static_cast<std::int32_t>(v)}});
                    continue;
                }
                const ColumnRow& prow = pivots[p];
                touched_terms += prow.size();
                for (std::size_t j = 1; j < prow.size(); ++j)
                    if (dense.sub_mul(prow[j].col, v, static_cast<std::uint32_t>(prow[j].coeff.value)))
                        pending.push(prow[j].col);
                dense.set(c, 0);
            }
            ColumnRow().swap(row);
        }
        if (left.empty()) continue;
        normalise(left);
        pivot_of[left.front().col] = static_cast<std::uint32_t>(pivots.size());
        pivots.push_back(std::move(left));
    }
    forward_progress.finish();
    std::vector<ColumnRow>().swap(rows);

    const auto t_forward = Clock::now();
    // Back substitution, largest pivot first: every row a step uses is final
    // and holds no pivot column but its own.
    const std::size_t r = pivots.size();
    if (progress) {
        std::printf("Back substitution on %zu rows...\n", r);
        std::fflush(stdout);
    }
    Throttled back_progress(progress, "Rows back-substituted: ", r);
    std::size_t done = 0;
    std::vector<Column> touched_columns;
    for (std::size_t c = columns; c-- > 0;) {
        const std::uint32_t p = pivot_of[c];
        if (p == NO_ROW) continue;
        back_progress.tick(done++);
        ColumnRow& row = pivots[p];
        bool holds_pivot = false;
        for (std::size_t j = 1; j < row.size(); ++j)
            if (pivot_of[row[j].col] != NO_ROW) {
                holds_pivot = true;
                break;
            }
        if (!holds_pivot) continue;
        dense.begin();
        touched_columns.clear();
        for (const ColumnTerm& t : row) {
            dense.set(t.col, static_cast<std::uint32_t>(t.coeff.value));
            touched_columns.push_back(t.col);
        }
        for (std::size_t j = 1; j < row.size(); ++j) {
            const Column d = row[j].col;
            const std::uint32_t q = pivot_of[d];
            if (q == NO_ROW) continue;
            const std::uint32_t v = dense.get(d);  // no other final row reaches column d
            const ColumnRow& prow = pivots[q];
            touched_terms += prow.size();
            for (std::size_t i = 1; i < prow.size(); ++i)
                if (dense.sub_mul(prow[i].col, v, static_cast<std::uint32_t>(prow[i].coeff.value)))
                    touched_columns.push_back(prow[i].col);
            dense.set(d, 0);
        }
        std::sort(touched_columns.begin(), touched_columns.end());
        ColumnRow reduced;
        reduced.reserve(touched_columns.size());
        for (Column e : touched_columns)
            if (const std::uint32_t v = dense.get(e); v != 0)
                reduced.push_back(ColumnTerm{e, FieldInt{static_cast<std::int32_t>(v)}});
        row = std::move(reduced);
    }
    back_progress.finish();

    const auto t_back = Clock::now();
    // Rows in descending pivot order, with the scale rule.
    SolvedRowList result;
    result.reserve(r);
    for (std::size_t c = columns; c-- > 0;) {
        const std::uint32_t p = pivot_of[c];
        if (p == NO_ROW) continue;
        const std::int32_t pivot = column_map.index(c);
        const std::uint32_t first = first_leading[c];
        if (first != NO_ROW) {
            const Equation& e = equations[first];
            bool alone = true;
            for (std::size_t j = 1; j < e.size() && alone; ++j)
                alone = pivot_of[column_of(e[j].index)] == NO_ROW;
            if (alone) {
                result.push_back(SolvedRow{pivot, e});
                continue;
            }
        }
        Equation eq;
        eq.reserve(pivots[p].size());
        for (const ColumnTerm& t : pivots[p]) eq.push_back(Term{column_map.index(t.col), t.coeff});
        result.push_back(SolvedRow{pivot, std::move(eq)});
        ColumnRow().swap(pivots[p]);
    }
    if (stats != nullptr) {
        auto seconds = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double>(b - a).count();
        };
        stats->terms_touched = touched_terms;
        stats->pivot_rows = r;
        stats->seconds_setup = seconds(t_start, t_sorted);
        stats->seconds_forward = seconds(t_sorted, t_forward);
        stats->seconds_back = seconds(t_forward, t_back);
        stats->seconds_finish = seconds(t_back, Clock::now());
    }
    return result;
}

IntSolvedRowList reduce_ibps(const IntEquationList& equations, bool progress) {
    return to_int_solved_rows(solve_simplest_first(to_field_equations(equations), progress));
}

}  // namespace tarnwick
