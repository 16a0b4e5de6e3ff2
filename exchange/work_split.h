#ifndef TZDS_EXCHANGE_WORK_SPLIT_H_
#define TZDS_EXCHANGE_WORK_SPLIT_H_

// Whether a load may share its work with a second thread: large blocks of
// a binary row buffer are checked and filled by this thread and one
// helper (joined before the call returns; the helper only reads the buffer
// and writes what its half owns), and packets are inflated on a worker,
// when the process may run on more than one processor.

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
