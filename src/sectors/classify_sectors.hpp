// Classes of sectors under the kinds of changes of momenta: each sector,
// taken in order (the family's order of sectors, most propagators first), is
// either mapped onto a sector before it or is the unique sector of a new
// class, with its maps onto itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

struct SectorClasses {
    // per sector: the position of the earlier sector it maps onto, or -1 for
    // a unique sector; and the kind that maps it there (-1 for unique ones)
    std::vector<std::int64_t> target, kind;
    // per sector (sectors + 1 starts): the kinds that map a unique sector
    // onto itself other than as the identity, one per distinct image of its
    // propagators, in kind order
    std::vector<std::int64_t> self_starts, self_kinds;
};

// sectors: bitmasks in order; image: kinds x n, the propagator each
// propagator becomes under each kind of map, or -1. A kind maps sector s onto
// sector t when it is defined on every propagator of s and their images make
// up t. Of the earlier sectors a sector maps onto, a unique one is preferred,
// then the earliest; of the kinds that map it there, the first.
// Precondition: n <= 64, image entries in [-1, n).
SectorClasses classify_sectors(std::size_t n, std::span<const std::uint64_t> sectors,
                               std::span<const std::int64_t> image);

}  // namespace tarnwick
