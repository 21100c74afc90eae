#pragma once
// Counts the program's heap allocations, for benchmarks whose aim is that a frame or a call allocates
// nothing: the global operator new is replaced by one that counts and takes its memory from malloc.
// Include this header in exactly one source file of a program (a replaced operator new may not be
// inline, so a second copy would be a second definition).
//
//   const long before = countingNew::allocations.load(std::memory_order_relaxed);
//   work();
//   const long made = countingNew::allocations.load(std::memory_order_relaxed) - before;
#include <atomic>
#include <cstdlib>
#include <new>

namespace countingNew {
inline std::atomic<long> allocations{0};
}

// GCC cannot see that this new and delete are a pair and warns about malloc/free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    countingNew::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
