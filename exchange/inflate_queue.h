#ifndef TZDS_EXCHANGE_INFLATE_QUEUE_H_
#define TZDS_EXCHANGE_INFLATE_QUEUE_H_

// InflateQueue decompresses packet payloads on a worker thread, strictly in
// the order they were submitted, so that the loading thread reads the rows
// of one packet while the packets after it inflate.  A text payload asked
// to be cut may also be cut into lines there (TextLineSplitter), while the
// loading thread is behind, so that it only reads rows; a result that the
// loading thread waits for comes uncut (InflatedPayload::cut), and the
// caller cuts it.  Results are taken in the same order.
// The worker keeps at most a few results waiting to be taken, so that each
// is read while still in the caches and a response that arrives at once is
// not held inflated whole.  The worker starts with the first submission
// and ends with the queue.  Submit, TakeFront and Clear are called from
// one thread.
//
// Memory is kept for reuse: the copy of a payload once it is inflated, and
// the result a caller hands back to TakeFront, which a later result is
// inflated into (its memory already touched, nothing to clear).  At most a
// few of each, none over kMaxKeptBuffer bytes; Clear lets them go.
//
// While text payloads are queued (rows to come), a worker with nothing to
// inflate prepares fresh row blocks for the loading thread
// (RowBlockPool::PrepareBlock), a few ahead; Clear and the destructor stop
// that.
//
// When the process may run on one processor only, a worker could only
// take turns with the loading thread: then no worker starts, and TakeFront
// inflates the oldest payload itself when it is taken, uncut (so it always
// has a result to give while anything is queued).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exchange/response_framing.h"

namespace tzds {

// One payload inflated, and for a text payload that was to be cut, its
// lines.  The object stays where it is while it is read: the lines point
// into it.
struct InflatedPayload {
  int code = 0;       // InflatePayload's
  std::string bytes;  // the payload
  // Set when the payload was cut: its complete lines (NUL bytes at its end
  // dropped, a last line without its line feed included), as
  // TextLineSplitter gives them, and whether a quote never closed (bytes
  // after the last line are no line then).
  bool cut = false;
  std::vector<std::string_view> lines;
  bool quoteOpen = false;

  // The storage the lines may point into besides `bytes`.
  std::unique_ptr<TextLineSplitter> splitter;
  const bool* splitterLead = nullptr;
  std::string ended;  // the payload with a line feed added
};

class InflateQueue {
 public:
  // Buffers larger than this are given back to the heap, not kept.
  static constexpr size_t kMaxKeptBuffer = size_t{4} << 20;
  // Larger text payloads are not cut here (the caller cuts them a window
  // at a time, so that a payload of many short lines never holds a view
  // per line at once).
  static constexpr uint64_t kMaxCutPayload = uint64_t{256} << 10;

  InflateQueue();
  // `worker` false: inflate in TakeFront, whatever the processors.
  explicit InflateQueue(bool worker);
  ~InflateQueue();
  InflateQueue(const InflateQueue&) = delete;
  InflateQueue& operator=(const InflateQueue&) = delete;

  // Queues a copy of the compressed `payload` of a packet with header
  // `header`.  With `cut`, a result of at most kMaxCutPayload bytes may be
  // cut into lines with the lead bytes `lead` (which must stay valid); on
  // one processor it always is.
  void Submit(const PacketHeader& header, std::string_view payload, bool cut = false,
              const bool* lead = nullptr);
  // The oldest result not taken yet in *result; the object *result held
  // before is kept for a later result.  False when nothing was submitted,
  // or (without `wait`) when the oldest is not ready yet.
  bool TakeFront(bool wait, std::unique_ptr<InflatedPayload>* result);
  bool empty() const { return jobs_.empty(); }
  // Drops every job and what is kept; a job being inflated finishes
  // unseen.
  void Clear();

 private:
  struct Job {
    PacketHeader header;
    std::string payload;
    bool cut = false;
    const bool* lead = nullptr;
    std::unique_ptr<InflatedPayload> result;  // set once done
  };

  void Run();
  // Under mu_ (or once the worker has ended).
  void StopPreparingRows();
  // Inflates the payload into *result, which it may make.
  static void Inflate(const PacketHeader& header, std::string_view payload,
                      std::unique_ptr<InflatedPayload>* result);
  // With `cut`, cuts a text payload of at most kMaxCutPayload bytes.
  static void Cut(bool cut, const bool* lead, InflatedPayload* r);
  // Under mu_.
  std::string TakeKeptPayload();
  void KeepPayload(std::string&& payload);
  std::unique_ptr<InflatedPayload> TakeKeptResult();
  void KeepResult(std::unique_ptr<InflatedPayload> result);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;     // guarded by mu_ (the worker touches the
                             // one it inflates, outside the lock)
  size_t next_ = 0;          // index in jobs_ of the next job to inflate
  uint64_t generation_ = 0;  // bumped by Clear
  bool stop_ = false;
  bool preparingRows_ = false;  // guarded by mu_; a preparer started
  std::vector<std::string> keptPayloads_;                     // guarded by mu_
  std::vector<std::unique_ptr<InflatedPayload>> keptResults_;  // guarded by mu_
  const bool useWorker_;
  std::thread worker_;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_INFLATE_QUEUE_H_
