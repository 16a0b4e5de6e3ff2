#include "largestore/huge_direct_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "largestore/huge_file_format.h"

namespace tzds {

namespace {

constexpr uint64_t kAlign = HugeFile::kDirectAlign;

uint64_t AlignUp(uint64_t at) { return (at + kAlign - 1) / kAlign * kAlign; }

// Writes whole blocks past the page cache, or through it where the file
// system refuses; `direct` is cleared at the first refusal.
bool WriteBlocks(HugeFile* file, bool* direct, uint64_t at, const uint8_t* data, size_t n,
                 std::string* why) {
  if (n == 0) return true;
  if (*direct) {
    switch (file->WriteDirect(at - kHugeHeaderSize, data, n, why)) {
      case HugeFile::DirectWrite::kWritten: return true;
      case HugeFile::DirectWrite::kFailed: return false;
      case HugeFile::DirectWrite::kRefused: *direct = false; break;
    }
  }
  return file->WriteConcurrent(at - kHugeHeaderSize, data, n, why);
}

}  // namespace

HugeDirectStream::HugeDirectStream(HugeFile* file) : file_(file) {}

std::unique_ptr<HugeDirectStream> HugeDirectStream::Start(HugeFile* file) {
  if (!file || !file->OpenDirect()) return nullptr;
  try {
    std::unique_ptr<HugeDirectStream> s(new HugeDirectStream(file));
    // Left untouched: a chunk's pages become resident as it fills.
    s->memory_.reset(new uint8_t[kChunks * kChunkBytes + kAlign]);
    uint8_t* base = s->memory_.get();
    base += (kAlign - reinterpret_cast<uintptr_t>(base) % kAlign) % kAlign;
    for (size_t i = 0; i < kChunks; ++i) s->chunks_[i].bytes = base + i * kChunkBytes;
    s->thread_ = std::thread([p = s.get()] { p->Run(); });
    return s;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

HugeDirectStream::~HugeDirectStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  handed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HugeDirectStream::Failed() {
  if (!why_.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) return false;
  why_ = writerWhy_.empty() ? "the large-table file cannot be written" : writerWhy_;
  return true;
}

bool HugeDirectStream::WriteBuffered(uint64_t at, const uint8_t* data, size_t n) {
  std::string why;
  if (file_->WriteConcurrent(at - kHugeHeaderSize, data, n, &why)) return true;
  why_ = why;
  return false;
}

bool HugeDirectStream::Append(uint64_t offset, const uint8_t* data, size_t n) {
  if (Failed()) return false;
  uint64_t at = offset + kHugeHeaderSize;
  if (inRun_ && at != end_ && !Flush()) return false;
  if (!inRun_) {
    // A new run: its bytes up to the next aligned offset go through the
    // page cache (their block may hold bytes written before).
    const size_t head = static_cast<size_t>(std::min<uint64_t>(n, AlignUp(at) - at));
    if (head > 0 && !WriteBuffered(at, data, head)) return false;
    at += head;
    data += head;
    n -= head;
    end_ = at;
    if (at % kAlign != 0) return true;  // all of it went, the block is not whole
    Chunk& c = chunks_[current_];
    c.at = at;
    c.filled = 0;
    inRun_ = true;
  }
  while (n > 0) {
    Chunk& c = chunks_[current_];
    const size_t take = std::min(n, kChunkBytes - c.filled);
    std::memcpy(c.bytes + c.filled, data, take);
    c.filled += take;
    data += take;
    n -= take;
    end_ += take;
    if (c.filled < kChunkBytes) break;
    // Full: handed to the writer once the other chunk is back.
    Chunk& next = chunks_[(current_ + 1) % kChunks];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      written_.wait(lock, [&] { return !next.out || failed_; });
      if (!failed_) {
        c.out = true;
        pending_ = &c;
      }
    }
    if (Failed()) return false;
    handed_.notify_one();
    current_ = (current_ + 1) % kChunks;
    next.at = c.at + kChunkBytes;
    next.filled = 0;
  }
  return true;
}

bool HugeDirectStream::WaitIdle() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return (pending_ == nullptr && !busy_) || failed_; });
  }
  return !Failed();
}

bool HugeDirectStream::Flush() {
  if (!WaitIdle()) return false;
  if (!inRun_) return true;
  inRun_ = false;
  Chunk& c = chunks_[current_];
  const size_t whole = c.filled / kAlign * kAlign;
  bool direct = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    direct = !refused_;
  }
  std::string why;
  bool ok = WriteBlocks(file_, &direct, c.at, c.bytes, whole, &why);
  if (ok && c.filled > whole) ok = file_->WriteConcurrent(c.at + whole - kHugeHeaderSize,
                                                          c.bytes + whole, c.filled - whole, &why);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = refused_ || !direct;
  }
  c.filled = 0;
  if (!ok) why_ = why;
  return ok;
}

void HugeDirectStream::Run() {
  for (;;) {
    Chunk* c;
    bool direct;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      handed_.wait(lock, [this] { return stop_ || pending_ != nullptr; });
      if (stop_) return;
      c = pending_;
      pending_ = nullptr;
      busy_ = true;
      direct = !refused_;
    }
    std::string why;
    const bool ok = WriteBlocks(file_, &direct, c->at, c->bytes, c->filled, &why);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      c->out = false;
      busy_ = false;
      refused_ = refused_ || !direct;
      if (!ok && !failed_) {
        failed_ = true;
        writerWhy_ = why;
      }
    }
    written_.notify_all();
  }
}

}  // namespace tzds
