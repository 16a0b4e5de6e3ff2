// Binary loads beside the text load of the same table, in the same run,
// against the same reference server: 1,000,000 rows x 8 columns of
// /gen?rows=1000000&cols=8, sent from the server's memory (cache=1).
//
//   LoadText          Reset with SyncLoad of the text response
//   LoadBinary4022    the same table as format 4022 (packets of 100,000
//                     rows): no text is parsed, rows are bulk-loaded
//   RoundTrip         GetBuffer2 of the loaded table and SetBuffer2 of the
//                     buffer into a fresh data set
//   SetBuffer2        SetBuffer2 alone of that buffer (written once), the
//                     reading half of the round trip
//
// Each reports rows/s; at the end the binary load is set beside the text
// load (target: at least 2x) and the round trip is printed.  A large block
// is filled by one thread more per processor the process may use, up to
// four (taskset decides); the text load reads its rows on one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "dataset/data_set.h"
#include "shell/class_factory.h"
#include "tests/support/server_process.h"

namespace tzds {
namespace {

constexpr int kRows = 1000000;
using Clock = std::chrono::steady_clock;

test::ServerProcess& Server() {
  static test::ServerProcess server;
  return server;
}

std::string Url(const char* query) {
  return Server().base_url() + "/gen?rows=1000000&cols=8&cache=1" + query;
}

struct Figures {
  double text = 0, binary = 0, roundTrip = 0, setBuffer = 0;  // rows/s
} figures;

std::shared_ptr<DataSet> LoadOnce(const std::string& url, benchmark::State& state) {
  std::shared_ptr<DataSet> ds = shell::CreateObject(u"Data.TzDataSetU");
  ds->put_SyncLoad(VARIANT_TRUE);
  ds->put_DataID(Text(Text::FromUtf8(url)));
  ds->Reset();
  int32_t status = 0, rows = 0;
  ds->get_Status(&status);
  ds->get_CountRow(&rows);
  if (status != 4 || rows != kRows) state.SkipWithError("the load did not complete");
  return ds;
}

void Load(benchmark::State& state, const char* query, double* figure) {
  if (!Server().ok()) return state.SkipWithError(Server().error().c_str());
  const std::string url = Url(query);
  LoadOnce(url, state);  // the server builds and caches its body
  double seconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    std::shared_ptr<DataSet> ds = LoadOnce(url, state);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    ds.reset();
    state.ResumeTiming();
  }
  *figure = kRows * state.iterations() / seconds;
  state.counters["rows_per_s"] = *figure;
}

void BM_LoadText(benchmark::State& state) { Load(state, "", &figures.text); }
void BM_LoadBinary4022(benchmark::State& state) {
  Load(state, "&binary=4022&partrows=100000", &figures.binary);
}

void BM_RoundTrip(benchmark::State& state) {
  if (!Server().ok()) return state.SkipWithError(Server().error().c_str());
  std::shared_ptr<DataSet> source = LoadOnce(Url("&binary=4022&partrows=100000"), state);
  source->put_UseChangeInfo(VARIANT_FALSE);
  double seconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    std::string buffer;
    int32_t rows = 0;
    source->GetBuffer2(&buffer, &rows);
    std::shared_ptr<DataSet> target = shell::CreateObject(u"Data.TzDataSetU");
    target->SetBuffer2(Variant::Bytes(std::move(buffer)));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    int32_t loaded = 0;
    target->get_CountRow(&loaded);
    if (rows != kRows || loaded != kRows) state.SkipWithError("the round trip lost rows");
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  figures.roundTrip = kRows * state.iterations() / seconds;
  state.counters["rows_per_s"] = figures.roundTrip;
}

void BM_SetBuffer2(benchmark::State& state) {
  if (!Server().ok()) return state.SkipWithError(Server().error().c_str());
  std::string buffer;
  int32_t rows = 0;
  {
    std::shared_ptr<DataSet> source = LoadOnce(Url("&binary=4022&partrows=100000"), state);
    source->put_UseChangeInfo(VARIANT_FALSE);
    source->GetBuffer2(&buffer, &rows);
  }
  if (rows != kRows) return state.SkipWithError("GetBuffer2 lost rows");
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Variant bytes = Variant::Bytes(std::string(buffer));
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    std::shared_ptr<DataSet> target = shell::CreateObject(u"Data.TzDataSetU");
    target->SetBuffer2(std::move(bytes));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    int32_t loaded = 0;
    target->get_CountRow(&loaded);
    if (loaded != kRows) state.SkipWithError("SetBuffer2 lost rows");
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  figures.setBuffer = kRows * state.iterations() / seconds;
  state.counters["rows_per_s"] = figures.setBuffer;
}

BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadBinary4022)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SetBuffer2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tzds

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using tzds::figures;
  if (figures.text > 0 && figures.binary > 0)
    std::printf("format 4022: %.0f rows/s, text: %.0f rows/s, %.2fx (target >= 2x: %s)\n",
                figures.binary, figures.text, figures.binary / figures.text,
                figures.binary >= 2 * figures.text ? "met" : "NOT met");
  if (figures.roundTrip > 0)
    std::printf("GetBuffer2 -> SetBuffer2: %.0f rows/s\n", figures.roundTrip);
  if (figures.setBuffer > 0) std::printf("SetBuffer2 alone: %.0f rows/s\n", figures.setBuffer);
  return 0;
}
