/*
 * Turns flat rational polynomials in earlier program values into straight-line steps, with new
 * values numbered upward from the given count. Builder keeps three memo tables. Equal constants
 * share one local number. Each monomial becomes a chain of product steps, built by peeling one
 * power off its largest value. Each whole polynomial becomes one linear step, keyed on its sorted
 * (monomial, constant) list. Every operand is written before the step that reads it, so each
 * operand number is below the value it feeds.
 */
#include "learn/coefficient_builder.hpp"

#include <algorithm>
#include <unordered_map>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick {

namespace {

// Step kinds in the flat stream, equal to CoefficientProgram's linear and product kinds.
constexpr std::uint32_t LINEAR = 0, PRODUCT = 1;

struct WordsHash {
    std::size_t operator()(const std::vector<std::uint32_t>& w) const noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ull ^ w.size();
        for (std::uint32_t x : w) h = (h ^ x) * 0xbf58476d1ce4e5b9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

struct PairHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const noexcept {
        const auto h = (static_cast<std::uint64_t>(p.first) * 0x9e3779b97f4a7c15ull) ^ static_cast<std::uint64_t>(p.second);
        return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ull);
    }
};

using WordsMap = std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, WordsHash>;

struct Builder {
    CoefficientSteps out;
    WordsMap monomials;  // (value, power) pairs -> value
    WordsMap linear;     // (value, constant) pairs -> value
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::uint32_t, PairHash> constants;

    std::uint32_t constant(std::int64_t num, std::int64_t den) {
        // A new (num, den) pair takes the next local number, constant_num.size(), and is appended.
        // A pair seen before keeps its number, so equal lowest-terms rationals share one constant.
        auto [it, fresh] = constants.try_emplace({num, den}, static_cast<std::uint32_t>(out.constant_num.size()));
        if (fresh) {
            out.constant_num.push_back(num);
            out.constant_den.push_back(den);
        }
        return it->second;
    }

    // pairs: (value, power), values ascending
    std::uint32_t monomial(std::vector<std::uint32_t> pairs) {
        // No pairs means the constant 1, which is value 0. A single value to the first power is
        // that value itself. Neither case costs a step.
        if (pairs.empty()) return 0;
        if (pairs.size() == 2 && pairs[1] == 1) return pairs[0];
        auto got = monomials.find(pairs);
        if (got != monomials.end()) return got->second;
        // Peels one factor of the last, largest value: its power drops by one, or the pair goes
        // when the power was 1. E.g. x3^2 x5 gives x3^2, then x3 (value 3, no step), then the
        // product 3*3, then that times 5. That is two steps, and x3^2 is memoised for later use.
        const std::uint32_t v = pairs[pairs.size() - 2];
        std::vector<std::uint32_t> shorter(pairs);
        if (shorter.back() > 1) {
            --shorter.back();
        } else {
            shorter.resize(shorter.size() - 2);
        }
        const std::uint32_t a = monomial(std::move(shorter));
        // The recursive call has already written the shorter monomial's steps, so a lies below the
        // value taken here. A product's constant fields are 0 and are never listed in
        // constant_slots.
        out.steps.insert(out.steps.end(), {PRODUCT, 2, a, 0, v, 0});
        const std::uint32_t value = out.values++;
        monomials.emplace(std::move(pairs), value);
        return value;
    }
};

}  // namespace

CoefficientSteps coefficient_steps(std::uint32_t values, const ValuePolynomials& P) {
    const std::size_t polys = P.term_starts.empty() ? 0 : P.term_starts.size() - 1;
    // Sizes and end points are checked before any loop below indexes the spans.
    if (P.term_starts.empty() || P.term_starts.front() != 0 || P.term_starts.back() != P.num.size() ||
        P.den.size() != P.num.size() || P.monomial_starts.size() != P.num.size() + 1 ||
        P.monomial_starts.front() != 0 || P.monomial_starts.back() != P.values.size() ||
        P.powers.size() != P.values.size())
        throw std::invalid_argument("coefficient_steps: the polynomials' starts and terms disagree");
    for (std::size_t i = 0; i < polys; ++i)
        if (P.term_starts[i] > P.term_starts[i + 1])
            throw std::invalid_argument("coefficient_steps: term starts must rise");
    for (std::size_t t = 0; t < P.num.size(); ++t) {
        if (P.monomial_starts[t] > P.monomial_starts[t + 1])
            throw std::invalid_argument("coefficient_steps: monomial starts must rise");
        if (P.den[t] <= 0) throw std::invalid_argument("coefficient_steps: term " + std::to_string(t) + " has a denominator <= 0");
    }
    for (std::uint32_t v : P.values)
        if (v >= values) throw std::invalid_argument("coefficient_steps: value " + std::to_string(v) + " is not defined yet");

    Builder B;
    B.out.values = values;
    B.out.polynomial_value.reserve(polys);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> terms;   // (monomial value, constant)
    std::vector<std::uint32_t> key;
    for (std::size_t i = 0; i < polys; ++i) {
        terms.clear();
        for (std::uint32_t t = P.term_starts[i]; t < P.term_starts[i + 1]; ++t) {
            std::vector<std::uint32_t> pairs;
            for (std::uint32_t k = P.monomial_starts[t]; k < P.monomial_starts[t + 1]; ++k)
                pairs.insert(pairs.end(), {P.values[k], P.powers[k]});
            terms.emplace_back(B.monomial(std::move(pairs)), B.constant(P.num[t], P.den[t]));
        }
        // Sorting gives equal polynomials one key whatever their term order, and puts a repeated
        // monomial next to its twin.
        std::sort(terms.begin(), terms.end());
        for (std::size_t k = 1; k < terms.size(); ++k)
            if (terms[k].first == terms[k - 1].first)
                throw std::invalid_argument("coefficient_steps: polynomial " + std::to_string(i) + " repeats a monomial");
        // A single term with coefficient 1 is its monomial's value and needs no linear step.
        if (terms.size() == 1 && P.num[P.term_starts[i]] == 1 && P.den[P.term_starts[i]] == 1) {
            B.out.polynomial_value.push_back(terms[0].first);
            continue;
        }
        key.clear();
        for (const auto& [v, c] : terms) key.insert(key.end(), {v, c});
        // The next free value is only taken when the key is new; otherwise the earlier step's
        // value is reused. A polynomial with no terms has an empty key and gets a linear step of
        // zero terms.
        auto [it, fresh] = B.linear.try_emplace(key, B.out.values);
        if (fresh) {
            B.out.steps.insert(B.out.steps.end(), {LINEAR, static_cast<std::uint32_t>(terms.size())});
            for (const auto& [v, c] : terms) {
                B.out.steps.push_back(v);
                // The position the constant number is about to occupy, so the caller can remap it
                // onto its own constants.
                B.out.constant_slots.push_back(static_cast<std::uint32_t>(B.out.steps.size()));
                B.out.steps.push_back(c);
            }
            ++B.out.values;
        }
        B.out.polynomial_value.push_back(it->second);
    }
    return std::move(B.out);
}

}  // namespace tarnwick
