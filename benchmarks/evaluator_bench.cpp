// Times the learned evaluator without the Python boundary, on a learned
// system in its byte form (LearnedEvaluator.__getstate__()[40:], the part
// after the pickle's tag and digest):
//     evaluator_bench system.bin [points 256] [threads 1] [rounds 3] [prime index 2]
// With TRACE set in the environment, first prints the program's size by part.
// Prints the median seconds per point over the rounds and a checksum of the
// values and statuses (equal checksums: identical outputs), so that two
// builds can be compared on the same points.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "learn/learned_system.hpp"
#include "learn/trace_sizes.hpp"

using namespace tarnwick;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: evaluator_bench system.bin [points] [threads] [rounds] [prime index]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const LearnedSystem S = deserialize(buffer.str());
    if (std::getenv("TRACE") != nullptr)
        for (const auto& [name, value] : trace_sizes(S)) std::printf("%s %llu\n", name.c_str(), static_cast<unsigned long long>(value));
    const std::size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const std::size_t prime_index = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 2;
    const std::uint64_t prime = word_primes(prime_index + 1).back();
    std::mt19937_64 rng(1);
    std::vector<std::uint64_t> points(count * S.variables);
    for (auto& x : points) x = rng() % prime;
    std::vector<std::uint64_t> out(count * S.outputs());
    std::vector<std::uint8_t> status(count);
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        evaluate_learned(S, prime, points.data(), count, out.data(), status.data(), threads);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::uint64_t sum = 1469598103934665603ull;  // FNV-1a over the values and statuses
    for (std::uint64_t v : out) sum = (sum ^ v) * 1099511628211ull;
    for (std::uint8_t s : status) sum = (sum ^ s) * 1099511628211ull;
    std::size_t good = std::count(status.begin(), status.end(), point_ok);
    std::printf("%zu points, %d threads: %.4f ms per point (median of %d), %zu good, checksum %016llx\n", count,
                threads, seconds[seconds.size() / 2] / count * 1e3, rounds, good,
                static_cast<unsigned long long>(sum));
    return 0;
}
