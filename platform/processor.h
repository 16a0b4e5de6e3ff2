#ifndef TZDS_PLATFORM_PROCESSOR_H_
#define TZDS_PLATFORM_PROCESSOR_H_

// What the processor offers beyond the x86-64 baseline, asked once per
// process, for the scans that pick their compares by it.  False on other
// processors and compilers.  Safe from any thread.

namespace tzds {

// AVX-512 byte and word compares (AVX512BW).
inline bool ProcessorHasAvx512Bw() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("avx512bw");
  return has;
#else
  return false;
#endif
}

}  // namespace tzds

#endif  // TZDS_PLATFORM_PROCESSOR_H_
