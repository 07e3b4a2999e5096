// Modular multiplication for a prime p < 2^63 chosen at run time, four ways:
// Montgomery (the word field of the learned evaluator), Barrett with a 128-bit
// product, division by an invariant integer with a precomputed inverse (the
// Moeller-Granlund method that FLINT's preinv functions use), and the plain
// 128-bit remainder. Times a dependent chain (latency) and eight independent
// chains (throughput), and checks every method against the remainder.
//
//     build/bench/mulmod_bench [millions of multiplications, default 100]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "field/word_field.hpp"

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using namespace tarnwick;

namespace {

struct Plain {
    u64 p;
    u64 mul(u64 a, u64 b) const { return static_cast<u64>(static_cast<u128>(a) * b % p); }
    u64 in(u64 x) const { return x; }
    u64 out(u64 x) const { return x; }
};

struct Montgomery {
    WordField F;
    u64 mul(u64 a, u64 b) const { return F.mul(a, b); }
    u64 in(u64 x) const { return F.from_residue(x); }
    u64 out(u64 x) const { return F.residue(x); }
};

// x = a b < p^2 < 2^126; mu = floor(2^126 / p) >= 2^63; q = floor((x >> 62) mu / 2^64)
// underestimates floor(x / p) by at most 2.
struct Barrett {
    u64 p, mu;
    explicit Barrett(u64 prime) : p(prime), mu(static_cast<u64>((static_cast<u128>(1) << 126) / prime)) {}
    u64 mul(u64 a, u64 b) const {
        const u128 x = static_cast<u128>(a) * b;
        const u64 q = static_cast<u64>((static_cast<u128>(static_cast<u64>(x >> 62)) * mu) >> 64);
        u64 r = static_cast<u64>(x) - q * p;
        if (r >= p) r -= p;
        if (r >= p) r -= p;
        return r;
    }
    u64 in(u64 x) const { return x; }
    u64 out(u64 x) const { return x; }
};

// Division of a two-word number by the normalised d with v = floor((2^128 - 1) / d) - 2^64.
struct Preinv {
    u64 p, d, v;
    int shift;
    explicit Preinv(u64 prime) : p(prime) {
        shift = __builtin_clzll(prime);
        d = prime << shift;
        v = static_cast<u64>(~static_cast<u128>(0) / d - (static_cast<u128>(1) << 64));
    }
    u64 mul(u64 a, u64 b) const {  // a, b < p
        const u128 x = (static_cast<u128>(a) * b) << shift;
        const u64 u1 = static_cast<u64>(x >> 64), u0 = static_cast<u64>(x);
        u128 q = static_cast<u128>(v) * u1;
        q += (static_cast<u128>(u1 + 1) << 64) | u0;
        u64 q1 = static_cast<u64>(q >> 64);
        const u64 q0 = static_cast<u64>(q);
        u64 r = u0 - q1 * d;
        if (r > q0) r += d;
        if (r >= d) r -= d;
        (void)q1;
        return r >> shift;
    }
    u64 in(u64 x) const { return x; }
    u64 out(u64 x) const { return x; }
};

template <class M>
void run(const char* name, const M& m, u64 p, long count) {
    auto now = [] { return std::chrono::steady_clock::now(); };
    // check against the remainder
    u64 x = 123456789 % p, y = 987654321 % p;
    for (int i = 0; i < 100000; ++i) {
        const u64 want = static_cast<u64>(static_cast<u128>(x) * y % p);
        if (m.out(m.mul(m.in(x), m.in(y))) != want) {
            std::printf("%s: wrong product\n", name);
            std::exit(1);
        }
        x = want, y = (y * 6364136223846793005ULL + 1442695040888963407ULL) % p;
    }
    u64 a = m.in(3), b = m.in(p - 2);
    auto t0 = now();
    for (long i = 0; i < count; ++i) a = m.mul(a, b);
    const double latency = std::chrono::duration<double>(now() - t0).count() / count * 1e9;
    u64 lane[8];
    for (int k = 0; k < 8; ++k) lane[k] = m.in(static_cast<u64>(k + 2));
    t0 = now();
    for (long i = 0; i < count / 8; ++i)
        for (int k = 0; k < 8; ++k) lane[k] = m.mul(lane[k], b);
    const double throughput = std::chrono::duration<double>(now() - t0).count() / count * 1e9;
    u64 sink = a;
    for (int k = 0; k < 8; ++k) sink ^= lane[k];
    std::printf("| %s | %.2f ns | %.2f ns | (%llu)\n", name, latency, throughput, static_cast<unsigned long long>(sink % 7));
}

}  // namespace

int main(int argc, char** argv) {
    const long count = (argc > 1 ? std::atol(argv[1]) : 100) * 1000000L;
    const u64 p = 9223372036854775783ULL;  // the largest prime below 2^63
    std::printf("| method | dependent chain | 8 independent chains |\n|---|---|---|\n");
    run("Montgomery", Montgomery{WordField(p)}, p, count);
    run("Barrett, 128-bit product", Barrett(p), p, count);
    run("precomputed inverse (FLINT-style)", Preinv(p), p, count);
    run("128-bit remainder", Plain{p}, p, count);
}
