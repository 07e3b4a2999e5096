/*
 * Converts each function's single-limb fractions to word-size integers. one_function takes the lcm
 * of the denominators, scales every numerator to it, divides out the gcd of the results and then
 * applies the signs. It fails when a value needs more than one limb, or when the lcm or a scaled
 * numerator reaches 2^62. integer_coefficients runs it over all functions on several threads.
 */
#include "reconstruct/integer_coefficients.hpp"

#include <atomic>
#include <numeric>

#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t LIMIT = std::uint64_t{1} << 62;   // |coefficient| below 2^62 keeps sums of two in range

// True when every limb above the lowest is zero, so the value is just x[0].
bool one_limb(const std::uint64_t* x, std::size_t limbs) {
    for (std::size_t k = 1; k < limbs; ++k)
        if (x[k] != 0) return false;
    return true;
}

// The function's coefficients into out[b..e); false when something leaves the word.
bool one_function(std::size_t limbs, const std::uint64_t* num, const bool* negative, const std::uint64_t* den,
                  std::int64_t b, std::int64_t e, std::int64_t* out) {
    // L builds the lcm as (L / gcd(L, d)) * d in 128 bits; for example, denominators 4 then 6 give
    // 4 / 2 * 6 = 12. A zero or multi-limb denominator, a multi-limb numerator, or an lcm reaching
    // 2^62 rejects the function.
    std::uint64_t L = 1;
    for (std::int64_t i = b; i < e; ++i) {
        const std::uint64_t* d = den + static_cast<std::size_t>(i) * limbs;
        if (!one_limb(d, limbs) || d[0] == 0 || !one_limb(num + static_cast<std::size_t>(i) * limbs, limbs))
            return false;
        const std::uint64_t g = std::gcd(L, d[0]);
        const u128 next = static_cast<u128>(L / g) * d[0];
        if (next >= LIMIT) return false;
        L = static_cast<std::uint64_t>(next);
    }
    std::uint64_t content = 0;
    for (std::int64_t i = b; i < e; ++i) {
        const std::uint64_t d = den[static_cast<std::size_t>(i) * limbs];
        const u128 scaled = static_cast<u128>(num[static_cast<std::size_t>(i) * limbs]) * (L / d);
        if (scaled >= LIMIT) return false;
        out[i] = static_cast<std::int64_t>(scaled);
        content = std::gcd(content, static_cast<std::uint64_t>(scaled));
    }
    // When all numerators are zero the content is 0; using 1 keeps the division defined and leaves
    // the zeros unchanged.
    if (content == 0) content = 1;
    for (std::int64_t i = b; i < e; ++i) {
        // The division is exact because content divides every scaled value, and the sign is
        // applied afterwards so the gcd works on magnitudes.
        const std::int64_t v = out[i] / static_cast<std::int64_t>(content);
        out[i] = negative[i] ? -v : v;
    }
    return true;
}

}  // namespace

void integer_coefficients(std::size_t limbs, const std::uint64_t* num, const bool* negative, const std::uint64_t* den,
                          const std::int64_t* begins, const std::int64_t* ends, std::size_t functions, std::int64_t* out, std::uint8_t* fits,
                          unsigned threads) {
    std::atomic<std::size_t> next{0};
    constexpr std::size_t CHUNK = 64;
    const std::size_t parts = parts_for(thread_count(static_cast<int>(threads), functions), functions, 256);
    run_parts(parts, [&](std::size_t) {
        // Each thread claims 64 functions at a time from the shared counter. Functions write
        // disjoint out ranges and only their own fits entry, so no locking is used.
        for (std::size_t at; (at = next.fetch_add(CHUNK)) < functions;) {
            const std::size_t end = std::min(functions, at + CHUNK);
            for (std::size_t f = at; f < end; ++f)
                fits[f] = one_function(limbs, num, negative, den, begins[f], ends[f], out) ? 1 : 0;
        }
    });
}

}  // namespace tarnwick
