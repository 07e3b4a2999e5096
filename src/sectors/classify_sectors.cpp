// One pass over the sectors, each against every kind: the kinds' defined
// propagators as bitmasks first, so that most (kind, sector) pairs are
// rejected by one test.
#include "sectors/classify_sectors.hpp"

#include <bit>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace tarnwick {

SectorClasses classify_sectors(std::size_t n, std::span<const std::uint64_t> sectors,
                               std::span<const std::int64_t> image) {
    // Sectors are 64-bit masks, so n is at most 64, and image must hold a whole row of n entries
    // for every kind.
    if (n == 0 || n > 64 || image.size() % n)
        throw std::invalid_argument("classify_sectors: images need n <= 64 entries per kind");
    const std::size_t kinds = image.size() / n;
    std::vector<std::uint64_t> defined(kinds, 0);
    for (std::size_t k = 0; k < kinds; ++k)
        for (std::size_t a = 0; a < n; ++a) {
            const std::int64_t b = image[k * n + a];
            if (b < -1 || b >= static_cast<std::int64_t>(n))
                throw std::invalid_argument("classify_sectors: an image is out of range");
            // Bit a of defined[k] records that kind k maps propagator a somewhere.
            if (b >= 0) defined[k] |= std::uint64_t{1} << a;
        }
    // emplace never overwrites, so if a mask appears twice, its first position is the one kept.
    std::unordered_map<std::uint64_t, std::size_t> position;  // sectors seen so far
    SectorClasses out;
    out.target.assign(sectors.size(), -1);
    out.kind.assign(sectors.size(), -1);
    out.self_starts.push_back(0);
    std::vector<bool> unique;
    unique.reserve(sectors.size());
    std::vector<std::int64_t> restricted;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const std::uint64_t s = sectors[i];
        const int size = std::popcount(s);
        // best earlier target: (not unique, position), smallest first
        std::size_t best_rank = SIZE_MAX;
        std::vector<std::size_t> selfs;
        for (std::size_t k = 0; k < kinds; ++k) {
            // A single AND test rejects any kind that is undefined on some propagator of s.
            if ((defined[k] & s) != s) continue;
            std::uint64_t t = 0;
            // The loop walks the set bits of s from the lowest one up; rest &= rest - 1 clears the
            // lowest set bit each time.
            for (std::uint64_t rest = s; rest; rest &= rest - 1)
                t |= std::uint64_t{1} << image[k * n + static_cast<std::size_t>(std::countr_zero(rest))];
            // If t has fewer bits than s, two propagators landed on the same image, and the kind
            // maps s onto no sector.
            if (std::popcount(t) != size) continue;   // two propagators onto one
            // Maps of s onto itself are collected here but kept only if s turns out to be unique.
            if (t == s) {
                selfs.push_back(k);
                continue;
            }
            const auto seen = position.find(t);
            if (seen == position.end()) continue;
            // A unique target ranks by its position and any other by position + sectors.size().
            // With 10 sectors, a unique sector at 7 ranks 7 and a mapped one at 2 ranks 12, so any
            // unique target wins, then the earliest. Because the comparison is strict, the first
            // kind wins a tie.
            const std::size_t rank = (unique[seen->second] ? 0 : sectors.size()) + seen->second;
            if (rank < best_rank) {
                best_rank = rank;
                out.target[i] = static_cast<std::int64_t>(seen->second);
                out.kind[i] = static_cast<std::int64_t>(k);
            }
        }
        // s is recorded only after its own search, so it is never found as its own target.
        position.emplace(s, i);
        unique.push_back(out.target[i] < 0);
        if (out.target[i] < 0) {
            // Self-maps are deduplicated by the sequence of images of s's propagators, lowest
            // propagator first; restrictions that are the identity are skipped.
            std::set<std::vector<std::int64_t>> images;
            for (std::size_t k : selfs) {
                restricted.clear();
                bool identity = true;
                for (std::uint64_t rest = s; rest; rest &= rest - 1) {
                    const auto a = static_cast<std::size_t>(std::countr_zero(rest));
                    restricted.push_back(image[k * n + a]);
                    identity = identity && image[k * n + a] == static_cast<std::int64_t>(a);
                }
                if (!identity && images.insert(restricted).second)
                    out.self_kinds.push_back(static_cast<std::int64_t>(k));
            }
        }
        // Every sector adds one start, so a mapped sector has an empty range of self kinds.
        out.self_starts.push_back(static_cast<std::int64_t>(out.self_kinds.size()));
    }
    return out;
}

}  // namespace tarnwick
