// The homogenised grid's probing line and its levels: Thiele on the first
// line, the plan of levels from the degrees, and each level's small systems
// per line (grid_lower_set.cpp: the nodes and Newton form; grid_line_elimination.cpp:
// the per-line elimination; grid_results.cpp: the polynomials in x).
#include "reconstruct/homogenised_grid.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <string>

#include "reconstruct/dense_solve.hpp"
#include "reconstruct/exponent_tuples.hpp"
#include "reconstruct/univariate_thiele.hpp"
#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

// Runs f(c) for every c < count on every core (f must touch only c's data);
// after an exception the other threads take no new c. The threads take runs
// of a few consecutive c: the values of neighbouring functions share cache
// lines (one value a line read per function made the probe's and the
// levels' reading of values most of their time).
template <class F>
void parallel_for(std::size_t count, F&& f) {
    // Shared cursor: each worker claims the run starting at the current value and advances it by
    // `grain`. A claim may go past `count`, which only ends that worker's loop.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const std::size_t threads = thread_count(0, count);
    // The run length is about one eighth of each thread's share, kept between 1 and 16. For
    // example, count = 1000 on 8 threads gives 1000 / 64 = 15, while count = 20 gives 1. Small
    // counts still spread over the threads, and large counts keep neighbouring functions together.
    const std::size_t grain = std::max<std::size_t>(1, std::min<std::size_t>(16, count / (threads * 8)));
    run_parts(
        threads,
        [&](std::size_t) {
            // Each worker claims runs until the counter passes `count` or another worker sets
            // `failed`. A run already claimed is finished even after a failure.
            for (std::size_t b; !failed.load(std::memory_order_relaxed) && (b = next.fetch_add(grain)) < count;)
                for (std::size_t c = b; c < std::min(count, b + grain); ++c) f(c);
        },
        &failed);
}

}  // namespace

// Converts every residue to the field's internal form once, so later arithmetic works on those
// words. There are r = n - 1 grid rows, one per variable after the first, and the first variable's
// direction is fixed at 1.
GridReconstruction::GridReconstruction(std::uint64_t prime, std::size_t components, std::vector<std::uint64_t> shift,
                                       std::vector<std::vector<std::uint64_t>> grid, std::vector<std::uint64_t> ts)
    : F_(prime), components_(components) {
    // With no variable, r = n - 1 would wrap around, so an empty shift is refused first.
    if (shift.empty()) throw std::invalid_argument("reconstruction needs at least one variable");
    r_ = shift.size() - 1;
    if (grid.size() != r_)
        throw std::invalid_argument("the grid needs one row per variable after the first: " + std::to_string(r_));
    for (auto x : shift) shift_.push_back(F_.from_residue(x));
    for (auto& row : grid) {
        std::vector<std::uint64_t> m;
        for (auto x : row) m.push_back(F_.from_residue(x));
        ys_.push_back(std::move(m));
    }
    for (auto x : ts) {
        // A zero t would put every line point on the shift itself, and plan_levels inverts each t
        // for the powers t_i^-S.
        if (x % prime == 0) throw std::invalid_argument("line parameters must be nonzero");
        ts_.push_back(F_.from_residue(x));
    }
    // probed_ starts at 0 for every function, so the first probe() interpolates all of them.
    probed_.assign(components, 0);
    probe_num_.resize(components);
    probe_den_.resize(components);
}

// Row i is the point s + t_i (1, y_0[0], ..., y_{r-1}[0]), the line through node 0, returned as
// plain residues, n per row.
std::vector<std::uint64_t> GridReconstruction::probe_points(std::size_t begin, std::size_t end) const {
    if (end > ts_.size()) throw std::invalid_argument("more probe points asked for than line parameters given");
    const std::size_t n = shift_.size();
    std::vector<std::uint64_t> out;
    out.reserve((end - begin) * n);
    for (std::size_t i = begin; i < end; ++i) {
        out.push_back(F_.residue(F_.add(shift_[0], ts_[i])));
        for (std::size_t v = 0; v < r_; ++v) out.push_back(F_.residue(F_.add(shift_[v + 1], F_.mul(ts_[i], ys_[v][0]))));
    }
    return out;
}

// Values are row-major, `components` per row, and function c's value at point i sits at i *
// components + c. The same t_i that probe_points used are passed to Thiele, so both must agree on
// the first `count` parameters.
std::vector<GridStatus> GridReconstruction::probe(const std::uint64_t* values, std::size_t count, int check) {
    if (count > ts_.size()) throw std::invalid_argument("more probe values than line parameters");
    std::vector<GridStatus> status(components_, GridStatus::ok);
    for_components([&](std::size_t c) {
        // A function already finished keeps its result, so the caller can call again with more
        // points and only the unfinished ones are redone.
        if (probed_[c]) return;
        std::vector<std::uint64_t> column(count);
        for (std::size_t i = 0; i < count; ++i) column[i] = F_.from_residue(values[i * components_ + c]);
        UnivariateRational out;
        std::size_t used = 0;
        // On done, `out` holds the numerator and denominator coefficient lists in t whose sizes
        // give the degrees in fix_degrees. On more or degenerate the function stays unprobed.
        const ThieleStatus s = thiele_interpolate(F_, ts_.data(), column.data(), 1, count, check, out, used);
        if (s == ThieleStatus::done) {
            probed_[c] = 1;
            probe_num_[c] = std::move(out.num);
            probe_den_[c] = std::move(out.den);
        } else {
            status[c] = s == ThieleStatus::more ? GridStatus::more : GridStatus::degenerate;
        }
    });
    return status;
}

// The total degrees come from the lengths of the probe's coefficient lists. For example, 3
// numerator and 2 denominator coefficients give dn = 2 and dd = 1. depth_ is the largest degree of
// any function, numerator or denominator.
void GridReconstruction::fix_degrees() {
    depth_ = 0;
    dn_.assign(components_, -1);
    dd_.assign(components_, 0);
    for (std::size_t c = 0; c < components_; ++c) {
        // Every function must be probed first, because an unprobed one has no coefficient lists to
        // measure.
        if (!probed_[c]) throw std::logic_error("plan() before every function is probed");
        dn_[c] = static_cast<int>(probe_num_[c].size()) - 1;
        dd_[c] = static_cast<int>(probe_den_[c].size()) - 1;
        depth_ = std::max({depth_, dn_[c], dd_[c]});
    }
}

// Caps equal to depth_ restrict nothing: every j with |j| <= depth already has j_v <= depth.
void GridReconstruction::plan() {
    fix_degrees();
    plan_levels(std::vector<int>(r_, depth_));
}

void GridReconstruction::plan(const std::vector<std::int64_t>& caps) {
    if (caps.size() != r_)
        throw std::invalid_argument("plan: " + std::to_string(caps.size()) + " degree caps given, one per variable " +
                                    "after the first expected: " + std::to_string(r_));
    for (std::size_t v = 0; v < caps.size(); ++v)
        if (caps[v] < 0)
            throw std::invalid_argument("plan: the degree cap of variable " + std::to_string(v + 2) + " (caps[" +
                                        std::to_string(v) + "]) is " + std::to_string(caps[v]) +
                                        ", it must be at least 0");
    fix_degrees();
    std::vector<int> capped(r_);
    // A cap above the total degree adds no nodes, so it is lowered to depth_. For example, cap 10
    // with depth 4 becomes 4.
    for (std::size_t v = 0; v < r_; ++v) capped[v] = static_cast<int>(std::min<std::int64_t>(caps[v], depth_));
    plan_levels(capped);
}

void GridReconstruction::plan_levels(const std::vector<int>& caps) {
    caps_ = caps;
    // The lower set has C(depth + r, r) nodes uncapped (fewer with caps): past
    // a bound the dense grid cannot be held (nor evaluated), so say so instead
    // of running out of memory. count[S]: the nodes of total degree S.
    std::vector<double> count(static_cast<std::size_t>(depth_) + 1, 0);
    // Counts by convolution, one direction at a time: count[S] adds, for each direction, every
    // exponent e <= cap. For example, r = 2 uncapped at depth 2 gives [1,1,1] after the first
    // direction and [1,2,3] after the second, 6 nodes = C(4,2). Exponents that would take S past
    // depth are dropped.
    count[0] = 1;
    for (std::size_t v = 0; v < r_; ++v) {
        std::vector<double> next(count.size(), 0);
        for (std::size_t S = 0; S < count.size(); ++S)
            for (std::size_t e = 0; e <= static_cast<std::size_t>(caps_[v]) && S + e < count.size(); ++e)
                next[S + e] += count[S];
        count.swap(next);
    }
    double nodes = 0;
    for (double x : count) nodes += x;
    if (nodes > MAX_GRID_NODES)
        throw std::length_error("the dense grid for total degree " + std::to_string(depth_) + " in " +
                                std::to_string(r_ + 1) + " variables has about " +
                                std::to_string(static_cast<long long>(nodes)) + " nodes, more than " +
                                std::to_string(static_cast<long long>(MAX_GRID_NODES)) +
                                ": these functions need sparse interpolation");
    // build_nodes lays out nodes_ and level_begin_, which every later level step indexes by level.
    // weights_ is then emptied so that each node's Newton weights are rebuilt on first use for the
    // new node set.
    build_nodes(depth_);
    weights_.assign(nodes_.size(), {});
    tpow_.assign(ts_.size(), {});
    for (std::size_t i = 0; i < ts_.size(); ++i) {
        // Powers t_i^0 .. t_i^{2 depth + 1} are kept for each line parameter. The level systems
        // read t_i^k for k below a function's number of B unknowns.
        tpow_[i].assign(static_cast<std::size_t>(2 * depth_ + 2), F_.one);
        for (std::size_t k = 1; k < tpow_[i].size(); ++k) tpow_[i][k] = F_.mul(tpow_[i][k - 1], ts_[i]);
    }
    // t_i^-S for the levels S = 0 .. depth
    tinv_pow_.assign(ts_.size(), {});
    for (std::size_t i = 0; i < ts_.size(); ++i) {
        // The constructor refused every zero t, so each inverse exists.
        const std::uint64_t inv = F_.inv(ts_[i]);
        tinv_pow_[i].assign(static_cast<std::size_t>(depth_) + 1, F_.one);
        for (std::size_t k = 1; k < tinv_pow_[i].size(); ++k) tinv_pow_[i][k] = F_.mul(tinv_pow_[i][k - 1], inv);
    }
    eliminations_.clear();
    // Every monomial of total degree <= depth in the output order.
    canonical_.clear();
    canonical_end_.clear();
    // For each total degree T, compositions appends every n-exponent vector of degree T.
    // canonical_ then holds the monomials graded by degree, and canonical_end_[T] counts those of
    // degree <= T.
    for (int T = 0; T <= depth_; ++T) {
        std::vector<std::vector<int>> level;
        std::vector<int> cur;
        compositions(shift_.size(), T, cur, level);
        for (auto& e : level) canonical_.insert(canonical_.end(), e.begin(), e.end());
        canonical_end_.push_back(canonical_.size() / shift_.size());
    }
    // per_line_[S] is the largest number of unknowns any function has at level S. For example, dn
    // = 3 and dd = 2 at level 2 give (3-2+1) + (2-2+1) = 3. Entry 0 stays 0, since level 0 is the
    // probe.
    per_line_.assign(static_cast<std::size_t>(depth_) + 1, 0);
    for (int level = 1; level <= depth_; ++level)
        for (std::size_t c = 0; c < components_; ++c)
            per_line_[static_cast<std::size_t>(level)] = std::max<std::size_t>(
                per_line_[static_cast<std::size_t>(level)],
                std::max(0, dn_[c] - level + 1) + std::max(0, dd_[c] - level + 1));
    values_.assign(components_, {});
    for (std::size_t c = 0; c < components_; ++c) {
        auto& slots = values_[c];
        // Slots are A_0..A_dn and then B_1..B_dd. B_0 is the normalised 1 and needs no slot.
        slots.resize(static_cast<std::size_t>(dn_[c] + 1 + dd_[c]));
        // node 0 from the probe; each level adds its nodes (grow_slots)
        for (int k = 0; k <= dn_[c]; ++k) slots[slot_a(k)].assign(1, probe_num_[c][k]);
        for (int k = 1; k <= dd_[c]; ++k) slots[slot_b(c, k)].assign(1, probe_den_[c][k]);
    }
    // Equal denominators on the probe line (normalised, same degree) make a group.
    rep_.resize(components_);
    has_dependents_.assign(components_, 0);
    level_b_.assign(components_, {});
    level_low_b_.assign(components_, {});
    level_p_.assign(components_, {});
    low_b_size_.assign(components_, 0);
    std::map<std::vector<std::uint64_t>, std::size_t> first;
    for (std::size_t c = 0; c < components_; ++c) {
        rep_[c] = c;
        // A denominator of degree 0 has no B to solve, so there is nothing to share.
        if (dd_[c] <= 0) continue;
        const auto [it, inserted] = first.emplace(probe_den_[c], c);
        if (!inserted) {
            rep_[c] = it->second;
            has_dependents_[it->second] = 1;
        }
    }
    // Levels restart at 1 after every plan, so add_level must follow in order again.
    next_level_ = 1;
}

// rep_ is reset to c whenever sharing is dropped, so this counts only the functions still sharing
// at the time of the call.
std::size_t GridReconstruction::shared_denominators() const {
    std::size_t count = 0;
    for (std::size_t c = 0; c < rep_.size(); ++c) count += rep_[c] != c;
    return count;
}

std::size_t GridReconstruction::per_line(int level) const {
    return level >= 1 && level <= depth_ ? per_line_[static_cast<std::size_t>(level)] : 0;
}

// level_begin_[S] .. level_begin_[S + 1] are the nodes of total degree S, so level S's count is
// their difference. Levels past sum(caps) give 0.
std::size_t GridReconstruction::level_nodes(int level) const {
    if (level < 1 || level > depth_) return 0;
    return level_begin_[level + 1] - level_begin_[level];
}

// Points are node-major. Each node of the level uses the same first u = per_line(level) line
// parameters, with w_v = y_v[j_v] of that node. Each point takes n residues.
std::vector<std::uint64_t> GridReconstruction::level_points(int level) const {
    const std::size_t n = shift_.size(), u = per_line(level);
    std::vector<std::uint64_t> out;
    if (level < 1 || level > depth_) return out;
    out.reserve(level_nodes(level) * u * n);
    for (std::size_t a = level_begin_[level]; a < level_begin_[level + 1]; ++a)
        for (std::size_t i = 0; i < u; ++i) {
            out.push_back(F_.residue(F_.add(shift_[0], ts_[i])));
            for (std::size_t v = 0; v < r_; ++v)
                out.push_back(F_.residue(F_.add(shift_[v + 1], F_.mul(ts_[i], ys_[v][nodes_[a][v]]))));
        }
    return out;
}

// A function still has unknowns at `level` exactly when its numerator or denominator reaches that
// degree (ua > 0 or ub > 0). The list ascends because c runs upward.
std::vector<std::size_t> GridReconstruction::level_columns(int level) const {
    std::vector<std::size_t> out;
    if (level < 1 || level > depth_) return out;
    for (std::size_t c = 0; c < components_; ++c)
        if (dn_[c] >= level || dd_[c] >= level) out.push_back(c);
    return out;
}

// Every function sits in its own column, full width, with column c holding function c.
std::vector<GridStatus> GridReconstruction::add_level(int level, const std::uint64_t* values) {
    std::vector<std::size_t> column(components_);
    for (std::size_t c = 0; c < components_; ++c) column[c] = c;
    return add_level_values(level, LevelValues{values, components_, &column});
}

std::vector<GridStatus> GridReconstruction::add_level(int level, const std::uint64_t* values,
                                                      const std::vector<std::size_t>& columns) {
    // An absent entry marks a function that was given no column, and every function with unknowns
    // at this level must have one.
    constexpr std::size_t absent = static_cast<std::size_t>(-1);
    const std::vector<std::size_t> column = column_positions(columns);
    for (std::size_t c : level_columns(level))
        if (column[c] == absent)
            throw std::invalid_argument("add_level: function " + std::to_string(c) + " has unknowns at level " +
                                        std::to_string(level) + " but no column of values");
    return add_level_values(level, LevelValues{values, columns.size(), &column});
}

// Inverts `columns`: the result maps each function to its column j, or to the absent value. If one
// function is named twice, its last column is used.
std::vector<std::size_t> GridReconstruction::column_positions(const std::vector<std::size_t>& columns) const {
    std::vector<std::size_t> column(components_, static_cast<std::size_t>(-1));
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (columns[j] >= components_)
            throw std::invalid_argument("add_level: column " + std::to_string(j) + " names function " +
                                        std::to_string(columns[j]) + " of " + std::to_string(components_));
        column[columns[j]] = j;
    }
    return column;
}

// Only slots k >= level receive values at this level, since those with k < level are complete. The
// denominator part starts at k = 1 because B_0 has no slot.
void GridReconstruction::grow_slots(const std::vector<std::size_t>& open, int level) {
    const std::size_t size = level_begin_[static_cast<std::size_t>(level) + 1];
    parallel_over(open.size(), [&](std::size_t j) {
        const std::size_t c = open[j];
        for (int part = 0; part < 2; ++part) {
            const int top = part == 0 ? dn_[c] : dd_[c];
            for (int k = std::max(level, part); k <= top; ++k) {
                auto& slot = values_[c][part == 0 ? slot_a(k) : slot_b(c, k)];
                // Room for the whole slot at once (its lower set up to k): a
                // slot grown level by level leaves a freed block behind at every
                // level, and the many small blocks freed in every thread's heap
                // made box2l's grid cost more than twice its words.
                const std::size_t whole = level_begin_[static_cast<std::size_t>(k) + 1];
                if (slot.capacity() < whole) slot.reserve(whole);
                // Each slot is resized to the end of this level's nodes, and the new entries start
                // at 0 until the solves write them.
                slot.resize(size, 0);
            }
        }
    });
}

std::vector<GridStatus> GridReconstruction::add_level(int level, const std::uint64_t* values, std::size_t size,
                                                      const std::vector<std::size_t>& columns,
                                                      const std::vector<std::int64_t>& row_offsets) {
    constexpr std::size_t absent = static_cast<std::size_t>(-1);
    // Rows are node-major, so row r belongs to line point r % u_line.
    const std::size_t u_line = per_line(level), rows = level_nodes(level) * u_line;
    // Offsets must number rows + 1, start at 0 and end at `size`, the length of the flat array.
    if (row_offsets.size() != rows + 1 || row_offsets[0] != 0 ||
        static_cast<std::size_t>(row_offsets[rows]) != size)
        throw std::invalid_argument("add_level: " + std::to_string(rows + 1) + " row offsets from 0 to the " +
                                    std::to_string(size) + " values expected, got " +
                                    std::to_string(row_offsets.size()));
    // the narrowest row at each line point, then at each line point and before
    std::vector<std::size_t> narrowest(u_line, columns.size());
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t w = row_offsets[r + 1] - row_offsets[r];
        if (w < 0 || static_cast<std::size_t>(w) > columns.size())
            throw std::invalid_argument("add_level: row " + std::to_string(r) + " has " + std::to_string(w) +
                                        " values for " + std::to_string(columns.size()) + " columns");
        narrowest[r % u_line] = std::min(narrowest[r % u_line], static_cast<std::size_t>(w));
    }
    // After the prefix minimum, narrowest[u-1] is the smallest width over every row at line points
    // 0..u-1, which is every row a function with u unknowns reads. For example, widths 5, 3, 4 at
    // three line points become 5, 3, 3, so a function with u = 3 needs a column below 3.
    for (std::size_t i = 1; i < u_line; ++i) narrowest[i] = std::min(narrowest[i], narrowest[i - 1]);
    const std::vector<std::size_t> column = column_positions(columns);
    for (std::size_t c : level_columns(level)) {
        const std::size_t u = static_cast<std::size_t>(std::max(0, dn_[c] - level + 1) + std::max(0, dd_[c] - level + 1));
        if (column[c] == absent || column[c] >= narrowest[u - 1])
            throw std::invalid_argument("add_level: function " + std::to_string(c) + " has unknowns at level " +
                                        std::to_string(level) + " but no column of values in the rows of its " +
                                        std::to_string(u) + " line points");
    }
    // Width 0 is unused here: with row_begin set, LevelValues::at starts row r at row_offsets[r].
    return add_level_values(level, LevelValues{values, 0, &column, row_offsets.data()});
}

std::vector<GridStatus> GridReconstruction::add_level_values(int level, const LevelValues& values) {
    // Each level needs the Newton forms of all lower levels, so levels are taken strictly in
    // order.
    if (level != next_level_) throw std::invalid_argument("levels must be added in order");
    std::vector<GridStatus> status(components_, GridStatus::ok);
    // The level counter advances before the depth check, so a level past depth is accepted and
    // reports ok for every function.
    ++next_level_;
    if (level > depth_) return status;
    grow_slots(level_columns(level), level);
    const std::size_t S = static_cast<std::size_t>(level);
    // weights() fills a mutable cache on first use, so this level's nodes are filled here, one
    // thread only, before the solving threads read them.
    for (std::size_t a = level_begin_[S]; a < level_begin_[S + 1]; ++a) weights(a);  // filled before the threads read them
    for (std::size_t c = 0; c < components_; ++c) {
        const int ua = std::max(0, dn_[c] - level + 1), ub = std::max(0, dd_[c] - level + 1);
        // Elimination tables go into a std::map. They are built before the threads run, and the
        // threads only look them up.
        if (ua > 0) prepare_elimination(ua, ub);
    }
    // The functions with unknowns here in the order of their columns: in
    // each row of values, consecutive functions' values lie side by side.
    std::vector<std::size_t> order = level_columns(level);
    std::vector<std::uint8_t> open(components_, 0);
    for (std::size_t c : order) open[c] = 1;
    // Sorting by column puts functions whose values lie side by side in each row into the same run
    // of the parallel loop.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return (*values.column)[a] < (*values.column)[b]; });
    // Representatives first: their dependents read the B values they leave.
    parallel_over(order.size(), [&](std::size_t i) {
        const std::size_t c = order[i];
        if (rep_[c] == c) status[c] = solve_level(c, level, values);
    });
    parallel_over(order.size(), [&](std::size_t i) {
        const std::size_t c = order[i];
        if (rep_[c] == c) return;
        // A dependent of a failed representative has no shared B to read, so it is solved on its
        // own and leaves the group for good.
        if (status[rep_[c]] != GridStatus::ok) {
            rep_[c] = c;
            status[c] = solve_level(c, level, values);
        } else {
            status[c] = solve_level_shared(c, level, values);
        }
    });
    // (the others have nothing to solve; a dependent of a failed representative stops sharing)
    for (std::size_t c = 0; c < components_; ++c)
        if (!open[c] && rep_[c] != c && status[rep_[c]] != GridStatus::ok) rep_[c] = c;
    return status;
}

// Each node's weights are sorted by node index, and the lower set is graded. So the weights of
// nodes of total degree <= k form a prefix, and `end` only moves forward as k grows. For example,
// level 3 with dn = 1 evaluates only A_0 and A_1.
void GridReconstruction::low_a(std::size_t c, int level, std::size_t node, std::vector<std::uint64_t>& out) const {
    // the weights' prefixes of the slots k = 0, 1, ... grow with k: one pass over them
    out.clear();
    const auto& w = weights(node);
    std::size_t end = 0;
    for (int k = 0; k < std::min(level, dn_[c] + 1); ++k) {
        const std::size_t size = level_begin_[static_cast<std::size_t>(k) + 1];
        while (end < w.size() && w[end].first < size) ++end;
        // Slots below `level` already hold Newton coefficients, since to_newton ran when their
        // level completed. The dot product is therefore A_k's value at this node.
        out.push_back(newton_dot(values_[c][slot_a(k)], w.data(), end));
    }
}

// out[0] is B_0 = 1, and out[k] is B_k at this node for k = 1 .. min(level, dd + 1) - 1, in the
// same single pass as low_a.
void GridReconstruction::low_b(std::size_t c, int level, std::size_t node, std::vector<std::uint64_t>& out) const {
    out.assign(1, F_.one);
    const auto& w = weights(node);
    std::size_t end = 0;
    for (int k = 1; k < std::min(level, dd_[c] + 1); ++k) {
        const std::size_t size = level_begin_[static_cast<std::size_t>(k) + 1];
        while (end < w.size() && w[end].first < size) ++end;
        out.push_back(newton_dot(values_[c][slot_b(c, k)], w.data(), end));
    }
}

GridStatus GridReconstruction::solve_level_shared(std::size_t c, int level, const LevelValues& values) {
    const std::size_t u_line = per_line(level);
    const std::size_t S = static_cast<std::size_t>(level);
    const int ua = std::max(0, dn_[c] - level + 1), ub = std::max(0, dd_[c] - level + 1);
    const std::size_t r = rep_[c];
    // With ub = 0 there is no B to share, and the full solve handles the numerator alone.
    if (ub == 0) return solve_level(c, level, values);  // the denominator is complete: numerator only
    const std::size_t na = static_cast<std::size_t>(ua), nb = static_cast<std::size_t>(ub), u = na + nb;
    // With na = 0 there is no Vandermonde inverse, and the check loop below compares the remaining
    // values against zero.
    const std::uint64_t* v1_inverse = na > 0 ? elimination(ua).v1_inverse.data() : nullptr;
    std::vector<std::uint64_t> la_coeffs, w(u), x(na);
    for (std::size_t a = level_begin_[S]; a < level_begin_[S + 1]; ++a) {
        const std::size_t row0 = (a - level_begin_[S]) * u_line;
        // The representative has the same dd, so its nb B values per node line up with this
        // function's slots.
        const std::uint64_t* b = &level_b_[r][(a - level_begin_[S]) * nb];
        // low A of its own; low B is the representative's
        low_a(c, level, a, la_coeffs);
        // p[i] = low_B(t_i) t_i^-S + B_new(t_i), which the representative stored for every one of
        // the u_line points. That covers all u points this function reads.
        const std::uint64_t* p = &level_p_[r][(a - level_begin_[S]) * u_line];
        // w_i = g_i (low_B(t_i) t_i^-S + B_new(t_i)) - low_A(t_i) t_i^-S = A(t_i)
        // on every line point; the first factor is the representative's.
        for (std::size_t i = 0; i < u; ++i) {
            const std::uint64_t t = ts_[i];
            const std::uint64_t g = F_.from_residue(values.at(row0 + i, c));
            std::uint64_t la = 0;
            // Horner's rule evaluates low_A at t from its coefficients A_0..A_{level-1} at this
            // node.
            for (std::size_t k = la_coeffs.size(); k-- > 0;) la = F_.add(F_.mul(la, t), la_coeffs[k]);
            w[i] = F_.sub(F_.mul(g, p[i]), F_.mul(la, tinv_pow_[i][S]));
        }
        // A from the first na points, confirmed by the other nb.
        for (std::size_t k = 0; k < na; ++k) {
            std::uint64_t v = 0;
            const std::uint64_t* row = &v1_inverse[k * na];
            for (std::size_t i = 0; i < na; ++i) v = F_.add(v, F_.mul(row[i], w[i]));
            x[k] = v;
        }
        // The other nb points must agree with that polynomial. If any disagrees, this function's
        // denominator differs from the representative's.
        for (std::size_t i = na; i < u; ++i) {
            std::uint64_t at = 0;
            for (std::size_t k = na; k-- > 0;) at = F_.add(F_.mul(at, ts_[i]), x[k]);
            if (at != w[i]) {  // another denominator after all
                // The full solve rewrites every node of this level, including those already
                // written in shared mode.
                rep_[c] = c;
                return solve_level(c, level, values);
            }
        }
        for (int k = 0; k < ua; ++k) values_[c][slot_a(level + k)][a] = x[static_cast<std::size_t>(k)];
        for (int k = 0; k < ub; ++k) values_[c][slot_b(c, level + k)][a] = b[k];
    }
    // Slot S has all its nodes once level S is done, so it is converted to Newton coefficients,
    // which later levels' low_a and low_b read.
    if (level <= dn_[c]) to_newton(values_[c][slot_a(level)], level);
    if (level <= dd_[c]) to_newton(values_[c][slot_b(c, level)], level);
    return GridStatus::ok;
}

GridStatus GridReconstruction::solve_level(std::size_t c, int level, const LevelValues& values) {
    const std::size_t u_line = per_line(level);
    const std::size_t S = static_cast<std::size_t>(level);
    const int ua = std::max(0, dn_[c] - level + 1), ub = std::max(0, dd_[c] - level + 1);
    const std::size_t u = static_cast<std::size_t>(ua + ub);
    // A function with no unknowns at this level has nothing to solve, and its slots stay as they
    // are.
    if (u == 0) return GridStatus::ok;
    std::vector<std::uint64_t> M, x, la_coeffs, lb_coeffs, g, y, b, w(u);
    // A representative keeps, per node of this level, its new B values, its low B part and the p
    // values, for the dependents to read.
    if (has_dependents_[c]) {
        level_b_[c].assign(level_nodes(level) * static_cast<std::size_t>(ub), 0);
        // This size matches low_b's output: B_0 plus B_k for 1 <= k < min(level, dd + 1).
        low_b_size_[c] = static_cast<std::size_t>(std::min(level, dd_[c] + 1));
        level_low_b_[c].assign(level_nodes(level) * low_b_size_[c], 0);
        level_p_[c].assign(level_nodes(level) * u_line, 0);
    }
    for (std::size_t a = level_begin_[S]; a < level_begin_[S + 1]; ++a) {
        const std::size_t row0 = (a - level_begin_[S]) * u_line;
        // The known low parts at this node.
        low_a(c, level, a, la_coeffs);
        low_b(c, level, a, lb_coeffs);
        if (has_dependents_[c])
            std::copy(lb_coeffs.begin(), lb_coeffs.end(),
                      level_low_b_[c].begin() + (a - level_begin_[S]) * low_b_size_[c]);
        // g_i and the right-hand side y_i = (g_i low_b(t_i) - low_a(t_i)) / t_i^S on each line point.
        g.resize(u);
        y.resize(u);
        for (std::size_t i = 0; i < u; ++i) {
            const std::uint64_t t = ts_[i];
            g[i] = F_.from_residue(values.at(row0 + i, c));
            std::uint64_t lb = 0, la = 0;
            for (std::size_t k = lb_coeffs.size(); k-- > 0;) lb = F_.add(F_.mul(lb, t), lb_coeffs[k]);
            for (std::size_t k = la_coeffs.size(); k-- > 0;) la = F_.add(F_.mul(la, t), la_coeffs[k]);
            // With A = low_A + t^S A_new and B = low_B + t^S B_new, the line equation g B = A
            // gives A_new - g B_new = (g low_B - low_A) t^-S, which is y.
            y[i] = F_.mul(F_.sub(F_.mul(g[i], lb), la), tinv_pow_[i][S]);
        }
        // Unknowns: A(t) = sum_k a_k t^k (k < ua), B(t) = sum_k b_k t^k (k < ub),
        // with A(t_i) - g_i B(t_i) = y_i.
        if (ua == 0) {
            M.assign(u * (u + 1), 0);
            for (std::size_t i = 0; i < u; ++i) {
                for (int k = 0; k < ub; ++k) M[i * (u + 1) + static_cast<std::size_t>(k)] = F_.neg(F_.mul(g[i], tpow_[i][k]));
                M[i * (u + 1) + u] = y[i];
            }
            if (!solve_dense(F_, M, u, x)) return GridStatus::degenerate;
        } else {
            // The first ua points give A = V1^-1 (y + G B) there; the other ub
            // points then give (E G_1 V1b - G_2 V2b) b = y_2 - E y_1.
            const Elimination& E = elimination(ua);
            const std::size_t na = static_cast<std::size_t>(ua), nb = static_cast<std::size_t>(ub);
            x.assign(u, 0);
            if (nb > 0) {
                M.assign(nb * (nb + 1), 0);
                for (std::size_t j = 0; j < nb; ++j) {
                    std::uint64_t* row = &M[j * (nb + 1)];
                    const std::uint64_t* e = &E.extrapolation[j * na];
                    std::uint64_t rhs = y[na + j];
                    for (std::size_t i = 0; i < na; ++i) {
                        const std::uint64_t eg = F_.mul(e[i], g[i]);
                        rhs = F_.sub(rhs, F_.mul(e[i], y[i]));
                        for (std::size_t k = 0; k < nb; ++k) row[k] = F_.add(row[k], F_.mul(eg, tpow_[i][k]));
                    }
                    // This subtracts the g_{na+j} B_new(t_{na+j}) term of the extrapolated point
                    // itself.
                    for (std::size_t k = 0; k < nb; ++k) row[k] = F_.sub(row[k], F_.mul(g[na + j], tpow_[na + j][k]));
                    row[nb] = rhs;
                }
                if (!solve_dense(F_, M, nb, b)) return GridStatus::degenerate;
                for (std::size_t k = 0; k < nb; ++k) x[na + k] = b[k];
            }
            // With B known, w_i = y_i + g_i B_new(t_i) is A_new(t_i) at the first na points.
            for (std::size_t i = 0; i < na; ++i) {
                std::uint64_t bt = 0;
                for (std::size_t k = nb; k-- > 0;) bt = F_.add(F_.mul(bt, ts_[i]), x[na + k]);
                w[i] = F_.add(y[i], F_.mul(g[i], bt));
            }
            // V1^-1 turns those values into A_new's coefficients, in x[0..na).
            for (std::size_t k = 0; k < na; ++k) {
                std::uint64_t v = 0;
                const std::uint64_t* r = &E.v1_inverse[k * na];
                for (std::size_t i = 0; i < na; ++i) v = F_.add(v, F_.mul(r[i], w[i]));
                x[k] = v;
            }
        }
        // x[k] is the value at this node of A_{level+k}, and x[ua+k] that of B_{level+k}.
        for (int k = 0; k < ua; ++k) values_[c][slot_a(level + k)][a] = x[static_cast<std::size_t>(k)];
        for (int k = 0; k < ub; ++k) values_[c][slot_b(c, level + k)][a] = x[static_cast<std::size_t>(ua + k)];
        if (has_dependents_[c]) {
            for (int k = 0; k < ub; ++k)
                level_b_[c][(a - level_begin_[S]) * static_cast<std::size_t>(ub) + static_cast<std::size_t>(k)] =
                    x[static_cast<std::size_t>(ua + k)];
            std::uint64_t* p = &level_p_[c][(a - level_begin_[S]) * u_line];
            // p is filled for every one of the u_line points, not only this function's u, because
            // a dependent may read further along the line.
            for (std::size_t i = 0; i < u_line; ++i) {
                const std::uint64_t t = ts_[i];
                std::uint64_t lb = 0, bt = 0;
                for (std::size_t k = lb_coeffs.size(); k-- > 0;) lb = F_.add(F_.mul(lb, t), lb_coeffs[k]);
                for (std::size_t k = static_cast<std::size_t>(ub); k-- > 0;)
                    bt = F_.add(F_.mul(bt, t), x[static_cast<std::size_t>(ua) + k]);
                // The dependent then needs only g_i p_i - low_A(t_i) t_i^-S for its own A.
                p[i] = F_.add(F_.mul(lb, tinv_pow_[i][S]), bt);
            }
        }
    }
    // Completing level S completes slot S, and every higher slot still waits for more levels.
    if (level <= dn_[c]) to_newton(values_[c][slot_a(level)], level);
    if (level <= dd_[c]) to_newton(values_[c][slot_b(c, level)], level);
    return GridStatus::ok;
}

// Parallel over the functions: f(c) must touch only function c's data.
void GridReconstruction::for_components(const std::function<void(std::size_t)>& f) const {
    parallel_for(components_, f);
}

// Same scheduling as for_components, over any count of independent items.
void GridReconstruction::parallel_over(std::size_t count, const std::function<void(std::size_t)>& f) const {
    parallel_for(count, f);
}

}  // namespace tarnwick
