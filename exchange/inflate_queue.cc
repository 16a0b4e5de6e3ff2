#include "exchange/inflate_queue.h"

#include <pthread.h>

#include <new>

#include "engine/error_codes.h"
#include "engine/row_block_pool.h"
#include "exchange/work_split.h"

namespace tzds {

namespace {

// Results the worker inflates ahead of the one taken next.
constexpr size_t kAhead = 4;
// What is kept of each kind for reuse: those in flight, and two more.
constexpr size_t kKept = kAhead + 2;

size_t ResultBytes(const InflatedPayload& r) {
  return r.bytes.capacity() + r.ended.capacity() +
         r.lines.capacity() * sizeof(std::string_view);
}

// Cuts r->bytes, a text payload, into its lines.
void CutLines(InflatedPayload* r, const bool* lead) {
  std::string_view payload = r->bytes;
  while (!payload.empty() && payload.back() == '\0') payload.remove_suffix(1);
  // A payload that does not end its last line is cut from a copy that does.
  if (payload.empty() || payload.back() != '\n') {
    r->ended.assign(payload.data(), payload.size());
    r->ended += '\n';
    payload = r->ended;
  }
  if (!r->splitter || r->splitterLead != lead) {
    r->splitter = std::make_unique<TextLineSplitter>(lead);
    r->splitterLead = lead;
  }
  r->splitter->Reset();
  const size_t consumed = r->splitter->Split(payload, &r->lines);
  r->quoteOpen = consumed < payload.size();
  r->cut = true;
}

}  // namespace

InflateQueue::InflateQueue() : InflateQueue(SeveralProcessors()) {}

InflateQueue::InflateQueue(bool worker) : useWorker_(worker) {
  keptPayloads_.reserve(kKept);
  keptResults_.reserve(kKept);
}

InflateQueue::~InflateQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  StopPreparingRows();
}

void InflateQueue::StopPreparingRows() {
  if (!preparingRows_) return;
  preparingRows_ = false;
  RowBlockPool::StopPreparing();
}

std::string InflateQueue::TakeKeptPayload() {
  if (keptPayloads_.empty()) return std::string();
  std::string payload = std::move(keptPayloads_.back());
  keptPayloads_.pop_back();
  return payload;
}

// The vectors never grow past what the constructor reserved.
void InflateQueue::KeepPayload(std::string&& payload) {
  if (payload.capacity() == 0 || payload.capacity() > kMaxKeptBuffer ||
      keptPayloads_.size() >= kKept)
    return;
  keptPayloads_.push_back(std::move(payload));
}

std::unique_ptr<InflatedPayload> InflateQueue::TakeKeptResult() {
  if (keptResults_.empty()) return nullptr;
  std::unique_ptr<InflatedPayload> result = std::move(keptResults_.back());
  keptResults_.pop_back();
  return result;
}

void InflateQueue::KeepResult(std::unique_ptr<InflatedPayload> result) {
  if (!result || ResultBytes(*result) > kMaxKeptBuffer || keptResults_.size() >= kKept) return;
  keptResults_.push_back(std::move(result));
}

void InflateQueue::Inflate(const PacketHeader& header, std::string_view payload,
                           std::unique_ptr<InflatedPayload>* result) {
  try {
    if (!*result) *result = std::make_unique<InflatedPayload>();
  } catch (const std::bad_alloc&) {
    return;  // no result object: TakeFront reports the lack of memory
  }
  InflatedPayload& r = **result;
  r.cut = false;
  r.quoteOpen = false;
  r.lines.clear();
  // The bytes held from an earlier result are overwritten in place.
  r.code = InflatePayload(header, payload, &r.bytes);
}

void InflateQueue::Cut(bool cut, const bool* lead, InflatedPayload* r) {
  if (!r || r->code != 0 || !cut || r->bytes.size() > kMaxCutPayload) return;
  try {
    CutLines(r, lead);
  } catch (const std::bad_alloc&) {
    r->cut = false;  // the caller cuts it
    r->lines.clear();
  }
}

void InflateQueue::Submit(const PacketHeader& header, std::string_view payload, bool cut,
                          const bool* lead) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Job job;
    job.header = header;
    job.payload = TakeKeptPayload();
    job.payload.assign(payload.data(), payload.size());
    job.cut = cut;
    job.lead = lead;
    jobs_.push_back(std::move(job));
    // Text payloads are rows to come: the worker prepares row memory
    // for them while it has nothing to inflate.
    if (cut && useWorker_ && !preparingRows_) {
      RowBlockPool::StartPreparing();
      preparingRows_ = true;
    }
  }
  if (!useWorker_) return;
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  cv_.notify_all();
}

bool InflateQueue::TakeFront(bool wait, std::unique_ptr<InflatedPayload>* result) {
  std::unique_lock<std::mutex> lock(mu_);
  if (jobs_.empty()) return false;
  Job& job = jobs_.front();
  if (!useWorker_) {
    // Inflated into the result taken last: one of the size of the last
    // needs neither memory nor clearing.  Not cut: the caller reads the
    // lines straight from the payload.
    lock.unlock();
    Inflate(job.header, job.payload, result);
    lock.lock();
    KeepPayload(std::move(job.payload));
    jobs_.pop_front();
    if (!*result) throw std::bad_alloc();
    return true;
  }
  if (next_ == 0) {  // the front is not done
    if (!wait) return false;
    cv_.wait(lock, [this] { return next_ > 0; });
  }
  KeepResult(std::move(*result));
  *result = std::move(jobs_.front().result);
  jobs_.pop_front();
  --next_;
  lock.unlock();
  cv_.notify_all();  // the worker may go on
  if (!*result) throw std::bad_alloc();
  return true;
}

void InflateQueue::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.clear();
  next_ = 0;
  ++generation_;
  keptPayloads_.clear();
  keptResults_.clear();
  StopPreparingRows();
}

void InflateQueue::Run() {
  pthread_setname_np(pthread_self(), "tzds-inflate");
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // At most kAhead results wait to be taken: the loading thread reads
    // each soon after it is inflated, while it is still in the caches.
    // With nothing to inflate, it touches the row memory the loading
    // thread is to fill (a block at a time, a few ahead).
    const auto inflateNext = [this] { return next_ < jobs_.size() && next_ < kAhead; };
    cv_.wait(lock, [&] {
      return stop_ || inflateNext() || (preparingRows_ && RowBlockPool::PrepareWanted());
    });
    if (stop_) return;
    if (!inflateNext()) {
      lock.unlock();
      RowBlockPool::PrepareBlock();
      lock.lock();
      continue;
    }
    // The job stays in place while it is inflated: the loading thread
    // only pops jobs that are done, and Clear is told apart by the
    // generation.
    Job* job = &jobs_[next_];
    const uint64_t generation = generation_;
    const PacketHeader header = job->header;
    const bool cut = job->cut;
    const bool* lead = job->lead;
    std::string payload = std::move(job->payload);
    std::unique_ptr<InflatedPayload> result = TakeKeptResult();
    lock.unlock();
    Inflate(header, payload, &result);
    lock.lock();
    // The lines are cut here only while the loading thread is behind (a
    // result waits for it already): otherwise it is waiting for this one,
    // and cuts them itself sooner than this thread could.
    if (generation == generation_ && next_ > 0) {
      lock.unlock();
      Cut(cut, lead, result.get());
      lock.lock();
    }
    if (generation != generation_) continue;  // cleared meanwhile
    KeepPayload(std::move(payload));
    job = &jobs_[next_];
    job->result = std::move(result);
    ++next_;
    cv_.notify_all();
  }
}

}  // namespace tzds
