#ifndef TZDS_LARGESTORE_HUGE_FILL_WORKERS_H_
#define TZDS_LARGESTORE_HUGE_FILL_WORKERS_H_

// HugeFillWorkers fills and writes the rows of a large-table load on
// worker threads.  The store's thread (the reading thread) hands it the
// lines in file-row order; each line's bytes are copied into a batch, and
// a full batch goes to a worker, which fills the batch's row images in
// their write-cache slots, as the store's own filler does (ReadRowFields
// and Columns::FillCodePageField, on the worker's own copy of the column
// layout), and writes them to the file at their place and starts them to
// the disk (HugeFile::WriteBehindConcurrent), unless the caller writes
// them itself in its retire step (huge_direct_stream.h).  The reading thread takes the
// written batches back in file-row order through the retire step it
// passes in, so everything the table keeps (the row index, the column
// caches, the read cache, a failed write) changes on its thread and in row
// order.
//
// The write cache's slots are split into kSegments batches; a batch is
// closed when its slots are full, when a line comes in another code page,
// or when its lines pass kBatchLineBytes (the caller hands out no line
// longer than that, so a batch holds at most twice as many bytes).
//
// Who owns what (no data races):
//   - The reading thread owns this object, the open batch, every batch
//     that is free or written, and calls every member.
//   - A worker owns a batch from taking it off the queue until it marks
//     it written: its lines, its slots of the write cache and its result.
//     Both steps happen under mutex_, which orders the worker's writes
//     before the reading thread's reads of the batch and the reading
//     thread's writes of the lines before the worker's reads.
//   - A worker reads only its own Columns copy and its batch, and writes
//     only its batch's slots, its result and the file (HugeFile::
//     WriteConcurrent and WriteBehindConcurrent, which read nothing of the
//     file object but its descriptor and write hook).
//
// The caller keeps the write-cache slots and the file alive and leaves the
// slots alone while any batch is out (busy()); the destructor stops the
// workers (queued batches are dropped unwritten) and joins them.  No
// member throws except Add, which throws std::bad_alloc when the lines
// of a batch cannot be held (nothing is added then).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/values.h"
#include "largestore/huge_file.h"

namespace tzds {

class HugeFillWorkers {
 public:
  static constexpr int kSegments = 8;
  static constexpr size_t kBatchLineBytes = size_t{1} << 20;
  static constexpr int kMaxWorkers = 3;

  // The code page the lines of a batch are read in (resolved by the caller).
  struct Page {
    int page = 0;
    const bool* lead = nullptr;
    bool ascii = false;
    bool operator==(const Page& o) const {
      return page == o.page && lead == o.lead && ascii == o.ascii;
    }
  };
  // A written batch as the retire step sees it: file rows first to
  // first + count - 1, their images, and whether the write reached the file.
  struct Written {
    int32_t first = 0;
    int32_t count = 0;
    const uint8_t* images = nullptr;
    bool ok = true;
    const std::string* why = nullptr;  // the failure when !ok
  };
  // Answers false when the table failed: the rows after are refused.
  using Retire = std::function<bool(const Written&)>;

  // Worker threads for a load on this machine: none when the process may
  // run on one processor only, else one per processor, at most
  // kMaxWorkers (the reading thread's part is small, and a worker waits
  // for the disk at times).
  static int WorkersForThisProcess();

  // Null when the layout cannot be copied exactly, the slots are too few
  // to split, or no worker thread starts.  `slots` holds slotRows row
  // images of rowSize bytes.  Without `writeRows` the workers only fill
  // the rows, and the retire step writes them.
  static std::unique_ptr<HugeFillWorkers> Start(const Columns& columns, int workers,
                                                HugeFile* file, bool writeRows, uint8_t* slots,
                                                int32_t slotRows, int32_t rowSize);
  ~HugeFillWorkers();
  HugeFillWorkers(const HugeFillWorkers&) = delete;
  HugeFillWorkers& operator=(const HugeFillWorkers&) = delete;

  // Adds the line of file row `fileRow` (one more than the row added
  // last, or any row after a Drain); false when a batch retired on the way
  // failed the table (the row is not added).
  bool Add(int32_t fileRow, const Page& page, std::string_view line, int16_t status,
           int16_t level, const Retire& retire);
  // Hands the open batch to the workers and retires every batch, waiting
  // for each; false when one failed the table.  Afterwards no batch is out.
  bool Drain(const Retire& retire);
  // A batch is open or out.
  bool busy() const { return opened_ != retired_; }

 private:
  enum class State { kFree, kOpen, kQueued, kFilling, kWritten };
  struct Batch {
    State state = State::kFree;  // under mutex_ once the workers run
    int32_t first = 0;
    int32_t count = 0;
    Page page;
    std::string lines;
    std::vector<size_t> ends;     // end of each row's line in `lines`
    std::vector<int16_t> status;  // per row
    std::vector<int16_t> level;
    bool ok = true;
    std::string why;
  };

  HugeFillWorkers(HugeFile* file, bool writeRows, uint8_t* slots, int32_t segmentRows,
                  int32_t rowSize);
  void Run(Columns* columns);
  void Fill(Batch* b, uint8_t* slots, Columns* columns, std::string* scratch);
  uint8_t* SlotsOf(uint64_t n) const;
  void Submit();
  // Retires the oldest batch out, waiting for it when `wait`; false when
  // none was retired.  *failed is set when the retire step failed.
  bool RetireOldest(bool wait, const Retire& retire, bool* failed);

  HugeFile* file_;
  bool writeRows_;
  uint8_t* slots_;
  int32_t segmentRows_;
  int32_t rowSize_;
  Batch batches_[kSegments];
  // Counts of batches opened, handed out, taken by a worker and retired:
  // batch n lives in batches_[n % kSegments].  opened_ and retired_ belong
  // to the reading thread; submitted_ and taken_ are guarded by mutex_.
  uint64_t opened_ = 0;
  uint64_t submitted_ = 0;
  uint64_t taken_ = 0;
  uint64_t retired_ = 0;
  bool stop_ = false;
  bool readerWaiting_ = false;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable written_;
  std::vector<std::unique_ptr<Columns>> layouts_;  // one per worker
  std::vector<std::thread> threads_;
};

}  // namespace tzds

#endif  // TZDS_LARGESTORE_HUGE_FILL_WORKERS_H_
