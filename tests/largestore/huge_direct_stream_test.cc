#include "largestore/huge_direct_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "huge_test_support.h"
#include "largestore/huge_file.h"

namespace tzds {
namespace {

constexpr size_t kChunk = HugeDirectStream::kChunkBytes;

// One step: append `n` bytes at data offset `at` (the bytes are a pattern
// of the step and the offset), then flush when asked.
struct Step {
  uint64_t at;
  size_t n;
  bool flush;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

uint8_t Pattern(size_t step, uint64_t at) { return static_cast<uint8_t>(step * 53 + at * 7 + 1); }

class HugeDirectStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::open(base_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_, 0);
  }
  void TearDown() override { ::close(dir_); }
  TempBase base_;
  int dir_ = -1;
};

// Whatever runs, edges and flushes the appends make, the file holds every
// byte appended last at its place, and zeros in the gaps.
TEST_F(HugeDirectStreamTest, EveryByteReachesItsPlace) {
  const std::vector<Case> cases = {
      {"one run over several chunks", {{0, 2 * kChunk + 12345, false}}},
      {"tiny appends", {{0, 1, false}, {1, 2, false}, {3, 4090, false}, {4093, 9000, false}}},
      {"appends shorter than the first edge", {{100, 10, false}, {110, 10, true}, {120, 5000, false}}},
      {"a flush in every step", {{0, 5000, true}, {5000, 4096, true}, {9096, kChunk, true}}},
      {"a gap, then a run", {{0, 7000, false}, {20000, kChunk + 3, false}}},
      {"rows rewritten after a flush",
       {{0, kChunk + 9000, true}, {4000, 20000, true}, {kChunk + 9000, 100, false}}},
      {"an exact chunk from an aligned offset", {{4096 - 13, kChunk, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HugeFile f;
    ASSERT_TRUE(f.CreateTemporary(dir_)) << f.why();
    std::unique_ptr<HugeDirectStream> s = HugeDirectStream::Start(&f);
    if (!s) GTEST_SKIP() << "this file system takes no direct writes";
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      std::vector<uint8_t> bytes(st.n);
      for (size_t k = 0; k < st.n; ++k) bytes[k] = Pattern(i, st.at + k);
      if (expected.size() < st.at + st.n) expected.resize(st.at + st.n, 0);
      std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<ptrdiff_t>(st.at));
      ASSERT_TRUE(s->Append(st.at, bytes.data(), bytes.size())) << s->why();
      if (st.flush) {
        ASSERT_TRUE(s->Flush()) << s->why();
      }
    }
    ASSERT_TRUE(s->Flush()) << s->why();
    EXPECT_FALSE(s->holding());
    std::vector<uint8_t> got(expected.size());
    ASSERT_TRUE(f.Read(0, got.data(), got.size())) << f.why();
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "byte " << k;
    uint64_t size = 0;
    ASSERT_TRUE(f.DataSize(&size));
    EXPECT_EQ(size, expected.size());
    f.Unlink();
  }
}

// A file system that refuses direct writes gets the bytes through the page
// cache; a failed write fails the stream and every later call.
TEST_F(HugeDirectStreamTest, RefusedDirectWritesFallBackAndFailedOnesStick) {
  for (int refusal : {EINVAL, ENOSPC}) {
    SCOPED_TRACE(refusal);
    HugeFile f;
    ASSERT_TRUE(f.CreateTemporary(dir_)) << f.why();
    std::unique_ptr<HugeDirectStream> s = HugeDirectStream::Start(&f);
    if (!s) GTEST_SKIP() << "this file system takes no direct writes";
    f.SetWriteHookForTesting([refusal](int fd, void* data, size_t n, off_t at) -> ssize_t {
      if (::fcntl(fd, F_GETFL) & O_DIRECT) {
        errno = refusal;
        return -1;
      }
      return ::pwrite(fd, data, n, at);
    });
    std::vector<uint8_t> bytes(3 * kChunk + 777);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = Pattern(0, k);
    const bool appended = s->Append(0, bytes.data(), bytes.size());
    const bool flushed = appended && s->Flush();
    if (refusal == EINVAL) {
      ASSERT_TRUE(flushed) << s->why();
      std::vector<uint8_t> got(bytes.size());
      ASSERT_TRUE(f.Read(0, got.data(), got.size())) << f.why();
      EXPECT_TRUE(got == bytes);
    } else {
      EXPECT_FALSE(flushed);
      EXPECT_NE(s->why().find("No space"), std::string::npos) << s->why();
      EXPECT_FALSE(s->Append(bytes.size(), bytes.data(), 10));
      EXPECT_FALSE(s->Flush());
    }
    f.Unlink();
  }
}

}  // namespace
}  // namespace tzds
