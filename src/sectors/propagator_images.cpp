// One pass over all changes of momenta (split over the cores), the loop
// matrix and the external map outside, the shifts inside: per (X, A) the
// codes of the fixed parts are summed once; a small open-addressing table matches codes to propagators.
#include "sectors/propagator_images.hpp"

#include "runtime/parallel.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace tarnwick {

namespace {

// Codes of +-q_b to their propagator: at most 2n keys in a table four times
// as large, probed linearly.
class CodeTable {
public:
    // Sizes the table to the smallest power of two, at least 16, that is four times the key count
    // or more, so at least three quarters of the slots stay empty and every probe ends at an empty
    // slot; e.g. 10 keys give 16, 32, then 64 slots with mask 63.
    CodeTable(const std::vector<std::int64_t>& keys, const std::vector<std::int64_t>& owner) {
        std::size_t size = 16;
        while (size < 4 * keys.size()) size <<= 1;
        mask_ = size - 1;
        // An owner of -1 marks an empty slot; an empty slot's key is never compared, so a real key
        // of 0 does not clash with it.
        slots_.assign(size, Slot{0, -1});
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::size_t i = hash(keys[k]) & mask_;
            while (slots_[i].owner >= 0) i = (i + 1) & mask_;
            slots_[i] = Slot{keys[k], owner[k]};
        }
    }
    // The propagator whose code is `code`, or -1.
    std::int64_t find(std::int64_t code) const {
        // Stops at the first empty slot: keys are never removed, so a key not met before that slot
        // is not in the table.
        for (std::size_t i = hash(code) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].owner < 0) return -1;
            if (slots_[i].key == code) return slots_[i].owner;
        }
    }

private:
    struct Slot {
        std::int64_t key;
        std::int64_t owner;
    };
    // Mixes the high bits into the low ones before and after the multiplication, since the mask
    // keeps only the low bits.
    static std::size_t hash(std::int64_t k) {
        auto x = static_cast<std::uint64_t>(k);
        x ^= x >> 31;
        x *= 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(x ^ (x >> 29));
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

PropagatorImages propagator_images(const std::vector<std::int64_t>& code_a, const std::vector<std::int64_t>& code_b,
                                   const std::vector<std::int64_t>& code_x, std::size_t n,
                                   const std::vector<std::int64_t>& keys, const std::vector<std::int64_t>& owner,
                                   const std::vector<std::uint8_t>& same_mass) {
    if (n == 0 || code_a.size() % n || code_b.size() % n || code_x.size() % n)
        throw std::invalid_argument("propagator codes need n entries per part");
    if (keys.size() != owner.size() || same_mass.size() != n * n)
        throw std::invalid_argument("keys need an owner each and same_mass n x n entries");
    if (!std::is_sorted(keys.begin(), keys.end()) || std::adjacent_find(keys.begin(), keys.end()) != keys.end())
        throw std::invalid_argument("keys must ascend and be distinct");
    for (std::int64_t o : owner)
        if (o < 0 || static_cast<std::size_t>(o) >= n) throw std::invalid_argument("an owner must be a propagator");
    // radix[p] = (n + 1)^p makes a kind's code a base-(n + 1) number with one digit image[p] + 1,
    // in 0 .. n, per propagator; room is (n + 1)^n, one past the largest code, and is computed in
    // long double. For n = 3: radix 1, 4, 16 and room 64.
    std::vector<std::int64_t> radix(n);
    long double room = 1;
    for (std::size_t p = 0; p < n; ++p) {
        radix[p] = p == 0 ? 1 : radix[p - 1] * static_cast<std::int64_t>(n + 1);
        room *= static_cast<long double>(n + 1);
    }
    // 4.6e18 lies just below 2^62, the bound in the header's precondition.
    if (room >= 4.6e18L) throw std::invalid_argument("too many propagators for one code per kind");
    const std::size_t nA = code_a.size() / n, nB = code_b.size() / n, nX = code_x.size() / n;
    const CodeTable table(keys, owner);

    // Parts of the (X, A) pairs on threads of their own, each with its own
    // kinds; joined in part order, so that each kind keeps its first map.
    struct Found {
        std::unordered_map<std::int64_t, std::size_t> first;  // kind -> its position below
        std::vector<std::int64_t> kind, map, image;
    };
    // The flat pair index xa = x * nA + a runs A fastest within each X; each part takes a range of
    // these pairs and loops over every B for each of them.
    const std::size_t pairs = nX * nA;
    const std::size_t parts = parts_for(thread_count(0, pairs), pairs * nB, 20000);
    std::vector<Found> found_in(parts);
    // Each part writes only its own Found, so parts share nothing but read-only inputs.
    run_parts(parts, [&](std::size_t part) {
        Found& f = found_in[part];
        std::vector<std::int64_t> fixed(n), img(n);
        const auto [begin, end] = part_range(pairs, parts, part);
        for (std::size_t xa = begin; xa < end; ++xa) {
            const std::size_t x = xa / nA, a = xa % nA;
            // The fixed part of the code is summed once per (X, A) and reused for every B; because
            // codes are linear in T, adding cb[p] gives the code of propagator p's image.
            for (std::size_t p = 0; p < n; ++p) fixed[p] = code_a[a * n + p] + code_x[x * n + p];
            for (std::size_t b = 0; b < nB; ++b) {
                std::int64_t kind = 0;
                const std::int64_t* cb = &code_b[b * n];
                for (std::size_t p = 0; p < n; ++p) {
                    std::int64_t q = table.find(fixed[p] + cb[p]);
                    // A match of a different mass counts as no image and gives digit 0, the same
                    // as a code not in the table.
                    if (q >= 0 && !same_mass[p * n + static_cast<std::size_t>(q)]) q = -1;
                    img[p] = q;
                    kind += (q + 1) * radix[p];
                }
                // Only a kind's first occurrence in this part is stored; the map index (x * nA +
                // a) * nB + b puts X slowest and B fastest, e.g. nA = 2, nB = 3, x = 1, a = 0, b =
                // 2 gives 8.
                if (f.first.try_emplace(kind, f.kind.size()).second) {
                    f.kind.push_back(kind);
                    f.map.push_back(static_cast<std::int64_t>(xa * nB + b));
                    f.image.insert(f.image.end(), img.begin(), img.end());
                }
            }
        }
    });
    // Merges into part 0's table in part order, so a kind seen in several parts keeps the map of
    // the lowest-numbered part; its n image entries are copied along with it.
    Found& joined = found_in[0];
    for (std::size_t part = 1; part < parts; ++part) {
        const Found& f = found_in[part];
        for (std::size_t i = 0; i < f.kind.size(); ++i)
            if (joined.first.try_emplace(f.kind[i], joined.kind.size()).second) {
                joined.kind.push_back(f.kind[i]);
                joined.map.push_back(f.map[i]);
                joined.image.insert(joined.image.end(), f.image.begin() + static_cast<std::ptrdiff_t>(i * n),
                                    f.image.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
            }
    }
    const std::vector<std::int64_t>&found_kind = joined.kind, &found_map = joined.map, &found_image = joined.image;
    std::vector<std::size_t> order(found_kind.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Kinds are distinct after the merge, so the sort has no ties; each kind's image row and map
    // index are then copied out in that order.
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return found_kind[i] < found_kind[j]; });
    PropagatorImages out;
    out.kinds = order.size();
    out.image.reserve(order.size() * n);
    out.map_index.reserve(order.size());
    for (std::size_t i : order) {
        out.image.insert(out.image.end(), found_image.begin() + static_cast<std::ptrdiff_t>(i * n),
                         found_image.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
        out.map_index.push_back(found_map[i]);
    }
    return out;
}

}  // namespace tarnwick
