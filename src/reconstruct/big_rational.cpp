#include "reconstruct/big_rational.hpp"

#include <stdexcept>
#include <vector>

#include "field/word_field.hpp"
#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

int compare(const Big& a, const Big& b) {
    for (std::size_t i = BIG_LIMBS; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

bool is_zero(const Big& a) {
    for (auto x : a)
        if (x) return false;
    return true;
}

void add(Big& a, const Big& b) {
    unsigned __int128 carry = 0;
    for (std::size_t i = 0; i < BIG_LIMBS; ++i) {
        carry += static_cast<unsigned __int128>(a[i]) + b[i];
        a[i] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
}

void sub(Big& a, const Big& b) {  // a >= b
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < BIG_LIMBS; ++i) {
        const std::uint64_t bi = b[i] + borrow;
        const std::uint64_t next = (bi < borrow) || (a[i] < bi) ? 1 : 0;
        a[i] -= bi;
        borrow = next;
    }
}

Big shifted_left(const Big& a, unsigned s) {
    Big r{};
    const unsigned limbs = s / 64, bits = s % 64;
    for (std::size_t i = BIG_LIMBS; i-- > limbs;) {
        std::uint64_t v = a[i - limbs] << bits;
        if (bits && i - limbs > 0) v |= a[i - limbs - 1] >> (64 - bits);
        r[i] = v;
    }
    return r;
}

void shift_right(Big& a, unsigned s) {  // s < 64
    if (s == 0) return;
    for (std::size_t i = 0; i < BIG_LIMBS; ++i) a[i] = (a[i] >> s) | (i + 1 < BIG_LIMBS ? a[i + 1] << (64 - s) : 0);
}

// The 128 bits of a from bit s up: floor(a / 2^s) mod 2^128.
inline unsigned __int128 bits_at(const Big& a, unsigned s) {
    const unsigned limb = s / 64, bit = s % 64;
    auto at = [&](unsigned i) { return i < BIG_LIMBS ? a[i] : std::uint64_t{0}; };
    std::uint64_t lo = at(limb), mid = at(limb + 1), hi = at(limb + 2);
    if (bit) {
        lo = (lo >> bit) | (mid << (64 - bit));
        mid = (mid >> bit) | (hi << (64 - bit));
    }
    return (static_cast<unsigned __int128>(mid) << 64) | lo;
}

unsigned bit_length(const Big& a) {
    for (std::size_t i = BIG_LIMBS; i-- > 0;)
        if (a[i]) return static_cast<unsigned>(64 * i + 64 - __builtin_clzll(a[i]));
    return 0;
}

void mul_small_add(Big& a, std::uint64_t m, std::uint64_t c) {  // a = a * m + c, fits by precondition
    unsigned __int128 carry = c;
    for (std::size_t i = 0; i < BIG_LIMBS; ++i) {
        carry += static_cast<unsigned __int128>(a[i]) * m;
        a[i] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
}

std::uint64_t mod_small(const Big& a, std::uint64_t p) {
    unsigned __int128 r = 0;
    for (std::size_t i = BIG_LIMBS; i-- > 0;) r = ((r << 64) | a[i]) % p;
    return static_cast<std::uint64_t>(r);
}

Big isqrt(const Big& x) {  // digit by digit: shifts, additions and subtractions only
    Big op = x, res{}, one{};
    unsigned top = bit_length(x);
    if (top == 0) return res;
    unsigned e = (top - 1) & ~1u;
    one = shifted_left(Big{1}, e);
    while (!is_zero(one)) {
        Big t = res;
        add(t, one);
        shift_right(res, 1);
        if (compare(op, t) >= 0) {
            sub(op, t);
            add(res, one);
        }
        shift_right(one, 2);
    }
    return res;
}

Big gcd(Big a, Big b) {  // binary
    if (is_zero(a)) return b;
    if (is_zero(b)) return a;
    unsigned shift = 0;
    while (((a[0] | b[0]) & 1u) == 0) {
        shift_right(a, 1), shift_right(b, 1);
        ++shift;
    }
    while ((a[0] & 1u) == 0) shift_right(a, 1);
    while (!is_zero(b)) {
        while ((b[0] & 1u) == 0) shift_right(b, 1);
        if (compare(a, b) > 0) std::swap(a, b);
        sub(b, a);
    }
    return shifted_left(a, shift);
}

using u128 = unsigned __int128;

// a / b, by a 64-bit division when both fit (several times faster).
inline u128 quotient(u128 a, u128 b) {
    if ((a >> 64) == 0) return static_cast<std::uint64_t>(a) / static_cast<std::uint64_t>(b);
    return a / b;
}

inline unsigned bits128(u128 q) {
    return static_cast<unsigned>(128 - ((q >> 64) ? __builtin_clzll(static_cast<std::uint64_t>(q >> 64))
                                                  : 64 + __builtin_clzll(static_cast<std::uint64_t>(q) | 1)));
}

u128 low128(const Big& a) { return (static_cast<u128>(a[1]) << 64) | a[0]; }

Big from128(u128 x) { return Big{static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64)}; }

bool coprime(const Big& a, const Big& b) {
    if (bit_length(a) <= 128 && bit_length(b) <= 128) {
        u128 x = low128(a), y = low128(b);
        while (y != 0) {
            const u128 r = x - quotient(x, y) * y;
            x = y, y = r;
        }
        return x == 1;
    }
    return compare(gcd(a, b), Big{1}) == 0;
}

// floor(num / d) for a quotient that fits in a word (num < d 2^64).
inline std::uint64_t divide_word(u128 num, std::uint64_t d) {
    const std::uint64_t hi = static_cast<std::uint64_t>(num >> 64), lo = static_cast<std::uint64_t>(num);
    if (hi == 0) return lo / d;
    std::uint64_t q, r;  // hi < d: one hardware division of 128 by 64 bits
    asm("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    return q;
}

// a / b for a quotient below 2^63 (bit_length(a) - bit_length(b) <= 62).
// A word divisor divides exactly (a has at most 126 bits); a wider one is
// estimated from the leading 64 bits of b (top bit set) and the same bits of
// a: dividing by them plus one is never too large and at most a few too
// small, then corrected. rem = a - q b.
std::uint64_t word_quotient(const Big& a, const Big& b, unsigned lb, Big& rem) {
    std::uint64_t q;
    if (lb <= 64) {
        q = divide_word(low128(a), b[0]);
    } else {
        const unsigned s = lb - 64;
        const std::uint64_t top = static_cast<std::uint64_t>(bits_at(b, s));
        const u128 num = bits_at(a, s);
        q = top == ~std::uint64_t{0} ? static_cast<std::uint64_t>(num >> 64) : divide_word(num, top + 1);
    }
    rem = b;
    mul_small_add(rem, q, 0);
    Big r = a;
    sub(r, rem);
    while (compare(r, b) >= 0) {  // only after an estimate
        sub(r, b);
        ++q;
    }
    rem = r;
    return q;
}

// a / b natively, by subtraction when the quotient is small (most are).
// (Two thirds of Euclidean quotients are 1, 2 or 3, and a division costs
// tens of cycles.) Precondition: a >= b > 0.
inline u128 native_quotient(u128 a, u128 b) {
    if ((a >> 64) == 0) return static_cast<std::uint64_t>(a) / static_cast<std::uint64_t>(b);
    if ((a >> 2) < b) {
        u128 q = 1, r = a - b;
        while (r >= b) r -= b, ++q;
        return q;
    }
    return a / b;
}

// t0 + q t1 for a quotient of any size below 2^128.
Big cofactor_step(const Big& t0, const Big& t1, u128 q) {
    Big tn = t1;
    if ((q >> 64) == 0) {
        mul_small_add(tn, static_cast<std::uint64_t>(q), 0);
    } else {
        Big hi = t1;
        mul_small_add(hi, static_cast<std::uint64_t>(q >> 64), 0);
        mul_small_add(tn, static_cast<std::uint64_t>(q), 0);
        add(tn, shifted_left(hi, 64));
    }
    add(tn, t0);
    return tn;
}

// Both opinions from one pass of the extended Euclidean algorithm on (m, u),
// which yields r_i = t_i u (mod m) with the signs of the t_i alternating:
// - Monagan's maximal quotient: the pair (r_i, t_i) at the largest quotient
//   of the whole sequence, taken if that quotient has at least `threshold`
//   bits; it finds unbalanced fractions (|n| d well below m) too;
// - Wang's: the first pair with r_i <= bound = sqrt(m / 2), taken if
//   t_i <= bound and gcd(r_i, t_i) = 1.
// The pass stops once Wang's pair is found and no later quotient can beat
// the largest so far: a quotient r_{i-1} / r_i has at most bit_length(r_{i-1})
// bits. A wrong answer is possible either way, so callers verify.
bool two_opinions(const Big& u, const Big& m, const Big& bound, unsigned threshold, BigFraction& out) {
    if (is_zero(u)) {
        out = BigFraction{false, Big{}, Big{1}};
        return true;
    }
    unsigned best = 0;
    BigFraction candidate, balanced;
    bool have_balanced = false;
    const u128 lim = low128(bound);  // the bound is below 2^127 for up to four primes
    if (bit_length(m) <= 127) {  // native: the cofactors stay below m
        u128 a = low128(m), b = low128(u), c = 0, d = 1;
        bool neg = false;
        while (b != 0) {
            if (!have_balanced && b <= lim) {
                balanced = BigFraction{neg, from128(b), from128(d)};
                have_balanced = true;
            }
            if (have_balanced && best >= bits128(a)) break;
            const u128 q = native_quotient(a, b);
            const unsigned qbits = bits128(q);
            if (qbits > best) {
                best = qbits;
                candidate = BigFraction{neg, from128(b), from128(d)};
            }
            const u128 r = a - q * b, t = c + q * d;
            a = b, b = r, c = d, d = t;
            neg = !neg;
        }
    } else {
        Big r0 = m, r1 = u, t0{}, t1{1};
        bool negative = false;
        while (!is_zero(r1)) {
            if (bit_length(r0) <= 127) {
                // The remainders fit natively from here on; the cofactors stay
                // multi-limb (they grow up to m), updated by word multiples.
                u128 a = low128(r0), b = low128(r1);
                while (b != 0) {
                    if (!have_balanced && b <= lim) {
                        balanced = BigFraction{negative, from128(b), t1};
                        have_balanced = true;
                    }
                    if (have_balanced && best >= bits128(a)) break;
                    const u128 q = native_quotient(a, b);
                    const unsigned qbits = bits128(q);
                    if (qbits > best) {
                        best = qbits;
                        candidate = BigFraction{negative, from128(b), t1};
                    }
                    Big tn = cofactor_step(t0, t1, q);
                    const u128 r = a - q * b;
                    a = b, b = r, t0 = t1, t1 = tn;
                    negative = !negative;
                }
                break;
            }
            if (!have_balanced && compare(r1, bound) <= 0) {
                balanced = BigFraction{negative, r1, t1};
                have_balanced = true;
            }
            const unsigned l0 = bit_length(r0), l1 = bit_length(r1);
            Big rem, tn;
            unsigned qbits = 0;
            if (l0 - l1 <= 62) {
                const std::uint64_t q = word_quotient(r0, r1, l1, rem);
                qbits = q ? static_cast<unsigned>(64 - __builtin_clzll(q)) : 0;
                tn = cofactor_step(t0, t1, q);
            } else {
                // A quotient of 63 bits or more (a small number over a large
                // modulus makes one at once): long division in word-size
                // chunks, the most significant first, each against r1 shifted
                // to 62 bits below the remainder.
                rem = r0, tn = t0;
                while (compare(rem, r1) >= 0) {
                    const unsigned diff = bit_length(rem) - l1;
                    const unsigned shift = diff > 62 ? diff - 62 : 0;
                    const Big divisor = shifted_left(r1, shift);
                    Big left;
                    const std::uint64_t q = word_quotient(rem, divisor, bit_length(divisor), left);
                    if (qbits == 0 && q) qbits = static_cast<unsigned>(64 - __builtin_clzll(q)) + shift;
                    rem = left;
                    Big step = t1;
                    mul_small_add(step, q, 0);
                    add(tn, shifted_left(step, shift));
                    if (shift == 0) break;
                }
            }
            if (qbits > best) {
                best = qbits;
                candidate = BigFraction{negative, r1, t1};
            }
            r0 = r1, r1 = rem, t0 = t1, t1 = tn;
            negative = !negative;
        }
    }
    if (best >= threshold && coprime(candidate.num, candidate.den)) {
        out = candidate;
        return true;
    }
    if (have_balanced && !is_zero(balanced.den) && compare(balanced.den, bound) <= 0 &&
        coprime(balanced.num, balanced.den)) {
        out = balanced;
        return true;
    }
    return false;
}

}  // namespace

void reconstruct_fractions(const std::uint64_t* residues, std::size_t stride, const std::uint64_t* primes,
                           std::size_t k, std::size_t count, BigFraction* out, bool* ok, const std::size_t* ends,
                           std::size_t groups) {
    if (k < 1 || k > MAX_RECONSTRUCTION_PRIMES) throw std::invalid_argument("reconstruction takes 1 to 4 primes");
    // Garner: x = c_0 + c_1 p_0 + c_2 p_0 p_1 + ..., with inverses of the partial products.
    std::array<std::uint64_t, MAX_RECONSTRUCTION_PRIMES> inv{};
    Big M{1};
    for (std::size_t j = 0; j < k; ++j) {
        const WordField F(primes[j]);
        inv[j] = F.residue(F.inv(F.from_residue(mod_small(M, primes[j]))));
        if (j > 0 && inv[j] == 0) throw std::invalid_argument("the primes must be distinct");
        mul_small_add(M, primes[j], 0);
    }
    Big half = M;
    shift_right(half, 1);
    const Big bound = isqrt(half);
    auto one = [&](std::size_t i) {
        Big x{residues[i] % primes[0]}, partial{1};
        for (std::size_t j = 1; j < k; ++j) {
            const std::uint64_t p = primes[j];
            mul_small_add(partial, primes[j - 1], 0);
            const std::uint64_t xr = mod_small(x, p), r = residues[j * stride + i] % p;
            const std::uint64_t c = static_cast<std::uint64_t>(
                static_cast<unsigned __int128>((r + p - xr) % p) * inv[j] % p);
            Big term = partial;
            mul_small_add(term, c, 0);
            add(x, term);
        }
        // Two opinions: a quotient that stands out marks the fraction even when
        // it is unbalanced (Wang's balanced bounds would give some other
        // fraction there); without one, Wang's. The caller verifies either on
        // a fresh prime.
        ok[i] = two_opinions(x, M, bound, MAXIMAL_QUOTIENT_BITS, out[i]);
        return ok[i];
    };
    std::vector<std::size_t> single;
    if (ends == nullptr) {  // every number a group of its own
        single.resize(count);
        for (std::size_t i = 0; i < count; ++i) single[i] = i + 1;
        ends = single.data();
        groups = count;
    }
    if (groups > 0 && ends[groups - 1] != count) throw std::invalid_argument("the last group must end at count");
    auto work = [&](std::size_t first, std::size_t last) {  // groups first .. last - 1
        for (std::size_t g = first; g < last; ++g) {
            std::size_t i = g == 0 ? 0 : ends[g - 1];
            while (i < ends[g] && one(i)) ++i;
            for (; i < ends[g]; ++i) {
                out[i] = BigFraction{};
                ok[i] = false;
            }
        }
    };
    // Independent groups: split them over the cores.
    const std::size_t threads = count < 4096 ? 1 : thread_count(0, groups);
    run_parts(threads, [&](std::size_t t) {
        const auto [begin, end] = part_range(groups, threads, t);
        work(begin, end);
    });
}

}  // namespace tarnwick
