#ifndef TZDS_BENCH_PROCESS_MEMORY_H_
#define TZDS_BENCH_PROCESS_MEMORY_H_

// The process's resident memory for the benchmarks' memory figures.

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/row_block_pool.h"

namespace tzds {
namespace bench {

// Returns freed memory to the system, the row blocks kept for later
// tables included, so that the next table pays for fresh pages as the
// first table of a process does.
inline void FreshRowMemory() {
  RowBlockPool::Release();
  malloc_trim(0);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when absent.
inline long long StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::atoll(line.c_str() + prefix.size()) * 1024;
  return -1;
}

// Starts a new peak: the high-water mark becomes the current RSS.  False
// when the kernel refused.
inline bool ResetPeakRss() {
  FreshRowMemory();
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace bench
}  // namespace tzds

#endif  // TZDS_BENCH_PROCESS_MEMORY_H_
