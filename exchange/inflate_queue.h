#ifndef TZDS_EXCHANGE_INFLATE_QUEUE_H_
#define TZDS_EXCHANGE_INFLATE_QUEUE_H_

// InflateQueue decompresses packet payloads on a worker thread, strictly in
// the order they were submitted, so that the loading thread reads the rows
// of one packet while the packets after it inflate.  Results are taken in
// the same order.  The worker keeps at most a few results waiting to be
// taken, so that each is read while still in the caches and a response
// that arrives at once is not held inflated whole.  The worker starts with
// the first submission and ends with the queue.  Submit, TakeFront and
// Clear are called from one thread.
//
// Buffers are kept for reuse: the copy of a payload once it is inflated,
// and the string a caller hands back to TakeFront, which a later result is
// inflated into (its memory already touched, nothing to clear).  At most a
// few of each, none over kMaxKeptBuffer bytes; Clear lets them go.
//
// When the process may run on one processor only, a worker could only
// take turns with the loading thread: then no worker starts, and TakeFront
// inflates the oldest payload itself when it is taken (so it always has
// a result to give while anything is queued).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exchange/response_framing.h"

namespace tzds {

class InflateQueue {
 public:
  // Buffers larger than this are given back to the heap, not kept.
  static constexpr size_t kMaxKeptBuffer = size_t{4} << 20;

  InflateQueue();
  // `worker` false: inflate in TakeFront, whatever the processors.
  explicit InflateQueue(bool worker) : useWorker_(worker) {}
  ~InflateQueue();
  InflateQueue(const InflateQueue&) = delete;
  InflateQueue& operator=(const InflateQueue&) = delete;

  // Queues a copy of the compressed `payload` of a packet with header
  // `header`.
  void Submit(const PacketHeader& header, std::string_view payload);
  // The oldest result not taken yet: InflatePayload's code and output,
  // which replaces *out (whose string is kept for a later result).  False
  // when nothing was submitted, or (without `wait`) when the oldest is not
  // inflated yet.
  bool TakeFront(bool wait, int* code, std::string* out);
  bool empty() const { return jobs_.empty(); }
  // Drops every job and the kept buffers; a job being inflated finishes
  // unseen.
  void Clear();

  // How often TakeFront waited for the worker, and for how long in all
  // (for the benchmarks and tests).
  struct Waits {
    uint64_t count = 0;
    double seconds = 0;
  };
  Waits waits() const { return waits_; }

 private:
  struct Job {
    PacketHeader header;
    std::string payload;
    bool done = false;
    int code = 0;
    std::string out;
  };

  void Run();
  static bool SeveralProcessors();
  // Under mu_.
  static std::string TakeKept(std::vector<std::string>* kept);
  static void Keep(std::vector<std::string>* kept, std::string&& buffer);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;     // guarded by mu_ (the worker touches the
                             // one it inflates, outside the lock)
  size_t next_ = 0;          // index in jobs_ of the next job to inflate
  uint64_t generation_ = 0;  // bumped by Clear
  bool stop_ = false;
  std::vector<std::string> keptPayloads_;  // guarded by mu_
  std::vector<std::string> keptResults_;   // guarded by mu_
  Waits waits_;              // the loading thread's
  const bool useWorker_;
  std::thread worker_;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_INFLATE_QUEUE_H_
