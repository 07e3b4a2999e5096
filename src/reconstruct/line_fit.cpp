#include "reconstruct/line_fit.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "field/word_field.hpp"
#include "reconstruct/dense_solve.hpp"

namespace tarnwick {

void fit_lines(std::uint64_t prime, const std::vector<std::uint64_t>& ts, const std::uint64_t* values,
               std::size_t lines, std::size_t count, std::size_t components, const std::vector<int>& dn,
               const std::vector<int>& dd, std::size_t slots, std::uint64_t* out, std::uint8_t* status,
               unsigned threads) {
    const WordField F(prime);
    if (dn.size() != components || dd.size() != components)
        throw std::invalid_argument("fit_lines: one numerator and one denominator degree per component");
    if (ts.size() < count) throw std::invalid_argument("fit_lines: fewer line parameters than values per line");
    int top = 0;
    for (std::size_t c = 0; c < components; ++c) {
        const int u = std::max(dn[c], -1) + 1 + std::max(dd[c], 0);
        if (static_cast<std::size_t>(u) > count || static_cast<std::size_t>(u) > slots)
            throw std::invalid_argument("fit_lines: component " + std::to_string(c) + " needs " + std::to_string(u) +
                                        " values per line, " + std::to_string(std::min(count, slots)) + " given");
        top = std::max(top, u);
    }
    std::vector<std::uint64_t> tm(count);
    for (std::size_t i = 0; i < count; ++i) tm[i] = F.from_residue(ts[i]);
    // tpow[i][k] = t_i^k
    std::vector<std::vector<std::uint64_t>> tpow(count, std::vector<std::uint64_t>(static_cast<std::size_t>(top) + 1));
    for (std::size_t i = 0; i < count; ++i) {
        tpow[i][0] = F.one;
        for (std::size_t k = 1; k < tpow[i].size(); ++k) tpow[i][k] = F.mul(tpow[i][k - 1], tm[i]);
    }
    const std::size_t jobs = lines * components;
    auto work = [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> M, x;
        for (std::size_t job = begin; job < end; ++job) {
            const std::size_t line = job / components, c = job % components;
            std::uint64_t* o = out + job * slots;
            std::fill(o, o + slots, 0);
            status[job] = 0;
            if (dn[c] < 0) continue;
            const std::size_t ua = static_cast<std::size_t>(dn[c]) + 1, ub = static_cast<std::size_t>(dd[c]);
            const std::size_t u = ua + ub, w = u + 1;
            M.assign(u * w, 0);
            for (std::size_t i = 0; i < u; ++i) {
                const std::uint64_t f = F.from_residue(values[(line * count + i) * components + c]);
                std::uint64_t* row = &M[i * w];
                for (std::size_t k = 0; k < ua; ++k) row[k] = tpow[i][k];
                for (std::size_t k = 1; k <= ub; ++k) row[ua + k - 1] = F.neg(F.mul(f, tpow[i][k]));
                row[u] = f;
            }
            if (!solve_dense(F, M, u, x)) {
                status[job] = 1;
                continue;
            }
            for (std::size_t k = 0; k < u; ++k) o[k] = F.residue(x[k]);
        }
    };
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, jobs / 64))));
    if (threads == 1) {
        work(0, jobs);
        return;
    }
    std::vector<std::thread> pool;
    const std::size_t per = (jobs + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t) {
        const std::size_t b = std::min(jobs, t * per), e = std::min(jobs, b + per);
        if (b < e) pool.emplace_back(work, b, e);
    }
    for (auto& th : pool) th.join();
}

}  // namespace tarnwick
