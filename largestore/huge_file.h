#ifndef TZDS_LARGESTORE_HUGE_FILE_H_
#define TZDS_LARGESTORE_HUGE_FILE_H_

// HugeFile is one large-table file (format in huge_file_format.h) opened
// for reading and writing, addressed by data offsets (file offset minus the
// 13-byte header).  Every read and write is checked in full: a write that
// does not complete (disk full, I/O error) or a read that returns fewer
// bytes than asked answers false and leaves the reason in why().
//
// Crash safety: a new file is created under a temporary name in its folder
// (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600) and gets its header at once;
// only Publish gives it its reusable name, so a killed load never leaves a
// file that looks reusable.  A file is deleted or replaced only when it is
// empty or begins with the header, and only when the name still refers to
// the file this object opened.
//
// The object owns its descriptors.  Not thread-safe, except
// WriteConcurrent.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tzds {

class HugeFile {
 public:
  HugeFile() = default;
  ~HugeFile();
  HugeFile(const HugeFile&) = delete;
  HugeFile& operator=(const HugeFile&) = delete;

  // Creates a file under a new temporary name in the folder `dir` (a
  // directory descriptor, duplicated) and writes the header.
  bool CreateTemporary(int dir);
  // Opens the existing file `name` in `dir`: a regular file, not a link,
  // that begins with the header.
  bool OpenExisting(int dir, const std::string& name);
  // Takes an open descriptor (no folder, no name: never renamed or
  // deleted); used for files made elsewhere, e.g. in memory.
  void Adopt(int fd);
  void Close();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  bool published() const { return published_; }
  const std::string& why() const { return why_; }

  // Bytes after the header; false when the size cannot be taken or the
  // file is shorter than its header.
  bool DataSize(uint64_t* size);
  bool Write(uint64_t offset, const void* data, size_t n);
  // The same write from any thread while the file stays open and its
  // descriptor unchanged: it reads nothing of the object but the
  // descriptor and the write hook, changes nothing of it, and leaves the
  // reason of a failure in *why.
  bool WriteConcurrent(uint64_t offset, const void* data, size_t n, std::string* why) const;
  bool Read(uint64_t offset, void* data, size_t n);
  // True when the file begins with the 13-byte header.
  bool HasHeader();
  // Cuts the file to `dataSize` bytes after the header.
  bool Truncate(uint64_t dataSize);
  // Writes the file's data to the disk.
  bool Sync();
  // Opens a second descriptor of the file for direct writes (past the
  // page cache); false when the file system refuses them.
  bool OpenDirect();
  enum class DirectWrite { kWritten, kRefused, kFailed };
  // Writes n bytes at data offset `offset` past the page cache: the file
  // offset (offset plus the header), n and `data` must be multiples of
  // kDirectAlign.  kRefused when direct writes cannot be made (no direct
  // descriptor, or the file system refuses this one; the bytes may be
  // written again through the page cache), kFailed with the reason in
  // *why.  From any thread, as WriteConcurrent.
  DirectWrite WriteDirect(uint64_t offset, const void* data, size_t n, std::string* why) const;
  static constexpr uint64_t kDirectAlign = 4096;

  // Starts writing `n` bytes at `offset` to the disk and lets the page
  // cache drop the ranges written before once more than 16 MiB are in
  // flight, so a sequential load streams to the disk instead of filling
  // memory, and the caller waits for the disk only when it falls behind.
  // Errors show at Sync.
  void WriteBehind(uint64_t offset, uint64_t n);
  // The same for writers on several threads, with no state: starts
  // writing `n` bytes at `offset` to the disk, then waits for the `n`
  // bytes that end 16 MiB before `offset` and lets the page cache drop
  // them.  Ranges of one size written in order keep about 16 MiB in
  // flight; any other pattern only keeps more of the file cached.
  void WriteBehindConcurrent(uint64_t offset, uint64_t n) const;

  // Gives the file the name `name` in its folder, replacing a file of that
  // name only when that one is empty or begins with the header.
  bool Publish(const std::string& name);
  // Deletes the file's name (the data stays readable while open).
  void Unlink();

  // True when `name` in `dir` is a regular file that begins with the header
  // or is empty (and so may be replaced or deleted).
  static bool IsOurs(int dir, const std::string& name);
  // Deletes `name` in `dir` when IsOurs.
  static void RemoveIfOurs(int dir, const std::string& name);

  // Tests replace the system reads and writes here.
  using IoHook = std::function<ssize_t(int fd, void* data, size_t n, off_t offset)>;
  void SetReadHookForTesting(IoHook hook) { readHook_ = std::move(hook); }
  // The write hook gets the bytes as const data; it may be called from
  // several threads at once (WriteConcurrent).
  void SetWriteHookForTesting(IoHook hook) { writeHook_ = std::move(hook); }

 private:
  bool Fail(const std::string& what);
  bool ReadAt(uint64_t fileOffset, void* data, size_t n);
  bool WriteAt(uint64_t fileOffset, const void* data, size_t n);
  bool PWriteAll(uint64_t fileOffset, const void* data, size_t n, std::string* why) const;
  bool NameIsThisFile() const;

  int fd_ = -1;
  int directFd_ = -1;  // the same file, opened for direct writes
  int dir_ = -1;
  std::string name_;
  bool published_ = false;
  // The ranges WriteBehind started and has not waited for, oldest first:
  // up to 16 MiB (and at least the last range) stay in flight.
  struct Range {
    uint64_t at = 0;  // file offset
    uint64_t n = 0;
  };
  static constexpr int kBehindRanges = 16;
  static constexpr uint64_t kBehindBytes = uint64_t{16} << 20;
  Range behind_[kBehindRanges];
  int behindFirst_ = 0;
  int behindCount_ = 0;
  uint64_t behindBytes_ = 0;
  std::string why_;
  IoHook readHook_;
  IoHook writeHook_;
};

}  // namespace tzds

#endif  // TZDS_LARGESTORE_HUGE_FILE_H_
