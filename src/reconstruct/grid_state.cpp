// The homogenised grid's state after a level, for a checkpoint: a resumed
// run restores the levels a stopped one finished instead of evaluating them
// again. Per level it is what that level added, and nothing an earlier
// level's state holds: besides the grid's degree caps, for each function
// with unknowns left there, its representative, the Newton coefficients of
// A_S and B_S at the level's nodes (those at lower nodes follow from the
// values the earlier levels stored, which restoring converts again) and the
// values of the higher A_k, B_k at the level's nodes. Over all levels the states hold one word per unknown
// coefficient of the dense interpolation, the same as the grid holds.
#include "reconstruct/homogenised_grid.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarnwick {

namespace {

constexpr std::uint64_t STATE_TAG = 0x5457'4752'4944'0003ull;  // "TWGRID", version 3 (with the caps)

}  // namespace

std::vector<std::uint64_t> GridReconstruction::level_state(int level) const {
    std::vector<std::uint64_t> out(level_state_size(level));
    level_state(level, out.data());
    return out;
}

std::size_t GridReconstruction::level_state_size(int level) const {
    if (level < 1 || level > depth_ || level + 1 != next_level_)
        throw std::invalid_argument("level_state: level " + std::to_string(level) +
                                    " is not the last level added (next is " + std::to_string(next_level_) + ")");
    const std::size_t nodes = level_nodes(level);
    std::size_t size = 5 + r_;
    for (std::size_t c = 0; c < components_; ++c) {
        if (dn_[c] < level && dd_[c] < level) continue;
        size += 1;
        for (int top : {dn_[c], dd_[c]})
            if (top >= level) size += static_cast<std::size_t>(top - level + 1) * nodes;
    }
    return size;
}

void GridReconstruction::level_state(int level, std::uint64_t* out) const {
    if (level < 1 || level > depth_ || level + 1 != next_level_)
        throw std::invalid_argument("level_state: level " + std::to_string(level) +
                                    " is not the last level added (next is " + std::to_string(next_level_) + ")");
    const std::size_t S = static_cast<std::size_t>(level);
    const std::vector<std::size_t> open = level_columns(level);
    const std::size_t nodes = level_nodes(level), head = 5 + r_ + open.size();
    // where each open function's words begin: per part with degree >= level,
    // the level's nodes of each slot from `level` on
    std::vector<std::size_t> begin(open.size() + 1, head);
    for (std::size_t j = 0; j < open.size(); ++j) {
        std::size_t w = 0;
        for (int top : {dn_[open[j]], dd_[open[j]]})
            if (top >= level) w += static_cast<std::size_t>(top - level + 1) * nodes;
        begin[j + 1] = begin[j] + w;
    }
    const std::uint64_t lead[] = {STATE_TAG, S, components_, static_cast<std::uint64_t>(depth_), open.size()};
    std::copy(std::begin(lead), std::end(lead), out);
    std::copy(caps_.begin(), caps_.end(), out + 5);
    for (std::size_t j = 0; j < open.size(); ++j) out[5 + r_ + j] = rep_[open[j]];
    // Every slot k >= level at this level's nodes: slot `level` in the Newton
    // form the level left it, the higher ones raw (converted at their own
    // level); the functions side by side, each into its own words.
    parallel_over(open.size(), [&](std::size_t j) {
        const std::size_t c = open[j];
        std::uint64_t* to = out + begin[j];
        for (int part = 0; part < 2; ++part) {
            const int top = part == 0 ? dn_[c] : dd_[c];
            for (int k = level; k <= top; ++k) {
                const auto& slot = values_[c][part == 0 ? slot_a(k) : slot_b(c, k)];
                to = std::copy(slot.begin() + static_cast<std::ptrdiff_t>(level_begin_[S]),
                               slot.begin() + static_cast<std::ptrdiff_t>(level_begin_[S + 1]), to);
            }
        }
    });
}

void GridReconstruction::restore_level(int level, const std::uint64_t* state, std::size_t size) {
    if (level < 1 || level > depth_ || level != next_level_)
        throw std::invalid_argument("restore_level: level " + std::to_string(level) + " out of turn (next is " +
                                    std::to_string(next_level_) + ")");
    const std::size_t S = static_cast<std::size_t>(level), nodes = level_nodes(level);
    const std::vector<std::size_t> open = level_columns(level);
    // words of function c: per part with degree >= level, the level's nodes of each slot from `level` on
    auto words = [&](std::size_t c) {
        std::size_t w = 0;
        for (int top : {dn_[c], dd_[c]})
            if (top >= level) w += static_cast<std::size_t>(top - level + 1) * nodes;
        return w;
    };
    const std::size_t head = 5 + r_ + open.size();
    std::size_t want = head;
    for (std::size_t c : open) want += words(c);
    auto refuse = [&]() {
        return std::invalid_argument("restore_level: the state of level " + std::to_string(level) +
                                     " does not belong to this grid");
    };
    if (size != want || state[0] != STATE_TAG || state[1] != S || state[2] != components_ ||
        state[3] != static_cast<std::uint64_t>(depth_) || state[4] != open.size())
        throw refuse();
    for (std::size_t v = 0; v < r_; ++v)
        if (state[5 + v] != static_cast<std::uint64_t>(caps_[v])) throw refuse();
    const std::uint64_t* rep = state + 5 + r_;
    for (std::size_t j = 0; j < open.size(); ++j)
        if (rep[j] >= components_ || (rep[j] != open[j] && rep[j] != rep_[open[j]])) throw refuse();
    // every open function's offset into the state, then the functions side by side
    std::vector<std::size_t> begin(open.size() + 1, head);
    for (std::size_t j = 0; j < open.size(); ++j) begin[j + 1] = begin[j] + words(open[j]);
    for (std::size_t j = 0; j < open.size(); ++j) rep_[open[j]] = static_cast<std::size_t>(rep[j]);
    grow_slots(open, level);
    parallel_over(open.size(), [&](std::size_t j) {
        const std::size_t c = open[j];
        const std::uint64_t* v = state + begin[j];
        for (int part = 0; part < 2; ++part) {
            const int top = part == 0 ? dn_[c] : dd_[c];
            for (int k = level; k <= top; ++k) {
                auto& slot = values_[c][part == 0 ? slot_a(k) : slot_b(c, k)];
                std::copy(v, v + nodes, slot.begin() + static_cast<std::ptrdiff_t>(level_begin_[S]));
                if (k == level) {
                    // the lower nodes' values become their Newton coefficients,
                    // which do not depend on this level's: those are as stored
                    to_newton(slot, level);
                    std::copy(v, v + nodes, slot.begin() + static_cast<std::ptrdiff_t>(level_begin_[S]));
                }
                v += nodes;
            }
        }
    });
    ++next_level_;
}

}  // namespace tarnwick
