#ifndef TZDS_EXCHANGE_WORK_SPLIT_H_
#define TZDS_EXCHANGE_WORK_SPLIT_H_

// Whether a load may share its work with other threads: large blocks of
// a binary row buffer are checked by this thread and one helper, and
// filled by this thread and up to three helpers, one a processor (joined
// before the call returns; a helper only reads the buffer and writes the
// rows it took), and packets are inflated on a worker, when the process
// may run on more than one processor.

#include <sched.h>

namespace tzds {

// Rows from which a block is split between two threads.
constexpr int kTwoThreadRows = 8192;

// The processors the process's affinity holds (at least 1); read once.
inline int ProcessorCount() {
  static const int count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set) > 1 ? CPU_COUNT(&set) : 1;
  }();
  return count;
}

// True when the process's affinity holds more than one processor.
inline bool SeveralProcessors() { return ProcessorCount() > 1; }

}  // namespace tzds

#endif  // TZDS_EXCHANGE_WORK_SPLIT_H_
