// Coverage-guided fuzzing of the elimination core from raw bytes (libFuzzer,
// with AddressSanitizer and UndefinedBehaviorSanitizer): the elimination step,
// forward elimination on grouped and on arbitrary caller blocks, back
// substitution on arbitrary rows, and the two engines against each other.
// Run: tests/fuzz/run.sh [seconds]
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "field/conversions.hpp"
#include "gauss/back_substitute.hpp"
#include "gauss/forward_eliminate.hpp"
#include "gauss/simplest_first.hpp"
#include "reduce/eliminate_column.hpp"
#include "reduce/group_into_blocks.hpp"

using namespace tarnwick;

namespace {

// Reads the fuzzer input as a stream that yields zeros once it runs out, so every reader accepts
// an input of any length.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    std::int32_t word() {
        std::uint32_t v = 0;
        // Big-endian: the bytes 12 34 56 78 give 0x12345678. Bytes past the end shift in as zeros.
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return static_cast<std::int32_t>(v);
    }
    // Mostly a few nearby indices (so that equations interact), sometimes extremes.
    std::int32_t index() {
        const std::uint8_t b = byte();
        // Bytes 250 to 255 select int32 extremes (255 max, 254 min, 253 max-1, 250 to 252 min+1).
        // Any other byte gives b % 12 - 3, which lies in -3..8.
        if (b >= 250) return b == 255 ? INT32_MAX : b == 254 ? INT32_MIN : b == 253 ? INT32_MAX - 1 : INT32_MIN + 1;
        return static_cast<std::int32_t>(b % 12) - 3;
    }
    std::int32_t coeff() {
        const std::uint8_t b = byte();
        // Bytes below 200 give small values -3..3. Bytes 200 to 229 give 0, ±FIELD_PRIME or
        // ±2·FIELD_PRIME, with the sign taken from parity. Any higher byte reads a full word.
        if (b < 200) return static_cast<std::int32_t>(b % 7) - 3;
        if (b < 230) return (b % 2 ? 1 : -1) * FIELD_PRIME * static_cast<std::int32_t>(b % 3);
        return word();
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

IntEquation read_equation(Bytes& in) {
    IntEquation eq;
    // Reads 0 to 5 terms. A repeated index overwrites the earlier coefficient, so indices stay
    // distinct, and the final sort makes them ascending.
    const int n = in.byte() % 6;
    for (int i = 0; i < n; ++i) {
        const std::int32_t index = in.index();
        const std::int32_t coeff = in.coeff();
        bool seen = false;
        for (IntTerm& t : eq)
            if (t.index == index) t.coeff = coeff, seen = true;
        if (!seen) eq.push_back(IntTerm{index, coeff});
    }
    std::sort(eq.begin(), eq.end(), [](const IntTerm& a, const IntTerm& b) { return a.index < b.index; });
    return eq;
}

void check(bool ok) {
    // Aborting makes libFuzzer record the input as a crash.
    if (!ok) std::abort();
}

// Equal only when both lists match row by row on pivot, term order, indices and coefficients.
bool same(const SolvedRowList& a, const SolvedRowList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].pivot != b[i].pivot || a[i].equation.size() != b[i].equation.size()) return false;
        for (std::size_t j = 0; j < a[i].equation.size(); ++j)
            if (a[i].equation[j].index != b[i].equation[j].index || !(a[i].equation[j].coeff == b[i].equation[j].coeff))
                return false;
    }
    return true;
}

}  // namespace

// The first byte picks one of four modes and the second asks for up to 23 equations. Reading stops
// early at the end of input, and any remaining bytes drive the chosen mode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t mode = in.byte() % 4;
    IntEquationList system;
    const int n = in.byte() % 24;
    for (int i = 0; i < n && !in.done(); ++i) system.push_back(read_equation(in));
    const EquationList eqs = to_field_equations(system);

    switch (mode) {
        case 0: {  // the elimination step on the whole list
            try {
                EquationList out = eliminate_column(in.index(), eqs);
                // With two or more equations, exactly one must be consumed. An out_of_range throw
                // is tolerated, while any other exception escapes and counts as a crash.
                check(out.size() + 1 == eqs.size() || (eqs.size() < 2 && out.empty()));
            } catch (const std::out_of_range&) {
            }
            break;
        }
        case 1: {  // the whole solve, both engines, and the invariants of the result
            // The grouped forward-then-back route and the simplest-first engine must produce
            // identical rows.
            SolvedRowList rounds = back_substitute(forward_eliminate(group_into_blocks(eqs), false), false);
            SolvedRowList fast = solve_simplest_first(eqs, false);
            check(same(rounds, fast));
            for (std::size_t i = 0; i < fast.size(); ++i) {
                // Each row starts with its own pivot, pivots strictly descend, and no row mentions
                // another row's pivot.
                check(!fast[i].equation.empty() && fast[i].equation.front().index == fast[i].pivot);
                if (i > 0) check(fast[i - 1].pivot > fast[i].pivot);
                for (const SolvedRow& other : fast)
                    if (other.pivot != fast[i].pivot) check(find_term(fast[i].equation, other.pivot) == nullptr);
            }
            break;
        }
        case 2: {  // forward elimination on caller blocks with arbitrary keys
            BlockList blocks;
            std::size_t at = 0;
            while (at < eqs.size()) {
                // Each block takes 0 to 3 equations under a key that may be extreme. Because
                // zero-size takes never advance at, the done() break is what ends the loop once
                // input runs out, which can leave trailing equations unused.
                const std::size_t take = in.byte() % 4;
                Block b{in.index(), {}};
                for (std::size_t k = 0; k < take && at < eqs.size(); ++k) b.equations.push_back(eqs[at++]);
                blocks.push_back(std::move(b));
                if (in.done()) break;
            }
            try {
                SolvedRowList rows = forward_eliminate(std::move(blocks), false);
                for (std::size_t i = 1; i < rows.size(); ++i) check(rows[i - 1].pivot > rows[i].pivot);
            } catch (const std::out_of_range&) {
            }
            break;
        }
        case 3: {  // back substitution on arbitrary rows
            SolvedRowList rows;
            // Half the time the pivot is an arbitrary index; otherwise it is the row's first
            // index, or 0 for an empty row.
            for (const Equation& e : eqs) rows.push_back(SolvedRow{in.byte() % 2 ? in.index() : (e.empty() ? 0 : e.front().index), e});
            try {
                SolvedRowList out = back_substitute(rows, false);
                // Back substitution must return one row per input row.
                check(out.size() == rows.size());
            } catch (const std::out_of_range&) {
            }
            break;
        }
    }
    return 0;
}
