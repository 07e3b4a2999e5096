// Reconstruction, over one word-size prime, of many rational functions
// f_c(x_1, ..., x_n) from values at structured points that all functions share.
//
// Points are x = s + t (1, w_1, ..., w_r), r = n - 1, with a random shift s.
// Along each such line, after division by D(s),
//     f(s + t (1, w)) = sum_k A_k(w) t^k / (1 + sum_{k>=1} B_k(w) t^k),
// where A_k and B_k are polynomials in w of total degree <= k (the
// homogeneous degree-k parts of N(s + y) and D(s + y), dehomogenised at
// y_1 = t). The shift makes D(s) the constant term, the same on every line.
//
// The w lie on the nodes j of the lower set |j| <= D, w_v = y_v[j_v] (with
// per-direction caps, also j_v <= cap_v: see plan). Level S of the grid is
// the nodes with |j| = S. Level 0 is one line, interpolated
// by Thiele's continued fraction with early termination: it gives the total
// degrees. At level S >= 1 the A_k and B_k with k < S are already known as
// polynomials, so each function needs only (dn - S + 1) + (dd - S + 1) values
// on each line of that level (a small linear system). After level S, A_S and
// B_S are interpolated on the lower set by Newton's formula. In all this uses
// about as many evaluations as the functions have unknown coefficients.
//
// The object holds the state of one reconstruction between batches of
// evaluations; the caller evaluates the points it asks for, level by level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "field/word_field.hpp"
#include "reconstruct/sparse_polynomial.hpp"

namespace tarnwick {

enum class GridStatus : std::uint8_t {
    ok = 0,
    more = 1,        // level 0: not yet confirmed by enough points
    degenerate = 2,  // a zero pivot or d(0) = 0 at these random choices
};

// The most nodes a grid's lower set may have (plan() refuses more).
constexpr double MAX_GRID_NODES = 5e6;

class GridReconstruction {
public:
    // shift: n residues; grid: r = n - 1 rows of at least `max_degree` + 1
    // pairwise distinct residues; ts: pairwise distinct nonzero residues, at
    // least 2 * max_degree + 1 + check of them. Precondition: n >= 1.
    GridReconstruction(std::uint64_t prime, std::size_t components, std::vector<std::uint64_t> shift,
                       std::vector<std::vector<std::uint64_t>> grid, std::vector<std::uint64_t> ts);

    std::size_t variables() const { return shift_.size(); }
    std::size_t components() const { return components_; }

    // Level 0: the first `count` points of the line at node 0, shape (count, n).
    std::vector<std::uint64_t> probe_points(std::size_t begin, std::size_t end) const;
    // Interpolates every unfinished function from values (count, components)
    // at the first `count` probe points; returns each function's status.
    std::vector<GridStatus> probe(const std::uint64_t* values, std::size_t count, int check);
    // After every function's probe is ok: fixes the degrees (all a sparse
    // interpolation needs of this grid) ...
    void fix_degrees();
    // ... and, with them, the plan of the levels (refused past MAX_GRID_NODES).
    void plan();
    // plan() with a bound caps[v] on every function's numerator and
    // denominator degree in x_{v+2} (v < r, one per grid direction): the
    // nodes are then {j : |j| <= depth, j_v <= caps[v]} (A_k and B_k have
    // degree <= caps[v] in w_v), still a lower set, and the levels past
    // sum(caps) have no nodes. A function of higher degree in some x_{v+2}
    // than its cap gives a wrong result without an error: the caps are the
    // caller's to know (from lines along the axes, say). Throws
    // std::invalid_argument for caps of the wrong length or a negative cap.
    void plan(const std::vector<std::int64_t>& caps);
    // The caps in force (r values, each at most the total degree; without
    // caps the total degree), once planned.
    const std::vector<int>& caps() const { return caps_; }
    int num_degree(std::size_t c) const { return dn_[c]; }
    int den_degree(std::size_t c) const { return dd_[c]; }
    int levels() const { return depth_ + 1; }  // levels 0..depth

    // Level S >= 1: its points, node-major and `per_line(S)` per node.
    std::size_t per_line(int level) const;
    std::size_t level_nodes(int level) const;
    std::vector<std::uint64_t> level_points(int level) const;
    // Values (level_nodes * per_line, components) at level_points(level);
    // levels must come in order 1, 2, .... Returns each function's status.
    std::vector<GridStatus> add_level(int level, const std::uint64_t* values);
    // The functions that still have unknowns at a level (ascending): the
    // others are complete, and a level's values need only these columns.
    std::vector<std::size_t> level_columns(int level) const;
    // add_level with values (level_nodes * per_line, columns.size()): column
    // j holds function columns[j]; every function of level_columns(level)
    // must be among them (std::invalid_argument names the first missing).
    std::vector<GridStatus> add_level(int level, const std::uint64_t* values, const std::vector<std::size_t>& columns);
    // ... with rows of their own widths (one flat array): row r holds
    // columns[0 .. row_offsets[r + 1] - row_offsets[r]) at row_offsets[r]; a
    // function needs a column in the rows of its first u line points, where
    // u = (dn - level + 1)^+ + (dd - level + 1)^+ (std::invalid_argument
    // names the first without one). Ordering the columns by u, descending,
    // makes the level's values one word per value solved for.
    std::vector<GridStatus> add_level(int level, const std::uint64_t* values, std::size_t size,
                                      const std::vector<std::size_t>& columns,
                                      const std::vector<std::int64_t>& row_offsets);

    // The state a level left, for a checkpoint: the values it solved for at
    // its nodes and the functions' denominator sharing, as opaque words;
    // only of the last level added. restore_level(level, state) on a grid of
    // the same choices, probed with the same values and planned, stands in
    // for add_level(level, values) with the same result. Throws
    // std::invalid_argument for a level out of turn or a state that does not fit.
    std::vector<std::uint64_t> level_state(int level) const;
    // ... its size in words, and the state written to `out` (that many words)
    std::size_t level_state_size(int level) const;
    void level_state(int level, std::uint64_t* out) const;
    void restore_level(int level, const std::uint64_t* state, std::size_t size);
    int next_level() const { return next_level_; }

    // After the last level: f_c = num / den over the variables x, normalised
    // so that den's first term (lowest total degree, then largest exponents
    // of the first variables) is 1; terms in that order.
    void result(std::size_t c, SparsePolynomial& num, SparsePolynomial& den) const;
    // result() of every function, on every core.
    void results(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den) const;
    // results(), dropping each function's values once its result is made, so
    // that the grid and the results are not held whole side by side; the grid
    // gives no results afterwards (std::logic_error).
    void take_results(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den);
    // Functions that took a representative's denominator (none fell back to a full solve).
    std::size_t shared_denominators() const;

private:
    WordField F_;
    std::size_t components_;
    std::vector<std::uint64_t> shift_;             // Montgomery
    std::vector<std::vector<std::uint64_t>> ys_;   // Montgomery, r rows
    std::vector<std::uint64_t> ts_;                // Montgomery
    std::size_t r_ = 0;
    int depth_ = 0;
    std::vector<int> caps_;  // per grid direction, min(cap, depth_)
    // Nodes of the lower set in graded order; next_[v][i]: node i + e_v or -1.
    std::vector<std::vector<int>> nodes_;
    std::vector<std::vector<int>> next_;
    std::vector<std::size_t> level_begin_;         // first node of each level, and the end
    // newton_values_[v][a][m] = prod_{i<m} (y_v[a] - y_v[i]).
    std::vector<std::vector<std::vector<std::uint64_t>>> newton_values_;
    std::vector<std::vector<std::vector<std::uint64_t>>> inv_diff_;  // [v][m][i]: (y_v[m] - y_v[m-i])^-1

    std::vector<std::uint8_t> probed_;  // bytes: threads set them side by side
    std::vector<std::vector<std::uint64_t>> probe_num_, probe_den_;
    std::vector<int> dn_, dd_;
    std::vector<std::size_t> per_line_;  // values per line at each level
    std::vector<int> canonical_;          // monomials in output order, n exponents each
    std::vector<std::size_t> canonical_end_;  // monomials of total degree <= T: the first canonical_end_[T]
    int next_level_ = 1;
    // values_[c][k]: A_k (k <= dn) then B_k (k = 1..dd) at the nodes so far
    // (the levels up to min(k, last level added); room for the whole lower
    // set up to k is made at the first level that needs it),
    // replaced by its Newton coefficients once level k is complete.
    std::vector<std::vector<std::vector<std::uint64_t>>> values_;
    // Functions whose denominators agree on the probe line usually share the
    // denominator: rep_[c] is the function whose B values c takes (c itself
    // when none), and level_b_[rep] holds the rep's new B values at the
    // current level's nodes, ub per node, for its dependents to read.
    std::vector<std::size_t> rep_;
    std::vector<std::uint8_t> has_dependents_;
    std::vector<std::vector<std::uint64_t>> level_b_;
    // ... and the rep's known low part of B at those nodes (the same for its
    // dependents), low_b_size_ values per node.
    std::vector<std::vector<std::uint64_t>> level_low_b_;
    std::vector<std::size_t> low_b_size_;
    // ... and, per node and line point t_i, the part of the line's equation
    // that only the shared denominator makes: low_B(t_i) t_i^-S + B_new(t_i)
    // (per_line(S) values per node), so that a dependent works out only its
    // own numerator's low part at each point.
    std::vector<std::vector<std::uint64_t>> level_p_;

    // plan() past the degrees, with caps_ = caps.
    void plan_levels(const std::vector<int>& caps);
    std::size_t slot_a(int k) const { return static_cast<std::size_t>(k); }
    std::size_t slot_b(std::size_t c, int k) const { return static_cast<std::size_t>(dn_[c] + k); }
    // The capped lower set of total degree <= depth (caps_), levels past
    // sum(caps_) empty.
    void build_nodes(int depth);
    // Level `level`'s nodes in the slots k >= level of the functions `open`
    // (each slot's whole room made once, at its first level).
    void grow_slots(const std::vector<std::size_t>& open, int level);
    // A level's values: row-major, `width` per row, function c in column column[c].
    // (row_begin: rows of their own widths, row r at row_begin[r].)
    struct LevelValues {
        const std::uint64_t* data;
        std::size_t width;
        const std::vector<std::size_t>* column;
        const std::int64_t* row_begin = nullptr;
        std::uint64_t at(std::size_t row, std::size_t c) const {
            return data[(row_begin ? static_cast<std::size_t>(row_begin[row]) : row * width) + (*column)[c]];
        }
    };
    std::vector<GridStatus> add_level_values(int level, const LevelValues& values);
    // Where each function's values are among `columns` (function columns[j]
    // in column j; absent: -1); throws for a column naming no function.
    std::vector<std::size_t> column_positions(const std::vector<std::size_t>& columns) const;
    GridStatus solve_level(std::size_t c, int level, const LevelValues& values);
    // solve_level for a function that takes its representative's B: only A is
    // solved, and the remaining points confirm it; on any disagreement the
    // function is solved in full and stops sharing.
    GridStatus solve_level_shared(std::size_t c, int level, const LevelValues& values);
    // The known low parts at `node` of level `level`: A_k (k < level) and
    // 1, B_1, ..., B_k (k < level) of function c, in Newton form evaluated.
    void low_a(std::size_t c, int level, std::size_t node, std::vector<std::uint64_t>& out) const;
    void low_b(std::size_t c, int level, std::size_t node, std::vector<std::uint64_t>& out) const;
    // result() for c; with `shared` given, c took that representative's
    // denominator through every level: the denominator and its normalising
    // factor `scale` are the representative's, and only the numerator is built.
    void result_of(std::size_t c, SparsePolynomial& num, SparsePolynomial& den, std::uint64_t& scale,
                   const SparsePolynomial* shared, std::uint64_t shared_scale) const;
    // results() with made(c) called once c's result is made (c's data only).
    void each_result(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den,
                     const std::function<void(std::size_t)>& made) const;
    bool taken_ = false;
    // For ua numerator unknowns on the lines t_0 .. t_{ua-1}: the inverse
    // Vandermonde matrix of those points (ua x ua) and, row j, the Lagrange
    // extrapolation E[j][i] = l_i(t_{ua+j}) (rows as many as some function
    // needs), so that the numerator's unknowns can be eliminated (a Schur
    // complement of the denominator's size).
    struct Elimination {
        std::vector<std::uint64_t> v1_inverse, extrapolation;
        std::size_t rows = 0;
    };
    std::map<int, Elimination> eliminations_;
    void prepare_elimination(int ua, int ub);
    const Elimination& elimination(int ua) const { return eliminations_.at(ua); }
    std::vector<std::vector<std::uint64_t>> tpow_;      // tpow_[i][k] = t_i^k
    std::vector<std::vector<std::uint64_t>> tinv_pow_;  // tinv_pow_[i][S] = t_i^-S
    void for_components(const std::function<void(std::size_t)>& f) const;
    // f(i) for every i < count, on every core (f must touch only i's data).
    void parallel_over(std::size_t count, const std::function<void(std::size_t)>& f) const;
    template <class Visit>
    void for_each_fiber(int k, Visit&& visit) const;
    void to_newton(std::vector<std::uint64_t>& v, int k) const;
    void newton_to_monomial(std::vector<std::uint64_t>& v, int k) const;
    // Per node a: (j, N_j(y(a))) for the nodes j <= a, in node order; filled on first use.
    mutable std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> weights_;
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& weights(std::size_t node) const;
    // sum of coeffs[w[i].first] w[i].second over i < end (a node's weights, a prefix of them)
    std::uint64_t newton_dot(const std::vector<std::uint64_t>& coeffs, const std::pair<std::uint32_t, std::uint64_t>* w,
                             std::size_t end) const;
    void assemble(std::size_t c, bool denominator, std::vector<std::uint64_t>& dense, int& degree) const;
};

}  // namespace tarnwick
