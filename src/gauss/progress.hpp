// Progress text on the process's standard output (C stdio, not Python's
// sys.stdout), flushed after every write.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace tarnwick {

// Writes `text` and flushes.
inline void progress_write(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Writes "\r<label><done> / <total>    " and flushes.
inline void progress_counter(const char* label, std::uint64_t done, std::uint64_t total) {
    std::printf("\r%s%llu / %llu    ", label, static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total));
    std::fflush(stdout);
}

// A counter line written at most every quarter second, and always at the end:
// tick(done) during the work, finish() writes "<total> / <total>" and a line break.
class Throttled {
public:
    Throttled(bool on, const char* label, std::uint64_t total) : on_(on), label_(label), total_(total) {}
    void tick(std::uint64_t done) {
        if (!on_ || (done & 255u) != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        progress_counter(label_, done, total_);
    }
    void finish() {
        if (!on_) return;
        progress_counter(label_, total_, total_);
        progress_write("\n");
    }

private:
    bool on_;
    const char* label_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace tarnwick
