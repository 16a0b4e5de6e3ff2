#include "exchange/inflate_queue.h"

#include <sched.h>

#include <chrono>

namespace tzds {

namespace {

// Results the worker inflates ahead of the one taken next.
constexpr size_t kAhead = 4;
// Buffers of each kind kept for reuse: those in flight, and one more.
constexpr size_t kKept = kAhead + 2;

}  // namespace

InflateQueue::InflateQueue() : useWorker_(SeveralProcessors()) {}

bool InflateQueue::SeveralProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
  return CPU_COUNT(&set) > 1;
}

InflateQueue::~InflateQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::string InflateQueue::TakeKept(std::vector<std::string>* kept) {
  if (kept->empty()) return std::string();
  std::string buffer = std::move(kept->back());
  kept->pop_back();
  return buffer;
}

void InflateQueue::Keep(std::vector<std::string>* kept, std::string&& buffer) {
  if (buffer.capacity() > kMaxKeptBuffer || kept->size() >= kKept || buffer.capacity() == 0)
    return;
  kept->push_back(std::move(buffer));
}

void InflateQueue::Submit(const PacketHeader& header, std::string_view payload) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Job job;
    job.header = header;
    job.payload = TakeKept(&keptPayloads_);
    job.payload.assign(payload.data(), payload.size());
    jobs_.push_back(std::move(job));
  }
  if (!useWorker_) return;
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  cv_.notify_all();
}

bool InflateQueue::TakeFront(bool wait, int* code, std::string* out) {
  std::unique_lock<std::mutex> lock(mu_);
  if (jobs_.empty()) return false;
  Job& job = jobs_.front();
  if (!useWorker_) {
    // *out is inflated into: a result of the size of the last one needs
    // neither memory nor clearing.
    *code = InflatePayload(job.header, job.payload, out);
    Keep(&keptPayloads_, std::move(job.payload));
    jobs_.pop_front();
    return true;
  }
  if (!job.done) {
    if (!wait) return false;
    const auto start = std::chrono::steady_clock::now();
    cv_.wait(lock, [this] { return jobs_.front().done; });
    ++waits_.count;
    waits_.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  *code = job.code;
  out->swap(job.out);
  Keep(&keptResults_, std::move(job.out));
  jobs_.pop_front();
  --next_;
  lock.unlock();
  cv_.notify_all();  // the worker may go on
  return true;
}

void InflateQueue::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.clear();
  next_ = 0;
  ++generation_;
  keptPayloads_.clear();
  keptPayloads_.shrink_to_fit();
  keptResults_.clear();
  keptResults_.shrink_to_fit();
}

void InflateQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // At most kAhead results wait to be taken: the loading thread reads
    // each soon after it is inflated, while it is still in the caches.
    cv_.wait(lock, [this] { return stop_ || (next_ < jobs_.size() && next_ < kAhead); });
    if (stop_) return;
    // The job stays in place while it is inflated: the loading thread
    // only pops jobs that are done, and Clear is told apart by the
    // generation.
    Job* job = &jobs_[next_];
    const uint64_t generation = generation_;
    PacketHeader header = job->header;
    std::string payload = std::move(job->payload);
    std::string out = TakeKept(&keptResults_);
    lock.unlock();
    int code = InflatePayload(header, payload, &out);
    lock.lock();
    if (generation != generation_) continue;  // cleared meanwhile
    Keep(&keptPayloads_, std::move(payload));
    job = &jobs_[next_];
    job->code = code;
    job->out = std::move(out);
    job->done = true;
    ++next_;
    cv_.notify_all();
  }
}

}  // namespace tzds
