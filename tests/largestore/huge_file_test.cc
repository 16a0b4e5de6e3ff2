#include "largestore/huge_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "huge_test_support.h"
#include "largestore/huge_file_format.h"

namespace tzds {
namespace {

// A sequential load started behind in more ranges than stay in flight,
// in two files through one object: every byte reads back after Sync.
TEST(HugeFileTest, WritesStartedBehindAllReachTheFile) {
  TempBase base;
  const int dir = ::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  HugeFile f;
  for (size_t range : {size_t{64} << 10, size_t{5} << 20}) {  // many ranges; a few big ones
    ASSERT_TRUE(f.CreateTemporary(dir)) << f.why();
    const int ranges = 40;
    std::vector<uint8_t> bytes(range);
    for (int r = 0; r < ranges; ++r) {
      for (size_t i = 0; i < range; ++i) bytes[i] = static_cast<uint8_t>(r * 31 + i);
      ASSERT_TRUE(f.Write(r * range, bytes.data(), range)) << f.why();
      f.WriteBehind(r * range, range);
    }
    ASSERT_TRUE(f.Sync()) << f.why();
    uint64_t size = 0;
    ASSERT_TRUE(f.DataSize(&size));
    EXPECT_EQ(size, ranges * range);
    for (int r = 0; r < ranges; ++r) {
      ASSERT_TRUE(f.Read(r * range, bytes.data(), range)) << f.why();
      for (size_t i = 0; i < range; ++i)
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(r * 31 + i)) << r << " " << i;
    }
    f.Unlink();
    f.Close();
  }
  ::close(dir);
}

}  // namespace
}  // namespace tzds
