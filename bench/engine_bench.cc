// Benchmarks of the table engine, each beside a baseline measured in the
// same run:
//   ReadLines        code-page data lines into rows   vs  splitting the same
//                                                         lines into fields
//   Sort             int key then string key, 100,000,  vs  std::stable_sort of
//                    1,000,000 and 4,000,000 rows         the same keys in a
//                                                         vector of structs
//   WriteChanges     100,000 changed rows of 1,000,000 vs WriteAllRows of a
//                                                         100,000-row table
//   SumDecimal       Sum over 1,000,000 rows          vs  summing a vector of
//                                                         the same doubles
//   Aggregate        Sum, Max, Min, Avg, RealCount of an int, bigint and
//                    decimal column, steady, and the first Sum after a load,
//                    a value edit and a delete (same baseline)
// ReadLines reuses the row blocks of the table before (as a reload does),
// ReadLinesFreshMemory pays for fresh pages (as a first load does); both
// report heap allocations per line and the bookkeeping bytes a row costs
// beyond its image.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/process_memory.h"
#include "engine/row_block_pool.h"
#include "engine/table_store.h"
#include "platform/code_page.h"

namespace tzds {
namespace {

constexpr int kRows = 1000000;

struct Lcg {
  uint64_t s = 88172645463325252ull;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

const char16_t* const kWords[] = {u"kim", u"lee", u"park", u"choi", u"김철수",
                                  u"이영희", u"서울", u"부산", u"apple", u"data"};

void AddMixedColumns(TableStore* store) {
  store->AddColumn(Text(u"ID"), kTypeInt, kPropNormal, 10, 0);
  store->AddColumn(Text(u"BIG"), kTypeBigint, kPropNormal, 20, 0);
  store->AddColumn(Text(u"PRICE"), kTypeDecimal, kPropNormal, 12, 2);
  store->AddColumn(Text(u"DAY"), kTypeDate, kPropNormal, 8, 0);
  for (const char16_t* name : {u"S1", u"S2", u"S3", u"S4"})
    store->AddColumn(Text(name), kTypeString, kPropNormal, 20, 0);
}

// 1,000,000 lines of 8 mixed columns, in the code page.
const std::vector<std::string>& Lines(int codePage) {
  static std::vector<std::string> utf8, cp949;
  std::vector<std::string>& lines = codePage == 949 ? cp949 : utf8;
  if (!lines.empty()) return lines;
  Lcg rng;
  lines.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    std::u16string line = Widen(std::to_string(i) + "," +
                                std::to_string(int64_t{rng.Next()} * 100003) + "," +
                                std::to_string(rng.Next() % 100000) + "." +
                                std::to_string(rng.Next() % 100) + "," +
                                std::to_string(19700101 + rng.Next() % 500000));
    for (int s = 0; s < 4; ++s) {
      line += u",\"";
      line += kWords[rng.Next() % 10];
      line += u"\"";
    }
    lines.push_back(Utf16ToCodePage(codePage, line));
  }
  return lines;
}

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // small chunks and mapped blocks
}

// Fresh: every table pays for fresh row pages, as the first table of a
// process does; otherwise the row blocks of the table before are reused,
// as a reload finds them.
void ReadLines(benchmark::State& state, bool fresh) {
  const int codePage = static_cast<int>(state.range(0));
  const auto& lines = Lines(codePage);
  uint64_t allocations = 0;
  double bookkeeping = 0;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      bench::FreshRowMemory();
      state.ResumeTiming();
    }
    size_t heap_before = HeapInUse();
    size_t kept_before = RowBlockPool::KeptBytes();
    TableStore store;
    AddMixedColumns(&store);
    uint64_t before = AllocationCount();
    for (const std::string& line : lines)
      store.AppendCodePageRow(codePage, line, kStatusNormal, 0);
    allocations = AllocationCount() - before;
    state.PauseTiming();
    size_t image = static_cast<size_t>(store.columns().RowSize());
    // Every heap byte the loaded table holds, less the row images; kept
    // blocks it took were in use before.
    size_t held = HeapInUse() - heap_before + (kept_before - RowBlockPool::KeptBytes());
    bookkeeping = static_cast<double>(held) / lines.size() - image;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * lines.size());
  state.counters["allocs_per_line"] = static_cast<double>(allocations) / lines.size();
  state.counters["bookkeeping_bytes_per_row"] = bookkeeping;
}

void BM_ReadLines(benchmark::State& state) { ReadLines(state, false); }
void BM_ReadLinesFreshMemory(benchmark::State& state) { ReadLines(state, true); }
BENCHMARK(BM_ReadLines)->Arg(65001)->Arg(949)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLinesFreshMemory)->Arg(65001)->Arg(949)->Unit(benchmark::kMillisecond);

// Baseline: the same lines split into fields at commas outside quotes.
void BM_ReadLinesBaselineSplit(benchmark::State& state) {
  const auto& lines = Lines(static_cast<int>(state.range(0)));
  std::vector<std::string> fields(8);
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& line : lines) {
      size_t f = 0;
      bool quoted = false;
      fields[0].clear();
      for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields[++f & 7].clear();
        else fields[f & 7].push_back(c);
      }
      total += f;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_ReadLinesBaselineSplit)->Arg(65001)->Arg(949)->Unit(benchmark::kMillisecond);

void FillSortTable(TableStore* store, int rows) {
  store->AddColumn(Text(u"K"), kTypeInt, kPropNormal, 10, 0);
  store->AddColumn(Text(u"NAME"), kTypeString, kPropNormal, 20, 0);
  Lcg rng;
  for (int i = 0; i < rows; ++i) {
    std::string line = std::to_string(rng.Next() % 1000) + ",n" +
                       std::to_string(rng.Next() % 100000);
    store->AppendCodePageRow(65001, line, kStatusNormal, 0);
  }
  store->AddSortKey(Text(u"K"), 1);
  store->AddSortKey(Text(u"NAME"), 1);
}

void BM_Sort(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TableStore store;
  FillSortTable(&store, rows);
  for (auto _ : state) {
    state.PauseTiming();
    // Reverse so every run sorts the same disorder.
    store.ClearSortKeys();
    store.AddSortKey(Text(u"NAME"), -1);
    store.Sort();
    store.ClearSortKeys();
    store.AddSortKey(Text(u"K"), 1);
    store.AddSortKey(Text(u"NAME"), 1);
    state.ResumeTiming();
    store.Sort();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_Sort)->Arg(100000)->Arg(kRows)->Arg(4 * kRows)->Unit(benchmark::kMillisecond);

void BM_SortBaselineStableSort(benchmark::State& state) {
  struct Row {
    int32_t k;
    std::u16string name;
  };
  const int n = static_cast<int>(state.range(0));
  std::vector<Row> source;
  Lcg rng;
  for (int i = 0; i < n; ++i) {
    int32_t k = static_cast<int32_t>(rng.Next() % 1000);
    source.push_back({k, Widen("n" + std::to_string(rng.Next() % 100000))});
  }
  std::sort(source.begin(), source.end(),
            [](const Row& a, const Row& b) { return a.name > b.name; });
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Row> rows = source;
    state.ResumeTiming();
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      if (a.k != b.k) return a.k < b.k;
      return a.name < b.name;
    });
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SortBaselineStableSort)
    ->Arg(100000)
    ->Arg(kRows)
    ->Arg(4 * kRows)
    ->Unit(benchmark::kMillisecond);

void LoadRows(TableStore* store, int rows) {
  const auto& lines = Lines(65001);
  AddMixedColumns(store);
  for (int i = 0; i < rows; ++i)
    store->AppendCodePageRow(65001, lines[i], kStatusNormal, 0);
}

void BM_WriteChanges(benchmark::State& state) {
  TableStore store;
  LoadRows(&store, kRows);
  for (int i = 0; i < kRows; i += 10) store.SetString(RowList::kVisible, i, 4, u"changed", true);
  size_t bytes = 0;
  for (auto _ : state) {
    std::u16string text;
    int lines = store.WriteChanges(&text, true);
    benchmark::DoNotOptimize(lines);
    bytes = text.size() * 2;
  }
  state.SetItemsProcessed(state.iterations() * (kRows / 10));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteChanges)->Unit(benchmark::kMillisecond);

void BM_WriteChangesBaselineAllRows(benchmark::State& state) {
  TableStore store;
  LoadRows(&store, kRows / 10);
  for (auto _ : state) {
    std::u16string text;
    benchmark::DoNotOptimize(store.WriteAllRows(&text));
  }
  state.SetItemsProcessed(state.iterations() * (kRows / 10));
}
BENCHMARK(BM_WriteChangesBaselineAllRows)->Unit(benchmark::kMillisecond);

void BM_SumDecimal(benchmark::State& state) {
  TableStore store;
  LoadRows(&store, kRows);
  for (auto _ : state) {
    Variant sum;
    store.Sum(2, &sum, 0, kRows);
    benchmark::DoNotOptimize(sum.dblVal);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["cache_bytes_per_row"] =
      static_cast<double>(store.aggregateCacheBytes()) / kRows;
}
BENCHMARK(BM_SumDecimal)->Unit(benchmark::kMillisecond);

// Each aggregate, steady: its column copy is built before the timing.
// Columns: 0 ID int, 1 BIG bigint, 2 PRICE decimal.
enum Aggregate { kSum, kMax, kMin, kAvg, kRealCount };

void RunAggregate(TableStore* store, int which, int column) {
  Variant v;
  switch (which) {
    case kSum: store->Sum(column, &v, 0, kRows); break;
    case kMax: store->Max(column, &v, 0, kRows); break;
    case kMin: store->Min(column, &v, 0, kRows); break;
    case kAvg:  // as the data set's Avg: the sum over the real rows
      store->Sum(column, &v, 0, kRows);
      benchmark::DoNotOptimize(store->CountReal(0, kRows));
      break;
    default: benchmark::DoNotOptimize(store->CountReal(0, kRows)); break;
  }
  benchmark::DoNotOptimize(v.llVal);
}

void BM_Aggregate(benchmark::State& state) {
  static TableStore* store = [] {
    auto* s = new TableStore;
    LoadRows(s, kRows);
    return s;
  }();
  const int which = static_cast<int>(state.range(0)), column = static_cast<int>(state.range(1));
  RunAggregate(store, which, column);
  for (auto _ : state) RunAggregate(store, which, column);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Aggregate)
    ->ArgNames({"which", "column"})
    ->ArgsProduct({{kSum, kMax, kMin, kAvg}, {0, 1, 2}})
    ->Args({kRealCount, 0})
    ->Unit(benchmark::kMillisecond);

// The first Sum after a change that moves rows (row 5 deleted and removed
// from view, which the copies cannot follow in place), and after a fresh
// load: the column copy is built from the row images.
void BM_SumDecimalFirstAfterDelete(benchmark::State& state) {
  TableStore store;
  LoadRows(&store, kRows);
  for (auto _ : state) {
    state.PauseTiming();
    Variant sum;
    store.Sum(2, &sum, 0, kRows);
    store.DeleteRow(RowList::kVisible, 5, true);
    store.Undo(RowList::kVisible, 0);
    state.ResumeTiming();
    store.Sum(2, &sum, 0, kRows);
    benchmark::DoNotOptimize(sum.dblVal);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SumDecimalFirstAfterDelete)->Unit(benchmark::kMillisecond);

// The first Sum after a value edit: the copy is kept right in place.
void BM_SumDecimalFirstAfterEdit(benchmark::State& state) {
  TableStore store;
  LoadRows(&store, kRows);
  int row = 0;
  for (auto _ : state) {
    Variant sum;
    store.SetValue(RowList::kVisible, row, 2, Variant::R8(row * 0.5), true);
    row = (row + 7919) % kRows;
    store.Sum(2, &sum, 0, kRows);
    benchmark::DoNotOptimize(sum.dblVal);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SumDecimalFirstAfterEdit)->Unit(benchmark::kMillisecond);

void BM_SumDecimalFirstAfterLoad(benchmark::State& state) {
  auto store = std::make_unique<TableStore>();
  for (auto _ : state) {
    state.PauseTiming();
    store = std::make_unique<TableStore>();
    LoadRows(store.get(), kRows);
    state.ResumeTiming();
    Variant sum;
    store->Sum(2, &sum, 0, kRows);
    benchmark::DoNotOptimize(sum.dblVal);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SumDecimalFirstAfterLoad)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SumDecimalBaselineVector(benchmark::State& state) {
  TableStore store;
  LoadRows(&store, kRows);
  std::vector<double> values(kRows);
  for (int i = 0; i < kRows; ++i) {
    Variant v;
    store.Value(RowList::kVisible, i, 2, &v);
    values[i] = v.dblVal;
  }
  for (auto _ : state) {
    double sum = 0;
    for (double d : values) sum += d;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SumDecimalBaselineVector)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tzds

BENCHMARK_MAIN();
