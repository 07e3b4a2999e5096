// Work of one call split over a few threads of its own: the core's loops that
// have independent parts (generation by ranges of seeds, sorting by halves).
// Part 0 runs on the calling thread, so that it alone polls for interrupts;
// every other part runs on a thread started for it and joined before return.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

// Threads for a call that asked for `threads` (0: one per core), never more
// than `parts` nor fewer than 1.
inline std::size_t thread_count(int threads, std::size_t parts) {
    std::size_t t = threads > 0 ? static_cast<std::size_t>(threads) : std::thread::hardware_concurrency();
    return std::max<std::size_t>(1, std::min(t == 0 ? 1 : t, parts));
}

// Parts for n items on `threads` threads with at least `least` items per
// part: starting a thread costs about as much as a few thousand cheap items.
inline std::size_t parts_for(std::size_t threads, std::size_t n, std::size_t least) {
    return std::max<std::size_t>(1, std::min(threads, n / std::max<std::size_t>(1, least)));
}

// Items [first, second) of part p of n items cut into `parts` equal ranges.
inline std::pair<std::size_t, std::size_t> part_range(std::size_t n, std::size_t parts, std::size_t p) {
    return {n * p / parts, n * (p + 1) / parts};
}

// Runs f(i) for every i < parts, at once. Once all have ended, the first
// exception any of them threw is rethrown; `failed` turns true as soon as one
// has thrown, so that long parts can give up early.
template <class F>
void run_parts(std::size_t parts, F&& f, std::atomic<bool>* failed = nullptr) {
    if (parts <= 1) {
        if (parts == 1) f(std::size_t{0});
        return;
    }
    std::exception_ptr error;
    std::mutex guard;
    auto guarded = [&](std::size_t i) {
        try {
            f(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(guard);
            if (!error) error = std::current_exception();
            if (failed != nullptr) failed->store(true);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(parts - 1);
    std::size_t started = 1;
    try {
        for (; started < parts; ++started) pool.emplace_back(guarded, started);
    } catch (const std::system_error&) {
        // no thread to be had: the parts not started run here, after part 0
    }
    guarded(0);
    for (std::size_t i = started; i < parts; ++i) guarded(i);
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}

// Runs work(begin, end) over the items [0, count) in chunks of `chunk`,
// taken one after another from a shared counter by at most `threads`
// threads (the calling thread among them), so that a thread slowed by other
// work on its core takes fewer. The first exception is rethrown once all have
// ended; after it no thread takes a new chunk.
template <class F>
void parallel_chunks(std::size_t count, std::size_t threads, std::size_t chunk, F&& work) {
    chunk = std::max<std::size_t>(1, chunk);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const std::size_t parts = std::max<std::size_t>(1, std::min(threads, (count + chunk - 1) / chunk));
    run_parts(
        parts,
        [&](std::size_t) {
            for (std::size_t b; !failed.load(std::memory_order_relaxed) && (b = next.fetch_add(chunk)) < count;)
                work(b, std::min(count, b + chunk));
        },
        &failed);
}

// Sorts [first, last) by `less` on `threads` threads: halves sorted at once,
// then merged. Precondition: `less` is a strict total order (no two elements
// equivalent), so that the result is exactly std::sort's.
template <class It, class Less>
void parallel_sort(It first, It last, Less less, std::size_t threads) {
    const auto n = std::distance(first, last);
    if (threads <= 1 || n < 4096) {
        std::sort(first, last, less);
        return;
    }
    const It mid = first + n / 2;
    const std::size_t left = threads / 2;
    run_parts(2, [&](std::size_t i) {
        if (i == 0) parallel_sort(first, mid, less, threads - left);
        else parallel_sort(mid, last, less, left);
    });
    std::inplace_merge(first, mid, last, less);
}

}  // namespace tarnwick
