#include "largestore/huge_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "largestore/huge_file_format.h"

namespace tzds {

namespace {

std::string TemporaryName() {
  unsigned char r[8] = {};
  if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    static unsigned counter = 0;
    std::snprintf(reinterpret_cast<char*>(r), sizeof r, "%07u", ++counter);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = ".tzd-";
  for (unsigned char c : r) {
    name.push_back(kHex[c >> 4]);
    name.push_back(kHex[c & 15]);
  }
  return name + ".tmp";
}

bool BeginsWithHeader(int fd, bool* empty) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *empty = st.st_size == 0;
  if (*empty) return true;
  char head[kHugeHeaderSize];
  ssize_t got = ::pread(fd, head, sizeof head, 0);
  return got == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kHugeHeader, kHugeHeaderSize) == 0;
}

}  // namespace

HugeFile::~HugeFile() { Close(); }

void HugeFile::Close() {
  if (directFd_ >= 0) ::close(directFd_);
  directFd_ = -1;
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
  fd_ = dir_ = -1;
  name_.clear();
  published_ = false;
  behindFirst_ = behindCount_ = 0;
  behindBytes_ = 0;
}

bool HugeFile::Fail(const std::string& what) {
  why_ = what + (errno ? std::string(": ") + std::strerror(errno) : std::string());
  return false;
}

bool HugeFile::CreateTemporary(int dir) {
  Close();
  errno = 0;
  dir_ = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dir_ < 0) return Fail("the large-table folder cannot be used");
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    name_ = TemporaryName();
    fd_ = ::openat(dir_, name_.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    Fail("the large-table file cannot be created");
    Close();
    return false;
  }
  errno = 0;
  if (!WriteAt(0, kHugeHeader, kHugeHeaderSize)) {
    Unlink();
    Close();
    return false;
  }
  return true;
}

bool HugeFile::OpenExisting(int dir, const std::string& name) {
  Close();
  errno = 0;
  int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail("the large-table file cannot be opened");
  bool empty = false;
  if (!BeginsWithHeader(fd, &empty) || empty) {
    ::close(fd);
    errno = 0;
    return Fail("the file is not a large-table file");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  dir_ = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dir_ < 0) {
    ::close(fd);
    return Fail("the large-table folder cannot be used");
  }
  fd_ = fd;
  name_ = name;
  published_ = true;
  return true;
}

void HugeFile::Adopt(int fd) {
  Close();
  fd_ = fd;
}

bool HugeFile::DataSize(uint64_t* size) {
  struct stat st;
  errno = 0;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return Fail("the large-table file size cannot be read");
  if (st.st_size < static_cast<off_t>(kHugeHeaderSize)) {
    errno = 0;
    return Fail("the large-table file is shorter than its header");
  }
  *size = static_cast<uint64_t>(st.st_size) - kHugeHeaderSize;
  return true;
}

bool HugeFile::Write(uint64_t offset, const void* data, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX) - kHugeHeaderSize) {
    errno = EFBIG;
    return Fail("a large-table write lies past the largest file offset");
  }
  return WriteAt(offset + kHugeHeaderSize, data, n);
}

// Writes all n bytes at file offset `at`; false with the reason in *why.
bool HugeFile::PWriteAll(uint64_t at, const void* data, size_t n, std::string* why) const {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  auto fail = [why](const char* what) {
    *why = std::string(what) + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  };
  if (n == 0) return true;
  if (fd_ < 0) {
    errno = 0;
    return fail("the large-table file is not open");
  }
  if (at > static_cast<uint64_t>(INT64_MAX) - n) {
    errno = EFBIG;
    return fail("a large-table write lies past the largest file offset");
  }
  while (n > 0) {
    errno = 0;
    ssize_t w = writeHook_ ? writeHook_(fd_, const_cast<uint8_t*>(p), n, static_cast<off_t>(at))
                           : ::pwrite(fd_, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return fail("the large-table file cannot be written");
    }
    p += w;
    at += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool HugeFile::WriteAt(uint64_t at, const void* data, size_t n) {
  return PWriteAll(at, data, n, &why_);
}

bool HugeFile::WriteConcurrent(uint64_t offset, const void* data, size_t n,
                               std::string* why) const {
  if (offset > static_cast<uint64_t>(INT64_MAX) - kHugeHeaderSize) {
    *why = "a large-table write lies past the largest file offset";
    return false;
  }
  return PWriteAll(offset + kHugeHeaderSize, data, n, why);
}

bool HugeFile::OpenDirect() {
  if (fd_ < 0) return false;
  if (directFd_ >= 0) return true;
  // The descriptor's own file, whatever its name is by now (a link of
  // /proc, so no O_NOFOLLOW; the inode is compared instead).
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const int fd = ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat mine, other;
  if (::fstat(fd_, &mine) != 0 || ::fstat(fd, &other) != 0 || mine.st_dev != other.st_dev ||
      mine.st_ino != other.st_ino) {
    ::close(fd);
    return false;
  }
  directFd_ = fd;
  return true;
}

HugeFile::DirectWrite HugeFile::WriteDirect(uint64_t offset, const void* data, size_t n,
                                            std::string* why) const {
  if (directFd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX) - kHugeHeaderSize - n)
    return DirectWrite::kRefused;
  uint64_t at = offset + kHugeHeaderSize;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (at % kDirectAlign || n % kDirectAlign ||
      reinterpret_cast<uintptr_t>(p) % kDirectAlign)
    return DirectWrite::kRefused;
  while (n > 0) {
    errno = 0;
    ssize_t w = writeHook_ ? writeHook_(directFd_, const_cast<uint8_t*>(p), n, static_cast<off_t>(at))
                           : ::pwrite(directFd_, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EINVAL || errno == EOPNOTSUPP)) return DirectWrite::kRefused;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      *why = std::string("the large-table file cannot be written: ") + std::strerror(errno);
      return DirectWrite::kFailed;
    }
    p += w;
    at += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
    // A short write leaves the rest unaligned: the page cache takes it.
    if (n % kDirectAlign || at % kDirectAlign) return n ? DirectWrite::kRefused : DirectWrite::kWritten;
  }
  return DirectWrite::kWritten;
}

bool HugeFile::HasHeader() {
  char head[kHugeHeaderSize];
  return ReadAt(0, head, sizeof head) &&
         std::memcmp(head, kHugeHeader, kHugeHeaderSize) == 0;
}

bool HugeFile::Read(uint64_t offset, void* data, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX) - kHugeHeaderSize) {
    errno = 0;
    return Fail("a large-table read lies outside the file");
  }
  return ReadAt(offset + kHugeHeaderSize, data, n);
}

bool HugeFile::ReadAt(uint64_t at, void* data, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(data);
  if (fd_ < 0 || at > static_cast<uint64_t>(INT64_MAX) - n) {
    errno = 0;
    return Fail("a large-table read lies outside the file");
  }
  while (n > 0) {
    errno = 0;
    ssize_t r = readHook_ ? readHook_(fd_, p, n, static_cast<off_t>(at))
                          : ::pread(fd_, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return Fail(r == 0 ? "the large-table file ends before the data"
                         : "the large-table file cannot be read");
    }
    p += r;
    at += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool HugeFile::Truncate(uint64_t dataSize) {
  errno = 0;
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(dataSize + kHugeHeaderSize)) != 0)
    return Fail("the large-table file cannot be cut to its size");
  return true;
}

bool HugeFile::Sync() {
  errno = 0;
  if (fd_ < 0 || ::fdatasync(fd_) != 0) return Fail("the large-table file cannot be synced");
  return true;
}

void HugeFile::WriteBehind(uint64_t offset, uint64_t n) {
  if (fd_ < 0 || n == 0) return;
  const off64_t at = static_cast<off64_t>(offset + kHugeHeaderSize);
  ::sync_file_range(fd_, at, static_cast<off64_t>(n), SYNC_FILE_RANGE_WRITE);
  behind_[(behindFirst_ + behindCount_) % kBehindRanges] = Range{static_cast<uint64_t>(at), n};
  ++behindCount_;
  behindBytes_ += n;
  // The ranges started last stay in flight while the caller fills the next
  // ones; the oldest are waited for and dropped from the page cache.
  while (behindCount_ > 1 &&
         (behindBytes_ > kBehindBytes || behindCount_ == kBehindRanges)) {
    const Range old = behind_[behindFirst_];
    ::sync_file_range(fd_, static_cast<off64_t>(old.at), static_cast<off64_t>(old.n),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd_, static_cast<off_t>(old.at), static_cast<off_t>(old.n),
                    POSIX_FADV_DONTNEED);
    behindFirst_ = (behindFirst_ + 1) % kBehindRanges;
    --behindCount_;
    behindBytes_ -= old.n;
  }
}

void HugeFile::WriteBehindConcurrent(uint64_t offset, uint64_t n) const {
  if (fd_ < 0 || n == 0) return;
  const uint64_t at = offset + kHugeHeaderSize;
  ::sync_file_range(fd_, static_cast<off64_t>(at), static_cast<off64_t>(n),
                    SYNC_FILE_RANGE_WRITE);
  if (at < kBehindBytes + n) return;
  const uint64_t old = at - kBehindBytes - n;
  ::sync_file_range(fd_, static_cast<off64_t>(old), static_cast<off64_t>(n),
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                        SYNC_FILE_RANGE_WAIT_AFTER);
  ::posix_fadvise(fd_, static_cast<off_t>(old), static_cast<off_t>(n), POSIX_FADV_DONTNEED);
}

bool HugeFile::NameIsThisFile() const {
  struct stat mine, named;
  if (fd_ < 0 || dir_ < 0 || name_.empty()) return false;
  if (::fstat(fd_, &mine) != 0) return false;
  if (::fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool HugeFile::Publish(const std::string& name) {
  errno = 0;
  if (dir_ < 0 || name_.empty() || name.empty()) return Fail("the large-table file has no folder");
  if (name == name_) {
    published_ = true;
    return true;
  }
  if (!NameIsThisFile()) return Fail("the large-table file was replaced");
  struct stat st;
  if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!IsOurs(dir_, name)) {
      errno = 0;
      return Fail("a file named " + name + " that is not a large-table file is in the way");
    }
  } else if (errno != ENOENT) {
    return Fail("the large-table file name cannot be checked");
  }
  if (::renameat(dir_, name_.c_str(), dir_, name.c_str()) != 0)
    return Fail("the large-table file cannot be renamed");
  name_ = name;
  published_ = true;
  return true;
}

void HugeFile::Unlink() {
  if (NameIsThisFile()) ::unlinkat(dir_, name_.c_str(), 0);
  name_.clear();
  published_ = false;
}

bool HugeFile::IsOurs(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool empty = false;
  bool ours = BeginsWithHeader(fd, &empty);
  ::close(fd);
  return ours;
}

void HugeFile::RemoveIfOurs(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  bool empty = false;
  struct stat mine, named;
  if (BeginsWithHeader(fd, &empty) && ::fstat(fd, &mine) == 0 &&
      ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
    ::unlinkat(dir, name.c_str(), 0);
  ::close(fd);
}

}  // namespace tzds
