/*
 * Thiele interpolation that reads points one at a time. Each point is checked against the current
 * convergent, computed by the three-term recurrence. It either counts as a confirmation or adds
 * one continued-fraction coefficient and its node. After `check` consecutive confirmations, the
 * same recurrence is run on polynomials by step, and the result is trimmed and scaled so the
 * denominator's constant term is 1.
 */
#include "reconstruct/univariate_thiele.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

using Poly = std::vector<std::uint64_t>;

// out := a x + (t - c) y, for the polynomials x, y in Montgomery form (out
// is neither; its room is reused from one step to the next).
void step(const WordField& F, Poly& out, std::uint64_t a, const Poly& x, std::uint64_t c, const Poly& y) {
    // out needs room for both a x and t y; for x and y of 2 coefficients each, that is 3.
    out.assign(std::max(x.size(), y.size() + 1), 0);
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = F.mul(a, x[i]);
    for (std::size_t i = 0; i < y.size(); ++i) {
        out[i + 1] = F.add(out[i + 1], y[i]);
        out[i] = F.sub(out[i], F.mul(c, y[i]));
    }
}

void trim(Poly& p) {
    while (!p.empty() && p.back() == 0) p.pop_back();
}

}  // namespace

ThieleStatus thiele_interpolate(const WordField& F, const std::uint64_t* ts, const std::uint64_t* values,
                                std::size_t stride, std::size_t count, int check, UnivariateRational& out,
                                std::size_t& used) {
    std::vector<std::uint64_t> a, nodes;
    a.reserve(count);
    nodes.reserve(count);
    int confirmed = 0;
    used = count;
    bool finished = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t t = ts[i], g = values[i * stride];
        if (a.empty()) {
            a.push_back(g);
            nodes.push_back(t);
            continue;
        }
        // Convergents n-1 and n-2 at t.
        std::uint64_t p2 = F.one, q2 = 0, p1 = a[0], q1 = F.one;
        for (std::size_t k = 1; k < a.size(); ++k) {
            const std::uint64_t dt = F.sub(t, nodes[k - 1]);
            const std::uint64_t p = F.add(F.mul(a[k], p1), F.mul(dt, p2));
            const std::uint64_t q = F.add(F.mul(a[k], q1), F.mul(dt, q2));
            p2 = p1, q2 = q1, p1 = p, q1 = q;
        }
        // e = P(t) - g Q(t) is zero exactly when the point lies on the current interpolant.
        const std::uint64_t e = F.sub(p1, F.mul(g, q1));
        if (e == 0) {
            if (++confirmed >= check) {
                used = i + 1;
                finished = true;
                break;
            }
            continue;
        }
        // Confirmations must be consecutive, so a mismatch restarts the count.
        confirmed = 0;
        const std::uint64_t f = F.sub(p2, F.mul(g, q2));
        // The new convergent a P1 + (t - t_last) P2 must satisfy P = g Q at t. That gives a (P1 -
        // g Q1) + (t - t_last)(P2 - g Q2) = 0, which is solved here for a with one inversion of e.
        a.push_back(F.neg(F.mul(F.mul(F.sub(t, nodes.back()), f), F.inv(e))));
        nodes.push_back(t);
    }
    if (!finished) return ThieleStatus::more;

    // The convergent as polynomials.
    Poly P2{F.one}, Q2{}, P1{a[0]}, Q1{F.one}, P, Q;
    for (Poly* q : {&P2, &Q2, &P1, &Q1, &P, &Q}) q->reserve(a.size() + 1);
    for (std::size_t k = 1; k < a.size(); ++k) {
        step(F, P, a[k], P1, nodes[k - 1], P2);
        step(F, Q, a[k], Q1, nodes[k - 1], Q2);
        P2.swap(P1), Q2.swap(Q1), P1.swap(P), Q1.swap(Q);   // (the oldest's room for the next step)
    }
    trim(P1), trim(Q1);
    // A zero constant term in the denominator cannot be scaled to 1.
    if (Q1.empty() || Q1[0] == 0) return ThieleStatus::degenerate;
    const std::uint64_t s = F.inv(Q1[0]);
    for (auto& c : P1) c = F.mul(c, s);
    for (auto& c : Q1) c = F.mul(c, s);
    out.num = std::move(P1);
    out.den = std::move(Q1);
    return ThieleStatus::done;
}

}  // namespace tarnwick
