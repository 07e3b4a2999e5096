#include "reconstruct/variable_factors.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "field/word_field.hpp"
#include "runtime/parallel.hpp"

namespace tarnwick {

void VariableFactors::check(std::size_t n) const {
    if (offsets.size() != vars.size() + 1 || offsets.back() != coeffs.size())
        throw std::invalid_argument("variable factors: " + std::to_string(offsets.size()) + " offsets for " +
                                    std::to_string(vars.size()) + " polynomials of " + std::to_string(coeffs.size()) +
                                    " coefficients");
    for (std::size_t j = 0; j < vars.size(); ++j) {
        if (vars[j] >= n)
            throw std::invalid_argument("variable factors: polynomial " + std::to_string(j) + " is in variable " +
                                        std::to_string(vars[j]) + " of " + std::to_string(n));
        if (offsets[j + 1] <= offsets[j])
            throw std::invalid_argument("variable factors: polynomial " + std::to_string(j) + " has no coefficients");
    }
    if (starts.empty() || starts.front() != 0 || starts.back() != uses.size())
        throw std::invalid_argument("variable factors: the components' offsets do not cover their uses");
    for (std::size_t c = 0; c + 1 < starts.size(); ++c)
        if (starts[c + 1] < starts[c])
            throw std::invalid_argument("variable factors: component " + std::to_string(c) + "'s offsets decrease");
    for (std::size_t u : uses)
        if (u >= vars.size())
            throw std::invalid_argument("variable factors: a use of polynomial " + std::to_string(u) + " of " +
                                        std::to_string(vars.size()));
}

void multiply_by_factors(std::uint64_t prime, const VariableFactors& f, const std::uint64_t* points, std::size_t m,
                         std::size_t n, std::uint64_t* values, unsigned threads) {
    f.check(n);
    const WordField F(prime);
    const std::size_t C = f.components(), P = f.polynomials();
    std::vector<std::uint64_t> cm(f.coeffs.size());
    for (std::size_t k = 0; k < cm.size(); ++k) cm[k] = F.from_residue(f.coeffs[k]);
    auto work = [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> at(P);
        for (std::size_t i = begin; i < end; ++i) {
            for (std::size_t j = 0; j < P; ++j) {   // Horner
                const std::uint64_t x = F.from_residue(points[i * n + f.vars[j]]);
                std::uint64_t acc = 0;
                for (std::size_t k = f.offsets[j + 1]; k-- > f.offsets[j];) acc = F.add(F.mul(acc, x), cm[k]);
                at[j] = acc;
            }
            std::uint64_t* row = values + i * C;
            for (std::size_t c = 0; c < C; ++c) {
                if (f.starts[c] == f.starts[c + 1]) continue;
                std::uint64_t v = F.from_residue(row[c]);
                for (std::size_t u = f.starts[c]; u < f.starts[c + 1]; ++u) v = F.mul(v, at[f.uses[u]]);
                row[c] = F.residue(v);
            }
        }
    };
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, m / 64))));
    parallel_chunks(m, threads, threads == 1 ? m : m / (threads * 8), work);
}

}  // namespace tarnwick
