// Benchmarks of the large-table store, each beside a floor measured in the
// same run (10,000,000 rows of 8 mixed columns, 228-byte row images):
//   LoadLines      code-page lines into the file, Finish included   vs  dd of
//   LoadImages     ready row images into the file, Finish included      the same
//                                                                       bytes with
//                                                                       fdatasync
//   MemoryLoad     the same lines into the in-memory store (rows/s to compare)
//   SequentialRead every value of every row                         vs  pread of
//                                                                       the rows in
//                                                                       200-row runs
//   RandomRead     100,000 random rows, one int and one text value  vs  pread of
//                                                                       the same row
//                                                                       images
//   Reopen         Reopen and the first row                         vs  pread of
//                                                                       trailer,
//                                                                       descriptors
//                                                                       and the
//                                                                       column block
// LoadLines also reports the resident memory the load added against the sum
// of the row index, the two caches and the cached column; Ratios, last,
// prints the load against the faster dd floor and against the in-memory
// load of the same run.  Where the process may run on several processors
// the load fills its rows on worker threads and writes them past the page
// cache (largestore/huge_fill_workers.h, huge_direct_stream.h).
//
// Files go to a temporary base folder on the disk of /tmp (TZDS_BENCH_DIR
// overrides it); the rows of one table take 2.3 GB there.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/table_store.h"
#include "largestore/huge_file_format.h"
#include "largestore/huge_store.h"
#include "bench/process_memory.h"
#include "bench/table_folder.h"
#include "platform/settings.h"

namespace tzds {
namespace {

constexpr int kRows = 10000000;
constexpr int kDistinctLines = 1000000;
constexpr int kRandomReads = 100000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Lcg {
  uint64_t s = 88172645463325252ull;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

const std::string& BaseFolder() { return bench::TableFolder("tzds-huge-bench"); }

void AddMixedColumns(Columns* cols) {
  cols->Add(Text(u"ID"), kTypeInt, kPropNormal, 10, 0);
  cols->Add(Text(u"BIG"), kTypeBigint, kPropNormal, 20, 0);
  cols->Add(Text(u"PRICE"), kTypeDecimal, kPropNormal, 12, 2);
  cols->Add(Text(u"DAY"), kTypeDate, kPropNormal, 8, 0);
  for (const char16_t* name : {u"S1", u"S2", u"S3", u"S4"})
    cols->Add(Text(name), kTypeString, kPropNormal, 20, 0);
}

const std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  if (!lines.empty()) return lines;
  const char* words[] = {"kim", "lee", "park", "choi", "김철수", "서울", "apple", "data"};
  Lcg rng;
  lines.reserve(kDistinctLines);
  char buf[256];
  for (int i = 0; i < kDistinctLines; ++i) {
    std::snprintf(buf, sizeof buf, "%d,%lld,%u.%02u,2024%02u%02u,%s,%s %u,%s,%s",
                  i, static_cast<long long>(rng.Next()) * 1000, rng.Next() % 100000,
                  rng.Next() % 100, rng.Next() % 12 + 1, rng.Next() % 28 + 1,
                  words[rng.Next() % 8], words[rng.Next() % 8], rng.Next() % 1000,
                  words[rng.Next() % 8], words[rng.Next() % 8]);
    lines.emplace_back(buf);
  }
  return lines;
}

long ResidentKiB() { return static_cast<long>(bench::StatusBytes("VmRSS") / 1024); }

std::unique_ptr<HugeStore> NewStore(Columns* cols, const char16_t* name) {
  BaseFolder();
  auto store = std::make_unique<HugeStore>(cols);
  store->SetOrigin("http://bench.example");
  store->SetReuse(true);
  store->SetFileName(name);
  store->CacheColumn(u"Add", u"ID");
  return store;
}

// The finished table that the read benchmarks reopen.
std::string g_tablePath;
uint64_t g_tableBytes = 0;
// The figures Ratios compares.
double g_ddMBps = 0;
double g_loadMBps = 0;
double g_loadRowsPerS = 0;
double g_memoryRowsPerS = 0;
double g_rssRatio = 0;

void BM_LoadFloorDd(benchmark::State& state) {
  for (auto _ : state) {
    Columns cols;
    AddMixedColumns(&cols);
    const uint64_t bytes = static_cast<uint64_t>(kRows) * cols.RowSize();
    const std::string path = BaseFolder() + "/dd.out";
    const std::string cmd = "dd if=/dev/zero of=" + path + " bs=1M count=" +
                            std::to_string(bytes >> 20) + " conv=fdatasync status=none";
    auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("dd failed");
      return;
    }
    state.SetIterationTime(Seconds(start));
    state.counters["MB_per_s"] = static_cast<double>(bytes >> 20) / Seconds(start);
    g_ddMBps = std::max(g_ddMBps, static_cast<double>(bytes >> 20) / Seconds(start));
    std::filesystem::remove(path);
  }
}
// The floor runs before and after the loads: the disk and the page cache
// of a shared machine vary, and the faster of the two is the floor.
BENCHMARK(BM_LoadFloorDd)->Name("BM_LoadFloorDdBefore")->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LoadLines(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  for (auto _ : state) {
    const long before = ResidentKiB();
    Columns cols;
    auto store = NewStore(&cols, u"lines");
    AddMixedColumns(&cols);
    store->RowSizeChanged(cols.RowSize());
    auto start = Clock::now();
    for (int i = 0; i < kRows; ++i)
      if (store->AppendCodePageRow(65001, lines[i % kDistinctLines], 0, 0) < 0) {
        state.SkipWithError(store->error().c_str());
        return;
      }
    if (!store->Finish()) {
      state.SkipWithError(store->error().c_str());
      return;
    }
    state.SetIterationTime(Seconds(start));
    const double added = (ResidentKiB() - before) / 1024.0;
    const double rowBytes = static_cast<double>(kRows) * cols.RowSize();
    const double expected =
        (static_cast<double>(kRows) * 16 + static_cast<double>(kRows) * 4 +
         (store->cacheRowsForTesting(true) + store->cacheRowsForTesting(false)) *
             static_cast<double>(cols.RowSize())) / (1 << 20);
    state.counters["rows_per_s"] = kRows / Seconds(start);
    state.counters["MB_per_s"] = rowBytes / (1 << 20) / Seconds(start);
    state.counters["rss_added_MB"] = added;
    state.counters["index_caches_MB"] = expected;
    state.counters["rss_ratio"] = added / expected;
    g_loadMBps = rowBytes / (1 << 20) / Seconds(start);
    g_loadRowsPerS = kRows / Seconds(start);
    g_rssRatio = added / expected;
    g_tablePath = store->FilePath();
    g_tableBytes = static_cast<uint64_t>(rowBytes);
  }
}
BENCHMARK(BM_LoadLines)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadImages(benchmark::State& state) {
  for (auto _ : state) {
    Columns cols;
    auto store = NewStore(&cols, u"images");
    AddMixedColumns(&cols);
    store->RowSizeChanged(cols.RowSize());
    std::vector<uint8_t> image(static_cast<size_t>(cols.RowSize()), 0);
    RowRecord* r = reinterpret_cast<RowRecord*>(image.data());
    cols.SetValueText(r, 4, u"kim");
    auto start = Clock::now();
    for (int i = 0; i < kRows; ++i) {
      cols.SetValueInt32(r, 0, i);
      if (store->AppendImage(r, 0, 0) < 0) {
        state.SkipWithError(store->error().c_str());
        return;
      }
    }
    if (!store->Finish()) {
      state.SkipWithError(store->error().c_str());
      return;
    }
    state.SetIterationTime(Seconds(start));
    state.counters["MB_per_s"] =
        static_cast<double>(kRows) * cols.RowSize() / (1 << 20) / Seconds(start);
    store->SetReuse(false);  // removed with the store
  }
}
BENCHMARK(BM_LoadImages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);


BENCHMARK(BM_LoadFloorDd)->Name("BM_LoadFloorDdAfter")->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MemoryLoad(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  for (auto _ : state) {
    auto store = std::make_unique<TableStore>();
    store->AddColumn(Text(u"ID"), kTypeInt, kPropNormal, 10, 0);
    store->AddColumn(Text(u"BIG"), kTypeBigint, kPropNormal, 20, 0);
    store->AddColumn(Text(u"PRICE"), kTypeDecimal, kPropNormal, 12, 2);
    store->AddColumn(Text(u"DAY"), kTypeDate, kPropNormal, 8, 0);
    for (const char16_t* name : {u"S1", u"S2", u"S3", u"S4"})
      store->AddColumn(Text(name), kTypeString, kPropNormal, 20, 0);
    auto start = Clock::now();
    for (int i = 0; i < kRows; ++i)
      store->AppendCodePageRow(65001, lines[i % kDistinctLines], 0, 0);
    state.SetIterationTime(Seconds(start));
    state.counters["rows_per_s"] = kRows / Seconds(start);
    g_memoryRowsPerS = kRows / Seconds(start);
  }
}
BENCHMARK(BM_MemoryLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reopens the table written by BM_LoadLines.
struct Reopened {
  Columns cols;
  std::unique_ptr<HugeStore> store;
  bool Open() {
    store = NewStore(&cols, u"lines");
    std::vector<ColumnInfo> defs;
    if (store->Reopen(&defs) != 0) return false;
    for (const ColumnInfo& c : defs) cols.Add(c.id, c.type, c.prop, c.size, c.dec);
    store->RowSizeChanged(cols.RowSize());
    return true;
  }
};

void BM_SequentialRead(benchmark::State& state) {
  Reopened t;
  if (!t.Open()) {
    state.SkipWithError("no table to reopen");
    return;
  }
  for (auto _ : state) {
    Variant v;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < 8; ++c) {
        t.store->Value(RowList::kVisible, r, c, &v);
        benchmark::DoNotOptimize(v.lVal);
      }
    state.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_SequentialRead)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SequentialReadFloorPread(benchmark::State& state) {
  int fd = ::open(g_tablePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no table");
    return;
  }
  Columns cols;
  AddMixedColumns(&cols);
  const size_t run = static_cast<size_t>(kHugeReadCacheRows) * cols.RowSize();
  std::vector<uint8_t> buf(run);
  for (auto _ : state) {
    uint64_t at = kHugeHeaderSize, end = kHugeHeaderSize + g_tableBytes;
    while (at < end) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(run, end - at));
      benchmark::DoNotOptimize(::pread(fd, buf.data(), n, static_cast<off_t>(at)));
      at += n;
    }
    state.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsRate);
  }
  ::close(fd);
}
BENCHMARK(BM_SequentialReadFloorPread)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RandomRead(benchmark::State& state) {
  Reopened t;
  if (!t.Open()) {
    state.SkipWithError("no table to reopen");
    return;
  }
  for (auto _ : state) {
    Lcg rng;
    Variant v;
    Text s;
    for (int i = 0; i < kRandomReads; ++i) {
      int r = static_cast<int>(rng.Next() % kRows);
      t.store->Value(RowList::kVisible, r, 1, &v);
      t.store->String(RowList::kVisible, r, 4, &s);
      benchmark::DoNotOptimize(s.size());
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(kRandomReads, benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_RandomRead)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RandomReadFloorPread(benchmark::State& state) {
  int fd = ::open(g_tablePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no table");
    return;
  }
  Columns cols;
  AddMixedColumns(&cols);
  std::vector<uint8_t> buf(static_cast<size_t>(cols.RowSize()));
  for (auto _ : state) {
    Lcg rng;
    for (int i = 0; i < kRandomReads; ++i) {
      uint64_t r = rng.Next() % kRows;
      benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(),
                                       static_cast<off_t>(kHugeHeaderSize + r * buf.size())));
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(kRandomReads, benchmark::Counter::kIsRate);
  }
  ::close(fd);
}
BENCHMARK(BM_RandomReadFloorPread)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Reopen(benchmark::State& state) {
  for (auto _ : state) {
    Reopened t;
    if (!t.Open()) {
      state.SkipWithError("no table to reopen");
      return;
    }
    Variant v;
    t.store->Value(RowList::kVisible, 0, 0, &v);
    benchmark::DoNotOptimize(v.lVal);
  }
}
BENCHMARK(BM_Reopen)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReopenFloorPread(benchmark::State& state) {
  for (auto _ : state) {
    int fd = ::open(g_tablePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("no table");
      return;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    uint8_t trailer[kHugeTrailerSize];
    ::pread(fd, trailer, sizeof trailer, size - static_cast<off_t>(kHugeTrailerSize));
    const HugeTrailer t = DecodeTrailer(trailer);
    std::vector<uint8_t> descs(static_cast<size_t>(t.columnCount) * kHugeDescriptorSize);
    ::pread(fd, descs.data(), descs.size(),
            size - static_cast<off_t>(kHugeTrailerSize + descs.size()));
    const off_t blocks = static_cast<off_t>(kHugeHeaderSize + t.firstBlock);
    std::vector<uint8_t> block(static_cast<size_t>(size - blocks) - descs.size() -
                               kHugeTrailerSize);
    ::pread(fd, block.data(), block.size(), blocks);
    uint8_t row[512];
    ::pread(fd, row, static_cast<size_t>(t.rowSize), kHugeHeaderSize);
    benchmark::DoNotOptimize(row[12]);
    ::close(fd);
  }
}
BENCHMARK(BM_ReopenFloorPread)->Iterations(3)->Unit(benchmark::kMillisecond);

// The goals of the load: at least half the faster dd floor, at least 0.8
// times the in-memory load's rows, resident memory within 1.2 times the
// index, caches and cached column.
void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (g_ddMBps <= 0 || g_memoryRowsPerS <= 0) return;
  state.counters["load_vs_dd"] = g_loadMBps / g_ddMBps;
  state.counters["load_vs_memory"] = g_loadRowsPerS / g_memoryRowsPerS;
  state.counters["rss_ratio"] = g_rssRatio;
  std::printf("\n%-28s %10s %10s %7s %5s\n", "ratio", "ours", "floor", "ratio", "goal");
  std::printf("%-28s %10.0f %10.0f %7.2f %5s\n", "load MB/s vs dd+fdatasync", g_loadMBps,
              g_ddMBps, g_loadMBps / g_ddMBps, ">=0.5");
  std::printf("%-28s %10.0f %10.0f %7.2f %5s\n", "load k rows/s vs in-memory", g_loadRowsPerS / 1e3,
              g_memoryRowsPerS / 1e3, g_loadRowsPerS / g_memoryRowsPerS, ">=0.8");
  std::printf("%-28s %10s %10s %7.3f %5s\n\n", "resident vs index+caches", "", "", g_rssRatio,
              "<=1.2");
}
BENCHMARK(BM_Ratios)->Iterations(1);

// Removes the tables at the end of the run (and the exit handler of
// BaseFolder removes them when a filter skips this).
void BM_Cleanup(benchmark::State& state) {
  for (auto _ : state) {
    std::error_code ec;
    std::filesystem::remove_all(BaseFolder(), ec);
  }
}
BENCHMARK(BM_Cleanup)->Iterations(1);

}  // namespace
}  // namespace tzds

BENCHMARK_MAIN();
