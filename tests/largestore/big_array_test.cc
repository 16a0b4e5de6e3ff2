#include "largestore/big_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace tzds {
namespace {

struct Entry {
  int32_t a;
  int16_t b;
  int16_t c;
};

bool Holds(const BigArray<Entry>& v, size_t n, int32_t shift = 0) {
  if (v.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (v[i].a != static_cast<int32_t>(i) + shift || v[i].b != static_cast<int16_t>(i) ||
        v[i].c != 7)
      return false;
  return true;
}

TEST(BigArrayTest, GrowingFromTheHeapToAMappingAndOnKeepsEveryValue) {
  // 8-byte entries: the 1 MiB mark lies at 131,072 of them; growth by a
  // quarter at a time, as the row index grows, moves the mapping often.
  BigArray<Entry> v;
  const size_t n = 700000;
  bool crossed = false;
  for (size_t i = 0; i < n; ++i) {
    if (v.size() == v.capacity()) v.reserve(v.capacity() + v.capacity() / 4 + 1000);
    v.push_back(Entry{static_cast<int32_t>(i), static_cast<int16_t>(i), 7});
    if (v.mapped() && !crossed) {
      crossed = true;
      ASSERT_TRUE(Holds(v, i + 1));  // the heap block's values came along
    }
  }
  EXPECT_TRUE(crossed);
  EXPECT_TRUE(Holds(v, n));
  // Moves and swaps hand the block over whole.
  BigArray<Entry> w(std::move(v));
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(Holds(w, n));
  BigArray<Entry> small;
  small.push_back(Entry{0, 0, 7});
  small.swap(w);
  EXPECT_TRUE(Holds(small, n));
  EXPECT_TRUE(Holds(w, 1));
  w = std::move(small);
  EXPECT_TRUE(Holds(w, n));
}

TEST(BigArrayTest, ResizeGivesZerosEvenWhereValuesWereBefore) {
  for (size_t n : {size_t{100}, size_t{1} << 20}) {  // on the heap, mapped
    BigArray<uint8_t> v;
    v.resize(n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], 0) << i;
    for (size_t i = 0; i < n; ++i) v[i] = 0xAB;
    v.resize(n / 2);
    v.resize(3 * n);
    for (size_t i = 0; i < n / 2; ++i) ASSERT_EQ(v[i], 0xAB) << i;
    for (size_t i = n / 2; i < 3 * n; ++i) ASSERT_EQ(v[i], 0) << i;
  }
}

TEST(BigArrayTest, InsertAndPopBack) {
  BigArray<Entry> v;
  for (int i = 0; i < 5; ++i) v.push_back(Entry{i, static_cast<int16_t>(i), 7});
  const struct {
    size_t at;
    int32_t value;
  } inserts[] = {{0, 100}, {6, 200}, {3, 300}};
  for (const auto& in : inserts) {
    Entry* placed = v.insert(v.begin() + in.at, Entry{in.value, 0, 0});
    EXPECT_EQ(placed, v.begin() + in.at);
  }
  // An element of the array itself, inserted where the array must grow.
  while (v.size() < v.capacity()) v.push_back(Entry{-1, 0, 0});
  v.insert(v.begin(), v[1]);
  const int32_t expect[] = {0, 100, 0, 1, 300, 2, 3, 4, 200};
  for (size_t i = 0; i < sizeof expect / sizeof expect[0]; ++i) EXPECT_EQ(v[i].a, expect[i]) << i;
  const size_t size = v.size();
  v.pop_back();
  EXPECT_EQ(v.size(), size - 1);
}

}  // namespace
}  // namespace tzds
