// Times IBP generation against the solve, in C++ alone, on the two-loop
// planar massless double box (all sectors, 1 dot, 1 numerator power):
// `build/bench/family_bench`.
#include <chrono>
#include <cstdio>

#include "family/family.hpp"
#include "field/conversions.hpp"
#include "gauss/simplest_first.hpp"

using namespace tarnwick;

int main() {
    // Builds the field element num/den as num times the inverse of den. For example, f(13, 2) is
    // s/2 for s = 13.
    auto f = [](std::int64_t num, std::int64_t den) {
        return field_mul(field_from_int64(num), field_inv(field_from_int64(den)));
    };
    Family db;
    db.loops = 2;
    db.externals = 3;
    // coefficients over (l1, l2, p1, p2, p3)
    db.momenta = {{1, 0, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 1},
                  {0, 1, 0, 0, 0}, {1, -1, 0, 0, 0}, {1, 0, 1, 1, 1}, {0, 1, 1, 0, 0}};
    // Every propagator is massless.
    db.masses_squared.assign(9, FieldInt{0});
    const std::int64_t s = 13, t = 17;
    // The 3 x 3 matrix is stored row by row. The diagonal is zero because p_i^2 = 0. It holds
    // p1.p2 = s/2, p1.p3 = -(s+t)/2 and p2.p3 = t/2, each stored at both (i, j) and (j, i).
    db.external_products = {FieldInt{0}, f(s, 2),     f(-(s + t), 2), f(s, 2),    FieldInt{0},
                            f(t, 2),     f(-(s + t), 2), f(t, 2),     FieldInt{0}};
    // The dimension d is a fixed number in the field, so every coefficient comes out numeric.
    db.dimension = field_from_int64(424242);

    auto now = [] { return std::chrono::steady_clock::now(); };
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    const auto t0 = now();
    const FamilyAlgebra alg = prepare_family(db);
    // The seeds cover every sector under the full nine-propagator top sector, with at most one
    // extra dot and one numerator power.
    const auto seeds = seed_integrals(std::vector<int>(9, 1), 1, 1);
    IbpSystem sys = generate_ibp_system(alg, seeds);
    const auto t1 = now();
    IntEquationList eqs;
    std::size_t terms = 0;
    // Copying into the solver's equation type happens between t1 and t2, so neither reported time
    // includes it.
    for (auto& e : sys.equations) {
        IntEquation out;
        for (auto& [k, v] : e) out.push_back(IntTerm{k, v.value});
        terms += out.size();
        eqs.push_back(std::move(out));
    }
    const auto t2 = now();
    SolvedRowList rows = solve_simplest_first(eqs, false);
    const auto t3 = now();
    std::printf("double box: %zu seeds, %zu equations, %zu terms, %zu integrals\n", seeds.size(), eqs.size(), terms,
                sys.integrals.size());
    std::printf("generate %.3f s, solve %.3f s (%zu rows)\n", secs(t0, t1), secs(t2, t3), rows.size());
    return 0;
}
