// A load of 10,000,000 rows of 8 mixed columns from the reference server
// (/gen?rows=10000000&cols=8&cache=1, about 860 MB of text, sent from the
// server's memory) into large-table mode, beside floors measured in the same run:
//
//   MemoryLoad   the same Reset with SyncLoad into the in-memory store
//   LargeLoad    the same into large-table mode ("RecordType" "huge"), the
//                table finished in its file when Reset returns
//   FloorDd      dd with fdatasync of the table's row bytes (rows x row
//                size) into the same folder
//
// LargeLoad reports the row bytes written per second, the resident memory
// the load added (after the load, and its peak during it: VmHWM after "5"
// was written to /proc/self/clear_refs) against the row index (16 bytes a
// row) plus the two caches.  Ratios, last, sets the medians side by side
// with the goals: at least half the dd floor, at least 0.8 times the
// in-memory load's rows per second, resident memory within 1.2 times the
// index and caches.  Each case runs once, in the order above; run the
// program three times for three figures.
//
// The tables go to a temporary folder under /tmp (TZDS_BENCH_DIR overrides
// it), removed at exit; a table takes about 2.3 GB there.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "bench/table_folder.h"
#include "dataset/data_set.h"
#include "largestore/huge_store.h"
#include "largestore/store_switch.h"
#include "platform/settings.h"
#include "shell/class_factory.h"
#include "tests/support/server_process.h"

namespace tzds {
namespace {

constexpr int32_t kRows = 10'000'000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Room for the whole body in the server's cache, so that every load but the
// first is sent from its memory.
test::ServerProcess& Server() {
  static test::ServerProcess* server = new test::ServerProcess(
      test::ServerProcess::SampleDir(), std::string(), {"--cache-bytes", "2000000000"});
  return *server;
}

std::u16string Address() {
  return Text::FromUtf8(Server().base_url() + "/gen?rows=" + std::to_string(kRows) +
                        "&cols=8&cache=1")
      .str();
}

const std::string& BaseFolder() { return bench::TableFolder("tzds-huge-server-bench"); }

struct Figures {
  std::vector<double> memoryRowsPerS, largeRowsPerS, largeMBps, ddMBps, rssAfter, rssPeak;
  uint64_t rowBytes = 0;
};
Figures figures;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Loads the table; the data set is returned for the figures, or null with
// the error set on `state`.
std::shared_ptr<DataSet> Load(benchmark::State& state, bool large, double* seconds) {
  std::shared_ptr<DataSet> ds = shell::CreateObject(u"Data.TzDataSetU");
  ds->put_SyncLoad(VARIANT_TRUE);
  if (large) ds->put_ExtProp(u"RecordType", u"", Variant::Str(Text(u"huge")));
  ds->put_DataID(Text(Address()));
  const auto start = Clock::now();
  ds->Reset();
  *seconds = Seconds(start);
  int32_t status = 0, rows = 0;
  ds->get_Status(&status);
  ds->get_CountRow(&rows);
  if (status != 4 || rows != kRows) {
    Text message;
    ds->get_ErrorMsg(&message);
    state.SkipWithError(("the load did not complete with every row: " + std::to_string(rows) +
                         " rows, " + message.ToUtf8())
                            .c_str());
    return nullptr;
  }
  return ds;
}

bool Ready(benchmark::State& state) {
  if (!Server().ok()) {
    state.SkipWithError(Server().error().c_str());
    return false;
  }
  BaseFolder();
  // The server builds and keeps the body once; that is not a load's time.
  static bool warmed = false;
  if (!warmed) {
    warmed = true;
    double ignored = 0;
    Load(state, false, &ignored);
  }
  return true;
}

void BM_MemoryLoad(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    double seconds = 0;
    auto ds = Load(state, false, &seconds);
    if (!ds) return;
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = kRows / seconds;
    figures.memoryRowsPerS.push_back(kRows / seconds);
  }
}
BENCHMARK(BM_MemoryLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargeLoad(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    bench::ResetPeakRss();  // after the kept row blocks and free heap went back
    const double before = static_cast<double>(bench::StatusBytes("VmRSS"));
    double seconds = 0;
    auto ds = Load(state, true, &seconds);
    if (!ds) return;
    state.SetIterationTime(seconds);
    const double peak = static_cast<double>(bench::StatusBytes("VmHWM"));
    const double after = static_cast<double>(bench::StatusBytes("VmRSS"));
    auto* stores = dynamic_cast<StoreSwitch*>(&ds->store());
    auto* huge = stores ? dynamic_cast<HugeStore*>(stores->largeStore()) : nullptr;
    if (!huge || !stores->largeTableMode() || stores->memory().CountRow() != 0) {
      state.SkipWithError("the rows did not go to a large table");
      return;
    }
    const int rowSize = stores->memory().columns().RowSize();
    figures.rowBytes = static_cast<uint64_t>(kRows) * static_cast<uint64_t>(rowSize);
    const double expected =
        static_cast<double>(kRows) * 16 +
        (huge->cacheRowsForTesting(true) + huge->cacheRowsForTesting(false)) *
            static_cast<double>(rowSize);
    const double mbps = static_cast<double>(figures.rowBytes) / (1 << 20) / seconds;
    state.counters["rows_per_s"] = kRows / seconds;
    state.counters["MB_per_s"] = mbps;
    state.counters["rss_after_ratio"] = (after - before) / expected;
    state.counters["rss_peak_ratio"] = (peak - before) / expected;
    figures.largeRowsPerS.push_back(kRows / seconds);
    figures.largeMBps.push_back(mbps);
    figures.rssAfter.push_back((after - before) / expected);
    figures.rssPeak.push_back((peak - before) / expected);
  }
}
BENCHMARK(BM_LargeLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FloorDd(benchmark::State& state) {
  if (figures.rowBytes == 0) {
    state.SkipWithError("no large load ran before");
    return;
  }
  for (auto _ : state) {
    const std::string path = BaseFolder() + "/dd.out";
    const std::string cmd = "dd if=/dev/zero of=" + path + " bs=1M count=" +
                            std::to_string(figures.rowBytes >> 20) +
                            " conv=fdatasync status=none";
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("dd failed");
      return;
    }
    const double seconds = Seconds(start);
    std::filesystem::remove(path);
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = static_cast<double>(figures.rowBytes >> 20) / seconds;
    figures.ddMBps.push_back(static_cast<double>(figures.rowBytes >> 20) / seconds);
  }
}
BENCHMARK(BM_FloorDd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  const double dd = Median(figures.ddMBps), load = Median(figures.largeMBps);
  const double memory = Median(figures.memoryRowsPerS), rows = Median(figures.largeRowsPerS);
  if (dd <= 0 || memory <= 0) return;
  state.counters["load_vs_dd"] = load / dd;
  state.counters["load_vs_memory"] = rows / memory;
  std::printf("\n%-26s %10s %10s %7s %6s\n", "", "ours", "floor", "ratio", "goal");
  std::printf("%-26s %10.0f %10.0f %7.2f %6s\n", "load MB/s vs dd+fdatasync", load, dd,
              load / dd, ">=0.5");
  std::printf("%-26s %10.0f %10.0f %7.2f %6s\n", "load k rows/s vs memory", rows / 1e3,
              memory / 1e3, rows / memory, ">=0.8");
  std::printf("%-26s %10s %10s %7.3f %6s\n", "resident after vs index", "", "",
              Median(figures.rssAfter), "<=1.2");
  std::printf("%-26s %10s %10s %7.3f %6s\n\n", "resident peak vs index", "", "",
              Median(figures.rssPeak), "<=1.2");
}
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace
}  // namespace tzds

BENCHMARK_MAIN();
