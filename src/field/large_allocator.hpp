// An allocator for the large arrays of a solve (equation tables, row arenas,
// per-column arrays). Blocks of at least 2 MiB are mapped on their own, aligned
// to 2 MiB and marked for transparent huge pages: filling such an array then
// costs one page fault per 2 MiB instead of one per 4 KiB, which on a virtual
// machine is most of the cost of touching fresh memory. Smaller blocks come
// from operator new. Without mmap, every block comes from operator new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarnwick {

namespace large_blocks {

inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

inline std::size_t mapped_length(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

inline void* allocate(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE) {
        const std::size_t length = mapped_length(bytes);
        // Map one huge page more than needed and trim, so that the block
        // starts on a huge-page boundary.
        void* raw = mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        if (aligned > start) munmap(raw, aligned - start);
        const std::uintptr_t tail = start + length + HUGE_PAGE - (aligned + length);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
        void* block = reinterpret_cast<void*>(aligned);
        madvise(block, length, MADV_HUGEPAGE);  // advice only: failure leaves small pages
        return block;
    }
#endif
    return ::operator new(bytes);
}

inline void deallocate(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE) {
        munmap(block, mapped_length(bytes));
        return;
    }
#endif
    ::operator delete(block);
}

}  // namespace large_blocks

template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(large_blocks::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) { large_blocks::deallocate(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const LargeAllocator<U>&) const {
        return true;
    }
};

// A vector whose storage comes from LargeAllocator.
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace tarnwick
