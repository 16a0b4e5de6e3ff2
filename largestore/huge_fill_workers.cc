#include "largestore/huge_fill_workers.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/row_fields.h"

namespace tzds {

namespace {

// A copy of the layout the fill reads: the same columns, in order, at the
// same places.  Null when Add normalises any of them otherwise.
std::unique_ptr<Columns> CopyLayout(const Columns& from) {
  auto to = std::make_unique<Columns>();
  for (int c = 0; c < from.Count(); ++c) {
    const ColumnInfo& i = from[c];
    const int added = i.IsConstant() ? to->AddConstant(i.id, Text())
                                     : to->Add(i.id, i.type, i.prop, i.size, i.dec);
    if (added != c) return nullptr;
    const ColumnInfo& o = (*to)[c];
    if (o.type != i.type || o.prop != i.prop || o.size != i.size || o.dec != i.dec ||
        o.byteLength != i.byteLength || o.offset != i.offset ||
        o.HasStorage() != i.HasStorage() || o.IsConstant() != i.IsConstant())
      return nullptr;
  }
  if (to->RowSize() != from.RowSize()) return nullptr;
  return to;
}

}  // namespace

int HugeFillWorkers::WorkersForThisProcess() {
  static const int workers = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int processors = CPU_COUNT(&set);
    return processors > 1 ? std::min(processors, kMaxWorkers) : 0;
  }();
  return workers;
}

HugeFillWorkers::HugeFillWorkers(HugeFile* file, bool writeRows, uint8_t* slots,
                                 int32_t segmentRows, int32_t rowSize)
    : file_(file),
      writeRows_(writeRows),
      slots_(slots),
      segmentRows_(segmentRows),
      rowSize_(rowSize) {}

std::unique_ptr<HugeFillWorkers> HugeFillWorkers::Start(const Columns& columns, int workers,
                                                        HugeFile* file, bool writeRows,
                                                        uint8_t* slots, int32_t slotRows,
                                                        int32_t rowSize) {
  workers = std::min(workers, kMaxWorkers);
  if (workers <= 0 || !file || !slots || rowSize <= 0 || slotRows < kSegments) return nullptr;
  try {
    std::unique_ptr<HugeFillWorkers> w(
        new HugeFillWorkers(file, writeRows, slots, slotRows / kSegments, rowSize));
    for (Batch& b : w->batches_) {
      b.ends.reserve(static_cast<size_t>(w->segmentRows_));
      b.status.reserve(static_cast<size_t>(w->segmentRows_));
      b.level.reserve(static_cast<size_t>(w->segmentRows_));
    }
    for (int i = 0; i < workers; ++i) {
      std::unique_ptr<Columns> layout = CopyLayout(columns);
      if (!layout) return nullptr;
      w->layouts_.push_back(std::move(layout));
    }
    for (int i = 0; i < workers; ++i) {
      Columns* layout = w->layouts_[static_cast<size_t>(i)].get();
      try {
        w->threads_.emplace_back([p = w.get(), layout] { p->Run(layout); });
      } catch (const std::system_error&) {
        if (w->threads_.empty()) return nullptr;
        break;  // the threads that started do the work
      }
    }
    return w;
  } catch (const std::bad_alloc&) {
    return nullptr;  // the destructor joins whatever started
  }
}

HugeFillWorkers::~HugeFillWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

uint8_t* HugeFillWorkers::SlotsOf(uint64_t n) const {
  return slots_ + static_cast<size_t>(n % kSegments) * static_cast<size_t>(segmentRows_) *
                      static_cast<size_t>(rowSize_);
}

bool HugeFillWorkers::Add(int32_t fileRow, const Page& page, std::string_view line,
                          int16_t status, int16_t level, const Retire& retire) {
  if (busy() && opened_ > submitted_) {
    // The open batch: closed when full, when the page changes or when its
    // lines are long enough, and when this row does not follow it.
    const Batch& b = batches_[(opened_ - 1) % kSegments];
    const size_t bytes = b.lines.size();
    if (b.count == segmentRows_ || !(b.page == page) || bytes >= kBatchLineBytes ||
        fileRow != b.first + b.count)
      Submit();
  }
  if (opened_ == submitted_) {
    // A new batch in the next segment; the batch that held it is retired
    // first (waiting for it), and any later one already written too.
    bool failed = false;
    if (opened_ - retired_ == kSegments && !RetireOldest(true, retire, &failed)) return false;
    while (!failed && RetireOldest(false, retire, &failed)) {
    }
    if (failed) return false;
    Batch& b = batches_[opened_ % kSegments];
    b.state = State::kOpen;
    b.first = fileRow;
    b.count = 0;
    b.page = page;
    b.lines.clear();
    b.ends.clear();
    b.status.clear();
    b.level.clear();
    b.ok = true;
    b.why.clear();
    ++opened_;
  }
  Batch& b = batches_[(opened_ - 1) % kSegments];
  // The vectors hold segmentRows_ already; only the lines may grow.
  b.lines.append(line.data(), line.size());
  b.ends.push_back(b.lines.size());
  b.status.push_back(status);
  b.level.push_back(level);
  ++b.count;
  if (b.count == segmentRows_) Submit();
  return true;
}

void HugeFillWorkers::Submit() {
  if (opened_ == submitted_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_[submitted_ % kSegments].state = State::kQueued;
    ++submitted_;
  }
  work_.notify_one();
}

bool HugeFillWorkers::RetireOldest(bool wait, const Retire& retire, bool* failed) {
  if (retired_ == submitted_) return false;  // nothing out (the open batch stays)
  Batch& b = batches_[retired_ % kSegments];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (b.state != State::kWritten) {
      if (!wait) return false;
      readerWaiting_ = true;
      written_.wait(lock, [&] { return b.state == State::kWritten; });
      readerWaiting_ = false;
    }
    b.state = State::kFree;
  }
  Written w;
  w.first = b.first;
  w.count = b.count;
  w.images = SlotsOf(retired_);
  w.ok = b.ok;
  w.why = &b.why;
  ++retired_;
  if (!retire(w)) *failed = true;
  return true;
}

bool HugeFillWorkers::Drain(const Retire& retire) {
  Submit();
  bool failed = false;
  bool any = true;
  while (any) {
    bool one = false;
    any = RetireOldest(true, retire, &one);
    failed = failed || one;
  }
  return !failed;
}

void HugeFillWorkers::Run(Columns* columns) {
  std::string scratch;
  for (;;) {
    uint64_t n;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stop_ || taken_ < submitted_; });
      if (stop_) return;
      n = taken_++;
      batches_[n % kSegments].state = State::kFilling;
    }
    Batch& b = batches_[n % kSegments];
    uint8_t* slots = SlotsOf(n);
    try {
      Fill(&b, slots, columns, &scratch);
    } catch (const std::bad_alloc&) {
      b.ok = false;
      b.why = "out of memory filling the rows of the large table";
    }
    if (b.ok && writeRows_ &&
        !file_->WriteConcurrent(static_cast<uint64_t>(b.first) * static_cast<uint64_t>(rowSize_),
                                slots,
                                static_cast<size_t>(b.count) * static_cast<size_t>(rowSize_),
                                &b.why))
      b.ok = false;
    if (b.ok && writeRows_)
      file_->WriteBehindConcurrent(
          static_cast<uint64_t>(b.first) * static_cast<uint64_t>(rowSize_),
          static_cast<uint64_t>(b.count) * static_cast<uint64_t>(rowSize_));
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      b.state = State::kWritten;
      wake = readerWaiting_;
    }
    if (wake) written_.notify_one();
  }
}

// As the store fills a row on its own thread: a zeroed slot, the fields of
// the line in column order, then the row header.
void HugeFillWorkers::Fill(Batch* b, uint8_t* slots, Columns* columns, std::string* scratch) {
  const Page page = b->page;
  const Columns& cols = *columns;
  size_t start = 0;
  for (int32_t i = 0; i < b->count; ++i) {
    uint8_t* slot = slots + static_cast<size_t>(i) * static_cast<size_t>(rowSize_);
    std::memset(slot, 0, static_cast<size_t>(rowSize_));
    RowRecord* r = reinterpret_cast<RowRecord*>(slot);
    const size_t end = b->ends[static_cast<size_t>(i)];
    if (end > start)
      ReadRowFields(cols, b->lines.data() + start, end - start, page.lead, scratch,
                    [&](int column, std::string_view f) {
                      if (cols[column].HasStorage())
                        columns->FillCodePageField(r, column, page.page, page.ascii, f);
                    });
    start = end;
    r->status = b->status[static_cast<size_t>(i)];
    r->level = b->level[static_cast<size_t>(i)];
    r->link = 0;
  }
}

}  // namespace tzds
