#pragma once

// Returning freed heap memory to the system. A reconstruction frees
// gigabytes of small blocks at once (a grid's values, its results'
// polynomials once copied out); the C library keeps them for reuse, so that
// the process stays as large as at its peak. Where the library can give
// them back (glibc's malloc_trim), this does.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick {

inline void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tarnwick
