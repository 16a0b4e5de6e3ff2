#ifndef TZDS_LARGESTORE_BIG_ARRAY_H_
#define TZDS_LARGESTORE_BIG_ARRAY_H_

// BigArray is a growable array of trivially copyable values for the parts
// of a large table that grow with its rows (the row index, the column
// caches).  A block of 1 MiB or more comes straight from the system (mmap)
// and grows with mremap, which moves the block's pages instead of copying
// them: growing costs no copy of the rows already held, touches no fresh
// page twice and never leaves an old block resident.  Smaller blocks live
// on the heap.  Elements added by resize are zero.
//
// Throws std::bad_alloc when memory runs out, like a vector; nothing
// changes then.  Not thread-safe.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tzds {

template <typename T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T>, "BigArray moves its values as bytes");

 public:
  static constexpr size_t kBigBytes = size_t{1} << 20;

  BigArray() = default;
  ~BigArray() { Release(); }
  BigArray(const BigArray&) = delete;
  BigArray& operator=(const BigArray&) = delete;
  BigArray(BigArray&& other) noexcept { swap(other); }
  BigArray& operator=(BigArray&& other) noexcept {
    if (this != &other) {
      Release();
      swap(other);
    }
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  bool mapped() const { return mapped_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void reserve(size_t n) {
    if (n > capacity_) Reallocate(n);
  }
  void resize(size_t n) {
    reserve(n);
    if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
  }
  void push_back(const T& v) {
    if (size_ == capacity_) Reallocate(Doubled());
    data_[size_++] = v;
  }
  void pop_back() { --size_; }
  // Inserts `v` before `at` (begin() to end()); answers its place.
  T* insert(T* at, const T& v) {
    const size_t i = static_cast<size_t>(at - data_);
    const T copy = v;  // `v` may live in this array
    if (size_ == capacity_) Reallocate(Doubled());
    std::memmove(static_cast<void*>(data_ + i + 1), data_ + i, (size_ - i) * sizeof(T));
    data_[i] = copy;
    ++size_;
    return data_ + i;
  }
  void swap(BigArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapBytes_, other.mapBytes_);
    std::swap(mapped_, other.mapped_);
  }

 private:
  static size_t PageBytes() {
    static const size_t page = [] {
      const long p = ::sysconf(_SC_PAGESIZE);
      return p > 0 ? static_cast<size_t>(p) : size_t{4096};
    }();
    return page;
  }
  size_t Doubled() const { return std::max<size_t>(16, capacity_ * 2); }

  // Grows the block to hold n > capacity() values (a mapped block stays
  // mapped: it only grows).
  void Reallocate(size_t n) {
    if (n > (SIZE_MAX / 2) / sizeof(T)) throw std::bad_alloc();
    size_t bytes = n * sizeof(T);
    if (bytes < kBigBytes && !mapped_) {
      void* p = std::realloc(data_, bytes);
      if (!p) throw std::bad_alloc();
      data_ = static_cast<T*>(p);
      capacity_ = n;
      return;
    }
    const size_t page = PageBytes();
    bytes = (bytes + page - 1) / page * page;
    void* p;
    if (mapped_) {
      p = ::mremap(data_, mapBytes_, bytes, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
      p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(p, data_, size_ * sizeof(T));
      std::free(data_);
    }
    data_ = static_cast<T*>(p);
    capacity_ = bytes / sizeof(T);
    mapBytes_ = bytes;
    mapped_ = true;
  }

  void Release() {
    if (mapped_) ::munmap(data_, mapBytes_);
    else std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = mapBytes_ = 0;
    mapped_ = false;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapBytes_ = 0;  // the mapping's length when mapped
  bool mapped_ = false;
};

}  // namespace tzds

#endif  // TZDS_LARGESTORE_BIG_ARRAY_H_
