// The prime field of order FIELD_PRIME and its element type.
//
// FieldInt is a type of its own so that a coefficient can only enter the
// field through field_from_int and only leave it through value().
#pragma once

#include <cstdint>

namespace tarnwick {

inline constexpr std::int32_t FIELD_PRIME = 1000003;

struct FieldInt {
    std::int32_t value;  // always in [0, FIELD_PRIME)

    friend constexpr bool operator==(FieldInt a, FieldInt b) { return a.value == b.value; }
};

// Residue of any 32-bit integer: reduce with the truncating remainder of the
// input's own width first, so no intermediate can overflow.
constexpr FieldInt field_from_int(std::int32_t x) {
    std::int32_t r = x % FIELD_PRIME;
    return FieldInt{(r + FIELD_PRIME) % FIELD_PRIME};
}

// Residue of a 64-bit integer, for values that come from outside the 32-bit
// coefficient range (numeric points, products of small integers).
constexpr FieldInt field_from_int64(std::int64_t x) {
    std::int64_t r = x % FIELD_PRIME;
    return FieldInt{static_cast<std::int32_t>(r < 0 ? r + FIELD_PRIME : r)};
}

// Both operands lie in [0, FIELD_PRIME); the product needs 64 bits.
constexpr FieldInt field_mul(FieldInt a, FieldInt b) {
    std::uint64_t t = static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.value)) *
                      static_cast<std::uint32_t>(b.value);
    return FieldInt{static_cast<std::int32_t>(t % static_cast<std::uint64_t>(FIELD_PRIME))};
}

constexpr FieldInt field_sub(FieldInt a, FieldInt b) {
    std::int32_t d = a.value - b.value;
    return FieldInt{d < 0 ? d + FIELD_PRIME : d};
}

constexpr FieldInt field_neg(FieldInt a) {
    return FieldInt{a.value == 0 ? 0 : FIELD_PRIME - a.value};
}

constexpr bool field_is_zero(FieldInt a) { return a.value == 0; }

// a^(FIELD_PRIME - 2) by right-to-left binary exponentiation: the inverse for
// a != 0 (Fermat), and 0 for a == 0.
constexpr FieldInt field_inv(FieldInt a) {
    FieldInt result{1};
    FieldInt base = a;
    for (std::uint32_t e = FIELD_PRIME - 2; e != 0; e >>= 1) {
        if (e & 1u) result = field_mul(result, base);
        base = field_mul(base, base);
    }
    return result;
}

}  // namespace tarnwick
