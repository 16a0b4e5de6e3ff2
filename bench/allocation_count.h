#ifndef TZDS_BENCH_ALLOCATION_COUNT_H_
#define TZDS_BENCH_ALLOCATION_COUNT_H_

// Benchmarks link allocation_count.cc, which replaces the global operator
// new with one that counts its calls (and frees with free()).

#include <cstdint>

namespace tzds {

// Calls of operator new so far, in every thread.
uint64_t AllocationCount();

}  // namespace tzds

#endif  // TZDS_BENCH_ALLOCATION_COUNT_H_
