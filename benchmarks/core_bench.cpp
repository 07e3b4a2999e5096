// Times the C++ engines on an equation file read from standard input, without
// the Python boundary: `zcat system.eqs.gz | core_bench [rounds|fast|both]`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "field/conversions.hpp"
#include "gauss/back_substitute.hpp"
#include "gauss/forward_eliminate.hpp"
#include "gauss/simplest_first.hpp"
#include "reduce/group_into_blocks.hpp"

using namespace tarnwick;

// Each kept line holds number, separator character and coefficient triples, and the separator is
// read but never checked. Lines that are empty or start with '#' are skipped. "rounds" runs only
// the round engine and "fast" only the simplest-first one. With no argument both run and are
// compared. Any other word runs both but skips the comparison and returns 0.
int main(int argc, char** argv) {
    std::string which = argc > 1 ? argv[1] : "both";
    IntEquationList input;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        IntEquation eq;
        long long i, c;
        char colon;
        while (in >> i >> colon >> c) eq.push_back(IntTerm{static_cast<std::int32_t>(i), static_cast<std::int32_t>(c)});
        // Terms go into ascending index order for both engines. A repeated index stays as two
        // terms.
        std::sort(eq.begin(), eq.end(), [](const IntTerm& a, const IntTerm& b) { return a.index < b.index; });
        input.push_back(std::move(eq));
    }
    auto now = [] { return std::chrono::steady_clock::now(); };
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    // The conversion runs once, outside every timing, so both engines get the same field
    // equations.
    EquationList eqs = to_field_equations(input);
    SolvedRowList round_rows, fast_rows;
    if (which != "fast") {
        auto t0 = now();
        // The forward time includes grouping the equations into blocks.
        SolvedRowList fwd = forward_eliminate(group_into_blocks(eqs), false);
        auto t1 = now();
        round_rows = back_substitute(std::move(fwd), false);
        auto t2 = now();
        std::printf("rounds: forward %.3f s, back %.3f s, %zu rows\n", secs(t0, t1), secs(t1, t2), round_rows.size());
    }
    if (which != "rounds") {
        SimplestFirstStats stats;
        auto t0 = now();
        fast_rows = solve_simplest_first(eqs, false, &stats);
        auto t1 = now();
        std::printf("simplest first: %.3f s (setup %.3f, forward %.3f, back %.3f, finish %.3f), %zu rows, %llu terms touched\n",
                    secs(t0, t1), stats.seconds_setup, stats.seconds_forward, stats.seconds_back, stats.seconds_finish,
                    fast_rows.size(), static_cast<unsigned long long>(stats.terms_touched));
    }
    // The results count as identical only if they have the same rows in the same order, each row
    // with the same pivot and the same terms. The exit status is 1 on a difference, so scripts can
    // test it.
    if (which == "both") {
        bool same = round_rows.size() == fast_rows.size();
        for (std::size_t i = 0; same && i < round_rows.size(); ++i) {
            const auto& a = round_rows[i];
            const auto& b = fast_rows[i];
            same = a.pivot == b.pivot && a.equation.size() == b.equation.size();
            for (std::size_t j = 0; same && j < a.equation.size(); ++j)
                same = a.equation[j].index == b.equation[j].index && a.equation[j].coeff == b.equation[j].coeff;
        }
        std::printf("identical: %s\n", same ? "yes" : "NO");
        return same ? 0 : 1;
    }
    return 0;
}
