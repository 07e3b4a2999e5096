// Eight Montgomery values of one WordField at once, in the 512-bit vector
// registers of AVX-512 (F and DQ): the learned evaluator's lanes in lockstep
// are eight points, one register. Exactly the scalar WordField's arithmetic
// (the same values in [0, p)), about twice as fast per product, since a
// register holds all eight lanes where the scalar loop spills them.
//
// Only for x86-64 with GCC or Clang; callers check avx512_available() first
// and compile the functions that use these with AVX512_TARGET.
#pragma once

#include <cstdint>

#include "field/word_field.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNWICK_HAVE_X8 1
#define AVX512_TARGET __attribute__((target("avx512f,avx512dq")))

namespace tarnwick {

inline bool avx512_available() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

struct WordFieldX8 {
    __m512i p, p_high, neg_inv, one_at_32, one;

    AVX512_TARGET explicit WordFieldX8(const WordField& F)
        : p(_mm512_set1_epi64(static_cast<long long>(F.p))),
          p_high(_mm512_set1_epi64(static_cast<long long>(F.p >> 32))),
          neg_inv(_mm512_set1_epi64(static_cast<long long>(F.neg_inv))),
          one_at_32(_mm512_set1_epi64(1ll << 32)),
          one(_mm512_set1_epi64(1)) {}

    // a * b * 2^-64 mod p for a, b in [0, p), p < 2^63: the 128-bit product
    // from four 32-bit ones (a and b have at most 31 high bits, so their
    // middle sum cannot overflow), then REDC with m = lo * (-p^-1).
    AVX512_TARGET __attribute__((always_inline)) __m512i mul(__m512i a, __m512i b) const {
        const __m512i a_high = _mm512_srli_epi64(a, 32), b_high = _mm512_srli_epi64(b, 32);
        const __m512i p00 = _mm512_mul_epu32(a, b), p01 = _mm512_mul_epu32(a, b_high);
        const __m512i p10 = _mm512_mul_epu32(a_high, b), p11 = _mm512_mul_epu32(a_high, b_high);
        const __m512i mid = _mm512_add_epi64(p01, p10);
        const __m512i lo = _mm512_add_epi64(p00, _mm512_slli_epi64(mid, 32));
        __m512i hi = _mm512_add_epi64(p11, _mm512_srli_epi64(mid, 32));
        hi = _mm512_mask_add_epi64(hi, _mm512_cmplt_epu64_mask(lo, p00), hi, one);
        // m * p: m has 64 bits, so this middle sum can carry (2^96)
        const __m512i m = _mm512_mullo_epi64(lo, neg_inv);
        const __m512i m_high = _mm512_srli_epi64(m, 32);
        const __m512i q00 = _mm512_mul_epu32(m, p), q01 = _mm512_mul_epu32(m, p_high);
        const __m512i q10 = _mm512_mul_epu32(m_high, p), q11 = _mm512_mul_epu32(m_high, p_high);
        const __m512i qmid = _mm512_add_epi64(q01, q10);
        const __m512i qlo = _mm512_add_epi64(q00, _mm512_slli_epi64(qmid, 32));
        __m512i u = _mm512_add_epi64(hi, _mm512_add_epi64(q11, _mm512_srli_epi64(qmid, 32)));
        u = _mm512_mask_add_epi64(u, _mm512_cmplt_epu64_mask(qmid, q10), u, one_at_32);
        u = _mm512_mask_add_epi64(u, _mm512_cmplt_epu64_mask(qlo, q00), u, one);
        // lo + low(m * p) is 0 mod 2^64: it carries unless lo is 0
        u = _mm512_mask_add_epi64(u, _mm512_test_epi64_mask(lo, lo), u, one);
        return _mm512_min_epu64(u, _mm512_sub_epi64(u, p));  // u < 2p
    }
    AVX512_TARGET __attribute__((always_inline)) __m512i add(__m512i a, __m512i b) const {
        const __m512i s = _mm512_add_epi64(a, b);
        return _mm512_min_epu64(s, _mm512_sub_epi64(s, p));  // s < 2p < 2^64
    }
    // a - b mod p: when a < b the difference wraps above p and adding p brings it back below.
    AVX512_TARGET __attribute__((always_inline)) __m512i sub(__m512i a, __m512i b) const {
        const __m512i d = _mm512_sub_epi64(a, b);
        return _mm512_min_epu64(d, _mm512_add_epi64(d, p));
    }
};

AVX512_TARGET __attribute__((always_inline)) inline __m512i load8(const std::uint64_t* a) {
    return _mm512_loadu_si512(static_cast<const void*>(a));
}
AVX512_TARGET __attribute__((always_inline)) inline void store8(std::uint64_t* a, __m512i v) {
    _mm512_storeu_si512(static_cast<void*>(a), v);
}

}  // namespace tarnwick

#else
#define TARNWICK_HAVE_X8 0
namespace tarnwick {
inline bool avx512_available() { return false; }
}  // namespace tarnwick
#endif
