/*
 * Fits a univariate rational function a(t) / b(t), with deg a <= dn and deg b <= dd, to each
 * line's values for each component at shared parameters t_i over a word-size prime. fit_lines
 * validates the degrees, then builds once the inverses 1 / (t_i - t_k) and the products M_u(t) for
 * each needed u. interpolate turns a job's first u values into a polynomial p, and an extended
 * Euclidean loop recovers a and b from M_u and p. Each job writes a fixed block of slots and a
 * status, and jobs are spread over threads.
 */
#include "reconstruct/line_fit.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "field/word_field.hpp"
#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

// p(t) of degree < u through (t_i, f_i), i < u, in ascending powers (Montgomery
// form), by Newton's divided differences with the shared inverses
// inv[i * count + k] = 1 / (t_i - t_k).
void interpolate(const WordField& F, const std::vector<std::uint64_t>& tm, const std::vector<std::uint64_t>& inv,
                 std::size_t count, std::size_t u, std::vector<std::uint64_t>& c, std::vector<std::uint64_t>& out) {
    // This runs in place: after stage j, c[i] holds the divided difference over t_{i-j} .. t_i,
    // using inv[i * count + (i - j)]. i stops at j >= 1, so the unsigned loop never wraps.
    for (std::size_t j = 1; j < u; ++j)
        for (std::size_t i = u - 1; i >= j; --i) c[i] = F.mul(F.sub(c[i], c[i - 1]), inv[i * count + (i - j)]);
    out.assign(u, 0);
    // Horner in the Newton basis: out = out * (t - t_j) + c_j, j from u - 1 down.
    std::size_t deg = 0;
    out[0] = c[u - 1];
    // Example: t = (1, 2) and f = (3, 5) give c = (3, 2); out starts as 2, and times (t - 1) plus
    // 3 it becomes 1 + 2t.
    for (std::size_t j = u - 1; j-- > 0;) {
        ++deg;
        // The multiplication by (t - t_j) runs from the top coefficient down so that out[k - 1]
        // still holds its old value.
        for (std::size_t k = deg; k > 0; --k) out[k] = F.sub(out[k - 1], F.mul(tm[j], out[k]));
        out[0] = F.add(F.neg(F.mul(tm[j], out[0])), c[j]);
    }
}

// Returns -1 for the zero polynomial; trailing zero coefficients are ignored.
int degree(const std::vector<std::uint64_t>& a) {
    int d = static_cast<int>(a.size()) - 1;
    while (d >= 0 && a[static_cast<std::size_t>(d)] == 0) --d;
    return d;
}

}  // namespace

void fit_lines(std::uint64_t prime, const std::vector<std::uint64_t>& ts, const std::uint64_t* values,
               std::size_t lines, std::size_t count, std::size_t components, const std::vector<int>& dn,
               const std::vector<int>& dd, std::size_t slots, std::uint64_t* out, std::uint8_t* status,
               unsigned threads, const std::vector<std::size_t>* needed, std::size_t first_row) {
    const WordField F(prime);
    if (dn.size() != components || dd.size() != components)
        throw std::invalid_argument("fit_lines: one numerator and one denominator degree per component");
    if (ts.size() < count) throw std::invalid_argument("fit_lines: fewer line parameters than values per line");
    if (needed != nullptr && needed->size() != components)
        throw std::invalid_argument("fit_lines: one count of rows needed per component");
    std::size_t top = 0;
    for (std::size_t c = 0; c < components; ++c) {
        const int u = std::max(dn[c], -1) + 1 + std::max(dd[c], 0);
        if (static_cast<std::size_t>(u) > count || static_cast<std::size_t>(u) > slots)
            throw std::invalid_argument("fit_lines: component " + std::to_string(c) + " needs " + std::to_string(u) +
                                        " values per line, " + std::to_string(std::min(count, slots)) + " given");
        top = std::max(top, static_cast<std::size_t>(u));
    }
    // Shared by every line and component: the t_i, 1 / (t_i - t_k), and
    // M_u(t) = prod_{i < u} (t - t_i) for each u a component needs.
    std::vector<std::uint64_t> tm(count), inv(count * count, 0);
    for (std::size_t i = 0; i < count; ++i) tm[i] = F.from_residue(ts[i]);
    // Only pairs among the first top parameters are inverted, with k < i as interpolate reads
    // them; a coincidence there is an error.
    for (std::size_t i = 0; i < top; ++i)
        for (std::size_t k = 0; k < i; ++k) {
            const std::uint64_t d = F.sub(tm[i], tm[k]);
            if (d == 0) throw std::invalid_argument("fit_lines: two line parameters coincide");
            inv[i * count + k] = F.inv(d);
        }
    std::vector<std::vector<std::uint64_t>> master(top + 1);
    {
        // This local vector shadows the needed parameter inside this block only. It marks the
        // degrees of M_u used by components that run the Euclidean loop (dn >= 0 and dd > 0).
        std::vector<bool> needed(top + 1, false);
        for (std::size_t c = 0; c < components; ++c)
            if (dn[c] >= 0 && dd[c] > 0) needed[static_cast<std::size_t>(dn[c] + 1 + dd[c])] = true;
        std::vector<std::uint64_t> m{F.one};
        for (std::size_t u = 0; u <= top; ++u) {
            // m is stored before it is multiplied by (t - t_u), so master[u] has exactly the
            // factors for t_0 .. t_{u-1}; for example, u = 2 gives (t - t_0)(t - t_1).
            if (needed[u]) master[u] = m;
            if (u == top) break;
            m.push_back(0);   // m *= (t - t_u)
            for (std::size_t k = m.size() - 1; k > 0; --k) m[k] = F.sub(m[k - 1], F.mul(tm[u], m[k]));
            m[0] = F.neg(F.mul(tm[u], m[0]));
        }
    }
    const std::size_t jobs = lines * components;
    // f = a / b with deg a <= dn, deg b <= dd: the interpolating polynomial p
    // of the u = dn + dd + 1 values, then the extended Euclidean algorithm on
    // (M_u, p) stopped at the first remainder of degree <= dn (a = b p mod M_u).
    auto work = [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> c, p, r0, r1, s0, s1, q;
        for (std::size_t job = begin; job < end; ++job) {
            // Jobs are line-major: job = line * components + comp, and value i of that line for
            // comp sits at (line * count + i) * components + comp.
            const std::size_t line = job / components, comp = job % components;
            std::uint64_t* o = out + job * slots;
            // Slots and status are cleared first, so skipped jobs (dn < 0, or first_row + line at
            // or beyond the needed count) come out all zero with status 0.
            std::fill(o, o + slots, 0);
            status[job] = 0;
            if (dn[comp] < 0) continue;
            if (needed != nullptr && first_row + line >= (*needed)[comp]) continue;
            const std::size_t ua = static_cast<std::size_t>(dn[comp]) + 1, ub = static_cast<std::size_t>(dd[comp]);
            const std::size_t u = ua + ub;
            c.resize(u);
            for (std::size_t i = 0; i < u; ++i) c[i] = F.from_residue(values[(line * count + i) * components + comp]);
            interpolate(F, tm, inv, count, u, c, p);
            if (ub == 0) {
                for (std::size_t k = 0; k < ua; ++k) o[k] = F.residue(p[k]);
                continue;
            }
            const int dna = static_cast<int>(ua) - 1;
            // The loop keeps the invariant r0 = s0 p and r1 = s1 p modulo M_u, starting from M_u =
            // 0 * p and p = 1 * p.
            r0 = master[u];
            r1 = p;
            s0.assign(1, 0);
            s1.assign(1, F.one);
            int d1 = degree(r1);
            while (d1 > dna) {
                // r0 = q r1 + rem; (r0, r1) = (r1, rem); (s0, s1) = (s1, s0 - q s1)
                int d0 = degree(r0);
                const std::uint64_t lead = F.inv(r1[static_cast<std::size_t>(d1)]);
                q.assign(static_cast<std::size_t>(d0 - d1) + 1, 0);
                // This is long division from the top degree down; afterwards only the low d1
                // entries of r0, the remainder, are kept.
                for (int k = d0; k >= d1; --k) {
                    const std::uint64_t f = F.mul(r0[static_cast<std::size_t>(k)], lead);
                    q[static_cast<std::size_t>(k - d1)] = f;
                    if (f == 0) continue;
                    for (int j = 0; j <= d1; ++j) {
                        std::uint64_t& x = r0[static_cast<std::size_t>(k - d1 + j)];
                        x = F.sub(x, F.mul(f, r1[static_cast<std::size_t>(j)]));
                    }
                }
                r0.resize(static_cast<std::size_t>(d1));   // the remainder, degree < d1
                std::swap(r0, r1);
                std::vector<std::uint64_t> s2(std::max(s0.size(), q.size() + s1.size() - 1), 0);
                for (std::size_t k = 0; k < s0.size(); ++k) s2[k] = s0[k];
                for (std::size_t a = 0; a < q.size(); ++a) {
                    if (q[a] == 0) continue;
                    for (std::size_t b = 0; b < s1.size(); ++b) s2[a + b] = F.sub(s2[a + b], F.mul(q[a], s1[b]));
                }
                s0.swap(s1);
                s1.swap(s2);
                d1 = degree(r1);
            }
            const int db = degree(s1);
            // The fit is rejected when the denominator's degree exceeds dd, when its constant term
            // is zero so it cannot be scaled to 1, or when numerator and denominator both fall
            // short of their degree bounds.
            if (db > static_cast<int>(ub) || s1[0] == 0 || (db < static_cast<int>(ub) && degree(r1) < dna)) {
                status[job] = 1;
                continue;
            }
            // Scaling by 1 / s1[0] makes the denominator's constant term 1. The numerator fills
            // o[0 .. ua), and the denominator coefficients of t^1 .. t^ub follow, with the
            // constant omitted.
            const std::uint64_t norm = F.inv(s1[0]);
            for (std::size_t k = 0; k < ua && k < r1.size(); ++k) o[k] = F.residue(F.mul(r1[k], norm));
            for (std::size_t k = 1; k <= ub && k < s1.size(); ++k) o[ua + k - 1] = F.residue(F.mul(s1[k], norm));
        }
    };
    // This allows at most one thread per 16 jobs and at least one, so a threads value of 0 runs on
    // a single thread here.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, jobs / 16))));
    parallel_chunks(jobs, threads, threads == 1 ? jobs : jobs / (threads * 16), work);
}

}  // namespace tarnwick
