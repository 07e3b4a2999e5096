#include "reconstruct/fraction_residues.hpp"

#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

namespace {

// The Montgomery form of a multi-limb number modulo F's prime; w is 2^64 in Montgomery form.
std::uint64_t limbs_mod(const WordField& F, std::uint64_t w, const std::uint64_t* x, std::size_t limbs) {
    std::size_t top = limbs;
    while (top > 0 && x[top - 1] == 0) --top;
    std::uint64_t r = 0;
    for (std::size_t j = top; j-- > 0;) r = F.add(F.mul(r, w), F.from_residue(x[j] % F.p));
    return r;
}

}  // namespace

void fraction_residues(std::uint64_t prime, std::size_t limbs, const std::uint64_t* num, const bool* negative,
                       const std::uint64_t* den, std::size_t count, std::uint64_t* out, bool* ok) {
    const WordField F(prime);
    const std::uint64_t w = F.from_residue(static_cast<std::uint64_t>((static_cast<unsigned __int128>(1) << 64) % prime));
    // prefix[i]: the product of the nonzero denominators before i.
    std::vector<std::uint64_t> d(count), prefix(count);
    std::uint64_t acc = F.one;
    for (std::size_t i = 0; i < count; ++i) {
        d[i] = limbs_mod(F, w, den + i * limbs, limbs);
        ok[i] = d[i] != 0;
        prefix[i] = acc;
        if (ok[i]) acc = F.mul(acc, d[i]);
    }
    std::uint64_t inv = F.inv(acc);  // the inverse of the product of every nonzero denominator
    for (std::size_t i = count; i-- > 0;) {
        if (!ok[i]) {
            out[i] = 0;
            continue;
        }
        const std::uint64_t di = F.mul(inv, prefix[i]);  // 1 / d[i]
        inv = F.mul(inv, d[i]);
        std::uint64_t v = F.mul(limbs_mod(F, w, num + i * limbs, limbs), di);
        if (negative[i]) v = F.neg(v);
        out[i] = F.residue(v);
    }
}

}  // namespace tarnwick
