#ifndef TZDS_LARGESTORE_HUGE_DIRECT_STREAM_H_
#define TZDS_LARGESTORE_HUGE_DIRECT_STREAM_H_

// HugeDirectStream writes the rows of a load to the file past the page
// cache: the reading thread appends the bytes of consecutive rows, they
// are gathered into aligned chunks of kChunkBytes, and a writer thread
// writes each full chunk with one direct write (HugeFile::WriteDirect),
// while the next chunk fills.  Writing through the page cache costs this
// machine's kernel more processor time than filling the rows does; a
// direct write costs it almost none.
//
// Only whole aligned blocks of bytes appended since the last Flush go
// past the page cache.  The bytes before the first aligned offset of a
// run (a run starts at the first Append and after every Flush, or where
// an Append does not continue the last one) and the bytes after the last
// whole block at a Flush are written through the page cache at once, so
// a block that holds bytes of an earlier run (or of the caller's own
// writes, made after a Flush) is never written past the page cache; where
// an Append rewrites earlier bytes, the direct write replaces what the
// page cache held of those blocks, as the kernel keeps the two coherent.
// A file system that refuses direct writes gets the chunk through the
// page cache instead, and every chunk after it.
//
// Who owns what: the reading thread calls every member and owns the chunk
// being filled; the writer thread owns a chunk from its hand-over until
// it marks it written, both under mutex_.  The writer reads only its
// chunk and writes the file (WriteDirect / WriteConcurrent, which touch
// nothing of the file object but its descriptors and hook) and its error.
//
// The caller keeps the file open while the object lives; the destructor
// stops the writer (a chunk not yet handed over is dropped) and joins it.
// No member throws.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "largestore/huge_file.h"

namespace tzds {

class HugeDirectStream {
 public:
  static constexpr size_t kChunkBytes = size_t{4} << 20;
  static constexpr size_t kChunks = 2;

  // Null when the file takes no direct writes, or no memory or thread.
  static std::unique_ptr<HugeDirectStream> Start(HugeFile* file);
  ~HugeDirectStream();
  HugeDirectStream(const HugeDirectStream&) = delete;
  HugeDirectStream& operator=(const HugeDirectStream&) = delete;

  // Appends n bytes at data offset `offset`; false when a write failed
  // (then every later call fails too), with the reason in why().
  bool Append(uint64_t offset, const uint8_t* data, size_t n);
  // Everything appended is in the file when it answers true.
  bool Flush();
  const std::string& why() const { return why_; }
  // Bytes appended since the last Flush may not be in the file yet.
  bool holding() const { return inRun_; }

 private:
  struct Chunk {
    uint8_t* bytes = nullptr;  // kChunkBytes, aligned
    uint64_t at = 0;           // file offset (aligned)
    size_t filled = 0;
    bool out = false;          // with the writer; under mutex_
  };

  explicit HugeDirectStream(HugeFile* file);
  void Run();
  // Waits until the writer holds no chunk; false when it failed.
  bool WaitIdle();
  bool Failed();
  // Writes a run's edge through the page cache (file offset `at`).
  bool WriteBuffered(uint64_t at, const uint8_t* data, size_t n);

  HugeFile* file_;
  std::unique_ptr<uint8_t[]> memory_;
  Chunk chunks_[kChunks];
  size_t current_ = 0;       // the chunk being filled
  bool inRun_ = false;       // the current chunk continues the last Append
  uint64_t end_ = 0;         // file offset after the last byte appended
  std::string why_;          // the reading thread's copy of a failure
  // Under mutex_.
  std::mutex mutex_;
  std::condition_variable handed_;
  std::condition_variable written_;
  Chunk* pending_ = nullptr;  // handed to the writer, not yet taken
  bool busy_ = false;         // the writer holds a chunk
  bool stop_ = false;
  bool failed_ = false;
  bool refused_ = false;      // the file system refused a direct write
  std::string writerWhy_;
  std::thread thread_;
};

}  // namespace tzds

#endif  // TZDS_LARGESTORE_HUGE_DIRECT_STREAM_H_
