// Terms of one numerator or denominator over a word-size prime, as the
// interpolations assemble them, and the order every image's terms come in:
// by total degree, then by the exponents in decreasing lexicographic order
// (the denominator's first term in it is normalised to 1).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

struct ImageTerms {
    std::size_t n = 0;
    std::vector<std::int32_t> exps;      // n per term
    std::vector<std::uint64_t> coeffs;   // Montgomery
    std::size_t size() const { return coeffs.size(); }
    const std::int32_t* at(std::size_t i) const { return exps.data() + i * n; }
};

inline bool lex_less(const std::int32_t* a, const std::int32_t* b, std::size_t n) {
    return std::lexicographical_compare(a, a + n, b, b + n);
}

// The images' order: lower total degree first, then larger exponents of the first variables.
inline bool image_order_less(const std::int32_t* a, const std::int32_t* b, std::size_t n) {
    int sa = 0, sb = 0;
    for (std::size_t v = 0; v < n; ++v) sa += a[v], sb += b[v];
    if (sa != sb) return sa < sb;
    return lex_less(b, a, n);
}

// Sorted by `less`, equal exponents merged, zeros dropped.
template <class Less>
void normalise_terms(const WordField& F, ImageTerms& t, Less less) {
    std::vector<std::size_t> order(t.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(t.at(a), t.at(b)); });
    ImageTerms out;
    out.n = t.n;
    for (std::size_t k = 0; k < order.size();) {
        std::size_t j = k;
        std::uint64_t c = 0;
        while (j < order.size() && std::equal(t.at(order[k]), t.at(order[k]) + t.n, t.at(order[j]))) {
            c = F.add(c, t.coeffs[order[j]]);
            ++j;
        }
        if (c != 0) {
            out.exps.insert(out.exps.end(), t.at(order[k]), t.at(order[k]) + t.n);
            out.coeffs.push_back(c);
        }
        k = j;
    }
    t = std::move(out);
}

}  // namespace tarnwick
