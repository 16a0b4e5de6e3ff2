#ifndef TZDS_EXCHANGE_WORK_SPLIT_H_
#define TZDS_EXCHANGE_WORK_SPLIT_H_

// Large blocks of a binary row buffer are checked and filled by two
// threads when the process may run on two processors: this thread and one
// helper, joined before the call returns.  The helper only reads the
// buffer and writes what its half owns.

#include <sched.h>

namespace tzds {

// Rows from which a block is split between two threads.
constexpr int kTwoThreadRows = 8192;

// True when the process's affinity holds more than one processor; read
// once.
inline bool SeveralProcessors() {
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    return CPU_COUNT(&set) > 1;
  }();
  return several;
}

}  // namespace tzds

#endif  // TZDS_EXCHANGE_WORK_SPLIT_H_
