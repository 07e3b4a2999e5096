// Per sector: pick the top's terms free of the missing propagators by their
// support masks, then the fraction-free solvability test.
#include "sectors/zero_sectors.hpp"

#include <stdexcept>

#include "sectors/rational_solvable.hpp"

namespace tarnwick {

namespace {

// The support of every term (bit a when exponent a is nonzero).
std::vector<std::uint64_t> supports(std::size_t n, std::span<const std::int64_t> exps) {
    // One support mask per term row; the caller has already checked that n divides the size and
    // that n <= 64, so the row count is exact and each shift stays inside the 64-bit mask.
    std::vector<std::uint64_t> out(exps.size() / n, 0);
    for (std::size_t t = 0; t < out.size(); ++t)
        for (std::size_t a = 0; a < n; ++a)
            if (exps[t * n + a] != 0) out[t] |= std::uint64_t{1} << a;
    return out;
}

}  // namespace

// Results come back in the same order as sectors. The scratch buffers m and columns are cleared
// and reused for each sector, so their memory is allocated once.
std::vector<SectorZero> zero_sectors(std::size_t n, std::span<const std::uint64_t> sectors,
                                     std::span<const std::int64_t> u_exponents,
                                     std::span<const std::int64_t> g_exponents) {
    if (n == 0 || n > 64 || u_exponents.size() % n || g_exponents.size() % n)
        throw std::invalid_argument("zero_sectors: exponent rows need n <= 64 entries each");
    const std::vector<std::uint64_t> u = supports(n, u_exponents), g = supports(n, g_exponents);
    std::vector<SectorZero> out;
    out.reserve(sectors.size());
    std::vector<std::int64_t> m;
    std::vector<std::size_t> columns;
    for (std::uint64_t s : sectors) {
        bool u_lives = false;
        // A U term survives in sector s only when its support lies inside s. For example, mask
        // 0b011 survives s = 0b111 but not s = 0b101, because 0b011 & ~0b101 = 0b010. With no
        // surviving U term, the sector is zero without any solve.
        for (std::uint64_t mask : u) u_lives = u_lives || (mask & ~s) == 0;
        if (!u_lives) {
            out.push_back(SectorZero::yes);
            continue;
        }
        columns.clear();
        for (std::size_t a = 0; a < n; ++a)
            if (s >> a & 1) columns.push_back(a);
        m.clear();
        std::size_t rows = 0;
        // Each surviving G term adds a row of its exponents on those columns, followed by a 1 for
        // the right-hand side. For n = 3, s = 0b101 and term exponents (2,0,1), the row is
        // [2,1,1].
        for (std::size_t t = 0; t < g.size(); ++t) {
            if (g[t] & ~s) continue;
            for (std::size_t a : columns) m.push_back(g_exponents[t * n + a]);
            m.push_back(1);
            ++rows;
        }
        // too_large becomes unknown rather than a guess.
        switch (rational_solvable(m, rows, columns.size() + 1)) {
            case Solvable::yes: out.push_back(SectorZero::yes); break;
            case Solvable::no: out.push_back(SectorZero::no); break;
            case Solvable::too_large: out.push_back(SectorZero::unknown); break;
        }
    }
    return out;
}

}  // namespace tarnwick
