// The homogenised grid's state after a level, for a checkpoint: a resumed
// run restores the levels a stopped one finished instead of evaluating them
// again. Per level it is what the level solved for (each function's A_k,
// B_k values at the level's nodes; A_S and B_S whole, in the Newton form the
// level left them) and which functions still share a denominator: about as
// many words as the functions have unknown coefficients at that level, not
// the level's evaluations of every function.
#include "reconstruct/homogenised_grid.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarnwick {

namespace {

constexpr std::uint64_t STATE_TAG = 0x5457'4752'4944'0001ull;  // "TWGRID", version 1

}  // namespace

std::vector<std::uint64_t> GridReconstruction::level_state(int level) const {
    if (level < 1 || level > depth_ || level + 1 != next_level_)
        throw std::invalid_argument("level_state: level " + std::to_string(level) +
                                    " is not the last level added (next is " + std::to_string(next_level_) + ")");
    const std::size_t S = static_cast<std::size_t>(level);
    std::vector<std::uint64_t> out{STATE_TAG, S, components_, static_cast<std::uint64_t>(depth_)};
    for (std::size_t c = 0; c < components_; ++c) out.push_back(rep_[c]);
    // Slot `level` whole (it is in Newton form now, its lower nodes too),
    // the higher slots at this level's nodes (raw, converted at their own level).
    for (std::size_t c = 0; c < components_; ++c)
        for (int part = 0; part < 2; ++part) {
            const int top = part == 0 ? dn_[c] : dd_[c];
            for (int k = level; k <= top; ++k) {
                const auto& slot = values_[c][part == 0 ? slot_a(k) : slot_b(c, k)];
                for (std::size_t a = k == level ? 0 : level_begin_[S]; a < level_begin_[S + 1]; ++a) out.push_back(slot[a]);
            }
        }
    return out;
}

void GridReconstruction::restore_level(int level, const std::uint64_t* state, std::size_t size) {
    if (level < 1 || level > depth_ || level != next_level_)
        throw std::invalid_argument("restore_level: level " + std::to_string(level) + " out of turn (next is " +
                                    std::to_string(next_level_) + ")");
    const std::size_t S = static_cast<std::size_t>(level), nodes = level_nodes(level);
    // words of function c: per part with degree >= level, the whole slot
    // `level` and the level's nodes of each higher slot
    auto words = [&](std::size_t c) {
        std::size_t w = 0;
        for (int top : {dn_[c], dd_[c]})
            if (top >= level) w += level_begin_[S + 1] + static_cast<std::size_t>(top - level) * nodes;
        return w;
    };
    std::size_t want = 4 + components_;
    for (std::size_t c = 0; c < components_; ++c) want += words(c);
    if (size != want || state[0] != STATE_TAG || state[1] != S || state[2] != components_ ||
        state[3] != static_cast<std::uint64_t>(depth_))
        throw std::invalid_argument("restore_level: the state of level " + std::to_string(level) +
                                    " does not belong to this grid");
    const std::uint64_t* rep = state + 4;
    for (std::size_t c = 0; c < components_; ++c)
        if (rep[c] >= components_ || (rep[c] != c && rep[c] != rep_[c]))
            throw std::invalid_argument("restore_level: the state of level " + std::to_string(level) +
                                        " does not belong to this grid");
    // every function's offset into the state, then the functions side by side
    std::vector<std::size_t> begin(components_ + 1, 4 + components_);
    for (std::size_t c = 0; c < components_; ++c) begin[c + 1] = begin[c] + words(c);
    for (std::size_t c = 0; c < components_; ++c) rep_[c] = static_cast<std::size_t>(rep[c]);
    for_components([&](std::size_t c) {
        const std::uint64_t* v = state + begin[c];
        for (int part = 0; part < 2; ++part) {
            const int top = part == 0 ? dn_[c] : dd_[c];
            for (int k = level; k <= top; ++k) {
                auto& slot = values_[c][part == 0 ? slot_a(k) : slot_b(c, k)];
                for (std::size_t a = k == level ? 0 : level_begin_[S]; a < level_begin_[S + 1]; ++a) slot[a] = *v++;
            }
        }
    });
    ++next_level_;
}

}  // namespace tarnwick
