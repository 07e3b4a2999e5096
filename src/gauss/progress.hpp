// Progress text on the process's standard output (C stdio, not Python's
// sys.stdout), flushed after every write.
#pragma once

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

}  // namespace tarnwick
