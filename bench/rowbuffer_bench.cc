// Benchmarks of the binary row buffer, each beside a baseline measured in
// the same run, over 200,000 rows of 8 mixed columns (code page 949):
//   WriteRowBuffer   all rows as a binary row buffer   vs  the same rows as
//                                                          code-page data text
//                                                          (WriteCodePageAllRows)
//   ReadRowBuffer    Open, every row cut into cells    vs  counting the fields
//                    and every cell decoded                and lines of the
//                                                          same rows as text
//   LoadRowBuffer    LoadBlock of all rows (UTF-8)  vs  the same rows as
//                    into an empty store                UTF-8 data text lines
//                                                       appended to a store
//                                                       (AppendCodePageRow)
// Each reports rows per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/table_store.h"
#include "engine/value_text.h"
#include "exchange/binary_rows_reader.h"
#include "exchange/binary_rows_writer.h"
#include "exchange/row_block_load.h"
#include "largestore/store_switch.h"
#include "platform/code_page.h"
#include "tests/exchange/row_buffer_source.h"

namespace tzds {
namespace {

constexpr int kRows = 200000;
constexpr int kCodePage = 949;

const char16_t* const kWords[] = {u"kim", u"lee", u"park", u"choi", u"김철수",
                                  u"이영희", u"서울", u"부산", u"apple", u"data"};

struct Lcg {
  uint64_t s = 88172645463325252ull;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

struct Tables {
  TestTable source;
  TableStore store;
  std::string buffer;  // the source written once, unframed
  std::string text;    // the store's data text
  std::string utf8Buffer;  // the source written once in UTF-8, unframed
  std::vector<std::string> utf8Lines;  // the store's rows as UTF-8 data text
};

Tables& Shared() {
  static Tables* t = [] {
    auto* t = new Tables;
    Columns& c = t->source.cols;
    const struct {
      const char16_t* name;
      int type, size, dec;
    } cols[] = {{u"ID", kTypeInt, 10, 0},     {u"BIG", kTypeBigint, 20, 0},
                {u"PRICE", kTypeDecimal, 12, 2}, {u"DAY", kTypeDate, 8, 0},
                {u"S1", kTypeString, 20, 0},  {u"S2", kTypeString, 20, 0},
                {u"S3", kTypeString, 20, 0},  {u"S4", kTypeString, 20, 0}};
    for (const auto& col : cols) {
      c.Add(Text(col.name), col.type, kPropNormal, col.size, col.dec);
      t->store.AddColumn(Text(col.name), col.type, kPropNormal, col.size, col.dec);
    }
    Lcg rng;
    std::u16string line;
    for (int i = 0; i < kRows; ++i) {
      RowRecord* r = t->source.AddRow(SourceList::kVisible, kStatusNormal);
      const int32_t id = static_cast<int32_t>(rng.Next());
      const int64_t big = static_cast<int64_t>(rng.Next()) * 100000;
      const double price = (rng.Next() % 1000000) / 100.0;
      c.SetValueInt32(r, 0, id);
      c.SetValueInt64(r, 1, big);
      c.SetValueDouble(r, 2, price);
      c.SetValueText(r, 3, u"20240229");
      line.clear();
      for (char ch : std::to_string(id) + "," + std::to_string(big) + ",")
        line.push_back(static_cast<char16_t>(ch));
      std::u16string priceText;
      AppendDecimalText(price, &priceText);
      line += priceText + u",20240229";
      for (int s = 0; s < 4; ++s) {
        const char16_t* w = kWords[rng.Next() % 10];
        c.SetValueText(r, 4 + s, w);
        line += u",";
        line += w;
      }
      t->store.AppendTextRow(line, kStatusNormal, 0);
    }
    RowBufferOptions o;
    o.hostCodePage = kCodePage;
    o.framed = false;
    int32_t rows;
    WriteRowBuffer(t->source, RowSelection::kAllRows, o, &t->buffer, &rows);
    t->store.WriteCodePageAllRows(EmbedContext(), kCodePage, &t->text);
    o.hostCodePage = CP_UTF8;
    WriteRowBuffer(t->source, RowSelection::kAllRows, o, &t->utf8Buffer, &rows);
    std::string utf8;
    t->store.WriteCodePageAllRows(EmbedContext(), CP_UTF8, &utf8);
    for (size_t at = 0; at < utf8.size();) {
      size_t end = utf8.find('\n', at);
      if (end == std::string::npos) end = utf8.size();
      size_t cut = end > at && utf8[end - 1] == '\r' ? end - 1 : end;
      t->utf8Lines.push_back(utf8.substr(at, cut - at));
      at = end + 1;
    }
    return t;
  }();
  return *t;
}

void BM_WriteRowBuffer(benchmark::State& state) {
  Tables& t = Shared();
  RowBufferOptions o;
  o.hostCodePage = kCodePage;
  std::string out;
  for (auto _ : state) {
    int32_t rows = 0;
    WriteRowBuffer(t.source, RowSelection::kAllRows, o, &out, &rows);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteRowBuffer)->Unit(benchmark::kMillisecond);

void BM_WriteRowBufferBaselineText(benchmark::State& state) {
  Tables& t = Shared();
  std::string out;
  for (auto _ : state) {
    out.clear();
    t.store.WriteCodePageAllRows(EmbedContext(), kCodePage, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteRowBufferBaselineText)->Unit(benchmark::kMillisecond);

void BM_ReadRowBuffer(benchmark::State& state) {
  Tables& t = Shared();
  RowBufferRow row;
  std::u16string text;
  for (auto _ : state) {
    RowBufferReader reader;
    if (reader.Open(t.buffer) != 0) state.SkipWithError("unreadable");
    int64_t sum = 0;
    for (int r = 0; r < reader.rowCount(); ++r) {
      reader.ReadRow(r, &row);
      sum += CellInt32(row.cells[0]) + CellInt64(row.cells[1]);
      sum += static_cast<int64_t>(CellDecimal(row.cells[2]));
      for (int c = 3; c < 8; ++c) sum += CellText(row.cells[c], 0, kCodePage).size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadRowBuffer)->Unit(benchmark::kMillisecond);

void BM_ReadRowBufferBaselineTextFields(benchmark::State& state) {
  Tables& t = Shared();
  for (auto _ : state) {
    int64_t fields = 0;
    for (char ch : t.text) fields += ch == ',' || ch == '\n';
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadRowBufferBaselineTextFields)->Unit(benchmark::kMillisecond);

// Both loads fill a fresh store each time; the row blocks of the one
// before are reused, as a reload reuses them.
void BM_LoadRowBuffer(benchmark::State& state) {
  Tables& t = Shared();
  BlockLoadOptions o;
  o.hostCodePage = CP_UTF8;
  for (auto _ : state) {
    RowBufferReader reader;
    StoreSwitch store;
    if (reader.Open(t.utf8Buffer) != 0 || LoadBlock(store, reader, o) != 0 ||
        store.CountRow() != kRows)
      state.SkipWithError("the buffer did not load");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LoadRowBuffer)->Unit(benchmark::kMillisecond);

void BM_LoadRowBufferBaselineText(benchmark::State& state) {
  Tables& t = Shared();
  for (auto _ : state) {
    TableStore store;
    const Columns& cols = t.store.columns();
    for (int c = 0; c < cols.Count(); ++c)
      store.AddColumn(cols[c].id, cols[c].type, cols[c].prop, cols[c].size, cols[c].dec);
    for (const std::string& line : t.utf8Lines)
      store.AppendCodePageRow(CP_UTF8, line, kStatusNormal, 0);
    if (store.CountRow() != kRows) state.SkipWithError("the text did not load");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LoadRowBufferBaselineText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tzds

BENCHMARK_MAIN();
