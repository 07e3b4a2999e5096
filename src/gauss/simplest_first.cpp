#include "gauss/simplest_first.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "field/column_map.hpp"
#include "field/dense_row.hpp"
#include "field/large_allocator.hpp"
#include "field/pending_row.hpp"
#include "gauss/progress.hpp"
#include "runtime/interrupt.hpp"

namespace tarnwick {

namespace {

using Column = std::uint32_t;
constexpr std::uint32_t NO_ROW = UINT32_MAX;

// An entry over dense column numbers (ascending index = ascending column).
struct ColumnTerm {
    Column col;
    FieldInt coeff;
};

// Rows in one arena: row r is terms[start[r] .. start[r + 1]). One allocation
// for all rows instead of one per row.
class RowArena {
public:
    RowArena() { start_.push_back(0); }
    std::size_t size() const { return start_.size() - 1; }
    std::size_t terms() const { return terms_.size(); }
    void reserve(std::size_t rows, std::size_t terms) {
        start_.reserve(rows + 1);
        terms_.reserve(terms);
    }
    const ColumnTerm* begin(std::size_t r) const { return terms_.data() + start_[r]; }
    const ColumnTerm* end(std::size_t r) const { return terms_.data() + start_[r + 1]; }
    std::size_t length(std::size_t r) const { return start_[r + 1] - start_[r]; }
    // Row r, and row r without its leading entry (rows are never empty).
    std::span<const ColumnTerm> row(std::size_t r) const { return {begin(r), end(r)}; }
    std::span<const ColumnTerm> tail(std::size_t r) const { return {begin(r) + 1, end(r)}; }
    // Appends one row; `row` must not point into this arena.
    std::uint32_t append(const ColumnTerm* first, const ColumnTerm* last) {
        terms_.insert(terms_.end(), first, last);
        start_.push_back(terms_.size());
        return static_cast<std::uint32_t>(size() - 1);
    }
    // Builds a row term by term: push, then close (empty rows are dropped by
    // the caller before closing).
    void push(ColumnTerm t) { terms_.push_back(t); }
    bool open_empty() const { return terms_.size() == start_.back(); }
    std::uint32_t close() {
        start_.push_back(terms_.size());
        return static_cast<std::uint32_t>(size() - 1);
    }
    void clear() {
        LargeVector<ColumnTerm>().swap(terms_);
        LargeVector<std::size_t>(1, 0).swap(start_);
    }

private:
    LargeVector<ColumnTerm> terms_;
    LargeVector<std::size_t> start_;
};

// Strict order of processing: simplest first (largest leading column; then
// shorter; then by the further columns, largest first), ties in input order.
// The first two criteria and the second column are packed into a key, so the
// sort reads the rows themselves only for the rare pairs that agree on all three.
struct SortKey {
    std::uint64_t lead_and_length;  // (UINT32_MAX - leading column) << 32 | length
    std::uint32_t second;           // UINT32_MAX - second column, 0 for one-term rows
    std::uint32_t row;
};

SortKey sort_key(const RowArena& rows, std::uint32_t r) {
    const ColumnTerm* p = rows.begin(r);
    const std::size_t length = rows.length(r);
    return SortKey{(std::uint64_t{UINT32_MAX - p->col} << 32) | static_cast<std::uint32_t>(length),
                   length > 1 ? UINT32_MAX - p[1].col : 0u, r};
}

bool simpler(const RowArena& rows, const SortKey& a, const SortKey& b) {
    if (a.lead_and_length != b.lead_and_length) return a.lead_and_length < b.lead_and_length;
    if (a.second != b.second) return a.second < b.second;
    const ColumnTerm* pa = rows.begin(a.row);
    const ColumnTerm* pb = rows.begin(b.row);
    for (std::size_t i = 2; i < rows.length(a.row); ++i)
        if (pa[i].col != pb[i].col) return pa[i].col > pb[i].col;
    return a.row < b.row;
}

void normalise(std::span<ColumnTerm> row) {
    const FieldInt s = field_inv(row.front().coeff);
    if (s.value == 1) return;
    for (ColumnTerm& t : row) t.coeff = field_mul(s, t.coeff);
}

// The two kinds of input: field equations, or integer equations whose
// coefficients are reduced here (an entry reducing to 0 is no term).
FieldInt field_coeff(const Term& t) { return t.coeff; }
FieldInt field_coeff(const IntTerm& t) { return field_from_int(t.coeff); }

// The kinds of output: field rows, integer rows, or an integer row table,
// each built row by row: start_row, then put in ascending index order.
template <class Rows>
void reserve(Rows& out, std::size_t rows, std::size_t) {
    out.reserve(rows);
}
void reserve(IntRowTable& out, std::size_t rows, std::size_t terms) { out.reserve(rows, terms); }
template <class Rows>
void start_row(Rows& out, std::int32_t pivot, std::size_t length) {
    out.push_back({pivot, {}});
    out.back().equation.reserve(length);
}
void start_row(IntRowTable& out, std::int32_t pivot, std::size_t) { out.start_row(pivot); }
void put(SolvedRowList& out, std::int32_t index, FieldInt c) { out.back().equation.push_back(Term{index, c}); }
void put(IntSolvedRowList& out, std::int32_t index, FieldInt c) {
    out.back().equation.push_back(IntTerm{index, c.value});
}
void put(IntRowTable& out, std::int32_t index, FieldInt c) { out.push(IntTerm{index, c.value}); }
template <class Rows>
void end_row(Rows&) {}
void end_row(IntRowTable& out) { out.end_row(); }

// Whether any entry of `terms` lies in a column that has a pivot row.
bool holds_pivot(std::span<const ColumnTerm> terms, const LargeVector<std::uint32_t>& pivot_of) {
    for (const ColumnTerm& t : terms)
        if (pivot_of[t.col] != NO_ROW) return true;
    return false;
}

// Reduces the row scattered into `row` against pivot rows, smallest column
// first: a column for which pivot(c) names a pivot row (leading with c, with
// coefficient 1) is eliminated with it; every other non-zero column is written
// to `out` in ascending order. Returns how many were written; `row` is left
// empty. Precondition: each pivot row reaches only columns above its own.
template <class Pivot>
std::size_t eliminate_pending(PendingRow& row, const RowArena& pivots, Pivot pivot, ColumnTerm* out,
                              std::uint64_t& touched_terms) {
    std::size_t size = 0;
    while (!row.empty()) {
        std::uint32_t v = 0;
        const Column c = row.pop(&v);
        if (v == 0) continue;
        const std::uint32_t p = pivot(c);
        if (p == NO_ROW) {
            out[size++] = ColumnTerm{c, FieldInt{static_cast<std::int32_t>(v)}};
            continue;
        }
        touched_terms += pivots.length(p);
        for (const ColumnTerm& t : pivots.tail(p)) row.sub_mul(t.col, v, static_cast<std::uint32_t>(t.coeff.value));
    }
    return size;
}

template <class Rows, class EqList>
Rows solve(const EqList& equations, bool progress, SimplestFirstStats* stats, const Interrupt& interrupt) {
    InterruptPoll poll(interrupt);
    using Clock = std::chrono::steady_clock;
    const auto t_start = Clock::now();
    // Dense column numbers in ascending index order.
    std::size_t total_terms = 0;
    for (const auto& e : equations) total_terms += e.size();
    const ColumnMap column_map = ColumnMap::of([&](auto&& f) {
        for (const auto& e : equations)
            for (const auto& t : e) f(t.index);
    });
    const std::size_t columns = column_map.size();
    poll.check();

    // The equations over columns, and for each column the first input
    // equation leading with it (for the scale rule).
    RowArena rows;
    rows.reserve(equations.size(), total_terms);
    LargeVector<std::uint32_t> first_leading(columns, NO_ROW);
    for (std::size_t i = 0; i < equations.size(); ++i) {
        for (const auto& t : equations[i])
            if (const FieldInt c = field_coeff(t); !field_is_zero(c)) rows.push(ColumnTerm{column_map.column(t.index), c});
        if (rows.open_empty()) continue;
        const std::uint32_t r = rows.close();
        const Column lead = rows.begin(r)->col;
        if (first_leading[lead] == NO_ROW) first_leading[lead] = static_cast<std::uint32_t>(i);
    }
    const std::size_t n = rows.size();
    poll.check();
    if (progress) {
        std::printf("Reducing %zu equations in %zu integrals (simplest first)...\n", n, columns);
        std::fflush(stdout);
    }

    LargeVector<std::uint32_t> order(n);
    {
        LargeVector<SortKey> keys(n);
        for (std::uint32_t r = 0; r < n; ++r) keys[r] = sort_key(rows, r);
        std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) { return simpler(rows, a, b); });
        for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].row;
    }

    poll.check();
    const auto t_sorted = Clock::now();
    // Forward pass: pivot_of[c] is the pivot row leading with column c; a
    // pivot row holds no pivot column known when it was made (or last
    // reduced) but its own.
    LargeVector<std::uint32_t> pivot_of(columns, NO_ROW);
    RowArena pivots;
    pivots.reserve(std::min(n, columns), total_terms);
    PendingRow pending(columns);
    // What is left of the current row; a row never holds more than all columns.
    LargeVector<ColumnTerm> left_terms(columns);
    ColumnTerm* const left = left_terms.data();
    std::size_t left_size = 0;
    std::uint64_t touched_terms = 0;
    // A pivot row about to be used may hold columns that became pivots after
    // it was made; each use would then repeat their elimination in the row
    // being reduced. Instead the pivot row itself is reduced once against the
    // pivot rows known now (a new version, appended), and later uses take the
    // reduced version. Its leading column and coefficient 1 stay.
    PendingRow refreshing(columns);
    LargeVector<ColumnTerm> fresh_terms(columns);
    auto current = [&](Column lead, std::uint32_t p) -> std::uint32_t {
        if (!holds_pivot(pivots.tail(p), pivot_of)) return p;
        for (const ColumnTerm& t : pivots.row(p)) refreshing.put(t.col, static_cast<std::uint32_t>(t.coeff.value));
        const std::size_t size = eliminate_pending(
            refreshing, pivots, [&](Column c) { return c == lead ? NO_ROW : pivot_of[c]; }, fresh_terms.data(),
            touched_terms);
        const std::uint32_t fresh = pivots.append(fresh_terms.data(), fresh_terms.data() + size);
        pivot_of[lead] = fresh;
        return fresh;
    };
    Throttled forward_progress(progress, "Equations processed: ", n);
    for (std::size_t done = 0; done < n; ++done) {
        const std::uint32_t r = order[done];
        forward_progress.tick(done);
        poll.tick();
        left_size = 0;
        if (!holds_pivot(rows.row(r), pivot_of)) {
            // No entry is a pivot: the row is already reduced.
            for (const ColumnTerm& t : rows.row(r)) left[left_size++] = t;
        } else {
            for (const ColumnTerm& t : rows.row(r))
                pending.put(t.col, static_cast<std::uint32_t>(t.coeff.value));
            // Columns come out in ascending order; a pivot row only reaches
            // columns above its own, so a column once passed is never touched again.
            left_size = eliminate_pending(
                pending, pivots,
                [&](Column c) {
                    const std::uint32_t p = pivot_of[c];
                    return p == NO_ROW ? NO_ROW : current(c, p);
                },
                left, touched_terms);
        }
        if (left_size == 0) continue;
        normalise(std::span<ColumnTerm>(left, left_size));
        pivot_of[left[0].col] = pivots.append(left, left + left_size);
    }
    forward_progress.finish();
    rows.clear();

    // Back substitution, largest pivot first: every row a step uses is final
    // and holds no pivot column but its own.
    std::size_t r_count = 0;  // distinct pivots (the arena also holds superseded versions)
    for (std::size_t c = 0; c < columns; ++c) r_count += pivot_of[c] != NO_ROW;
    if (progress) {
        std::printf("Back substitution on %zu rows...\n", r_count);
        std::fflush(stdout);
    }
    const auto t_forward = Clock::now();
    Throttled back_progress(progress, "Rows back-substituted: ", r_count);
    DenseRow dense(columns);
    RowArena finals;
    finals.reserve(r_count, pivots.terms());
    LargeVector<std::uint32_t> final_of(columns, NO_ROW);
    std::vector<Column> touched_columns;
    std::vector<ColumnTerm> reduced;
    std::size_t done = 0;
    for (std::size_t c = columns; c-- > 0;) {
        const std::uint32_t p = pivot_of[c];
        if (p == NO_ROW) continue;
        back_progress.tick(done++);
        poll.tick();
        if (!holds_pivot(pivots.tail(p), pivot_of)) {
            final_of[c] = finals.append(pivots.begin(p), pivots.end(p));
            continue;
        }
        dense.begin();
        touched_columns.clear();
        for (const ColumnTerm& t : pivots.row(p)) {
            dense.set(t.col, static_cast<std::uint32_t>(t.coeff.value));
            touched_columns.push_back(t.col);
        }
        for (const ColumnTerm& t : pivots.tail(p)) {
            const std::uint32_t q = final_of[t.col];
            if (q == NO_ROW) continue;
            const std::uint32_t v = dense.get(t.col);  // no other final row reaches this column
            touched_terms += finals.length(q);
            for (const ColumnTerm& u : finals.tail(q))
                if (dense.sub_mul(u.col, v, static_cast<std::uint32_t>(u.coeff.value))) touched_columns.push_back(u.col);
            dense.set(t.col, 0);
        }
        std::sort(touched_columns.begin(), touched_columns.end());
        reduced.clear();
        for (Column e : touched_columns)
            if (const std::uint32_t v = dense.get(e); v != 0)
                reduced.push_back(ColumnTerm{e, FieldInt{static_cast<std::int32_t>(v)}});
        final_of[c] = finals.append(reduced.data(), reduced.data() + reduced.size());
    }
    back_progress.finish();
    pivots.clear();

    const auto t_back = Clock::now();
    // Rows in descending pivot order, with the scale rule.
    Rows result;
    reserve(result, r_count, finals.terms());
    for (std::size_t c = columns; c-- > 0;) {
        const std::uint32_t q = final_of[c];
        if (q == NO_ROW) continue;
        const std::int32_t pivot = column_map.index(c);
        const std::uint32_t first = first_leading[c];
        if (first != NO_ROW) {
            bool alone = true;
            for (const auto& t : equations[first])
                if (t.index != pivot && !field_is_zero(field_coeff(t)) &&
                    pivot_of[column_map.column(t.index)] != NO_ROW) {
                    alone = false;
                    break;
                }
            if (alone) {
                start_row(result, pivot, equations[first].size());
                for (const auto& t : equations[first])
                    if (const FieldInt c = field_coeff(t); !field_is_zero(c)) put(result, t.index, c);
                end_row(result);
                continue;
            }
        }
        start_row(result, pivot, finals.length(q));
        for (const ColumnTerm& t : finals.row(q))
            put(result, column_map.index(t.col), t.coeff);
        end_row(result);
    }
    if (stats != nullptr) {
        auto seconds = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double>(b - a).count();
        };
        stats->terms_touched = touched_terms;
        stats->pivot_rows = r_count;
        stats->seconds_setup = seconds(t_start, t_sorted);
        stats->seconds_forward = seconds(t_sorted, t_forward);
        stats->seconds_back = seconds(t_forward, t_back);
        stats->seconds_finish = seconds(t_back, Clock::now());
    }
    return result;
}

}  // namespace

SolvedRowList solve_simplest_first(const EquationList& equations, bool progress, SimplestFirstStats* stats) {
    return solve<SolvedRowList>(equations, progress, stats, Interrupt{});
}

SolvedRowList solve_simplest_first(const IntEquationList& equations, bool progress, SimplestFirstStats* stats) {
    return solve<SolvedRowList>(equations, progress, stats, Interrupt{});
}

IntSolvedRowList solve_simplest_first_int(const IntEquationList& equations, bool progress) {
    // Integer rows straight from the engine: no field copy of the result.
    return solve<IntSolvedRowList>(equations, progress, nullptr, Interrupt{});
}

IntRowTable reduce_ibps(const IntEquationTable& equations, bool progress, const Interrupt& interrupt) {
    return solve<IntRowTable>(equations, progress, nullptr, interrupt);
}

IntRowTable reduce_ibps(const IntEquationList& equations, bool progress, const Interrupt& interrupt) {
    return solve<IntRowTable>(equations, progress, nullptr, interrupt);
}

}  // namespace tarnwick
