// Benchmarks of loading a large table, each beside baselines measured in
// the same run against the same reference server.  Argument 0 is the text
// response of /gen?rows=1000000&cols=8 (about 84 MB), argument 1 the same
// table as zlib-compressed packets (format=packet&compress=1&level=1),
// both sent by the server from memory (cache=1).
//
//   Load               Reset with SyncLoad into a data set made by the
//                      class factory
//   baselines:
//   TransferCurl       the same bytes fetched by the curl program into
//                      /dev/null, timed around the process
//   TransferHttpClient the same bytes through HttpClient (libcurl) into a
//                      callback that drops them
//   ReadLines          the text response's data lines, in memory, read by
//                      TableStore::AppendCodePageRow into a fresh store with
//                      the response's own layout
//   where the time goes:
//   BuildResponse      the server's own work: the response built in memory
//                      by its line source and response stream
//   SplitLines         the text response, in memory, cut into lines by
//                      TextLineSplitter in 16 KiB chunks (libcurl's)
//   SplitChunks        the same straight from each chunk, only a line a
//                      chunk does not end carried over
//   ScanChunks         the same cut into lines and fields in one scan by
//                      DataLineScanner (as the text reader reads its rows)
//   InflatePackets     the packet response, in memory, scanned and every
//                      payload inflated
//   ReceiveInMemory    either response, in memory, handed to the load
//                      session in 16 KiB chunks (no transfer)
//   ReadLinesReused, ReceiveInMemoryReused
//                      the same into the row blocks the table before left
//                      (a reload): no first touch of fresh pages
//
// Time is wall-clock time (the server and curl run in other processes, on
// every processor: only the bench itself is held to the ones taskset
// gives it).
// Every case that fills a table trims the heap and releases the kept row
// blocks first, so that each pays for fresh row memory as a first load
// does.
// The loads report against their baselines:
//   x_read_lines      load time / ReadLines time
//   x_transfer        load time / TransferCurl time of the same address
// and their memory against the row images (CountRow x the row size):
//   heap_x_images     heap in use after the load (mallinfo2 uordblks +
//                     hblkhd, less the heap before the data set was made)
//   peak_rss_x_images peak resident set growth during the load: VmHWM of
//                     /proc/self/status after "5" was written to
//                     /proc/self/clear_refs (which resets it to the current
//                     RSS) and the heap was trimmed, less VmRSS before;
//                     the largest of the iterations
// and heap allocations per row.  At the end the figures are set beside
// the targets: 1,000,000 rows/s end to end, at most 1.3 x ReadLines, peak
// memory within 1.3 x the row images; the packet loads (in memory and end
// to end) beside ReadLines + InflatePackets on one processor (at most
// 1.15 x) and beside ReadLines on more (at most 1.1 x), the processors
// being those the process may run on (taskset); the text loads beside
// ReadLines (at most 1.15 x).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/process_memory.h"
#include "dataset/data_set.h"
#include "engine/field_splitter.h"
#include "engine/layout_text.h"
#include "engine/table_store.h"
#include "exchange/load_session.h"
#include "exchange/response_framing.h"
#include "largestore/store_switch.h"
#include "platform/code_page.h"
#include "platform/http_client.h"
#include "shell/class_factory.h"
#include "tools/server/line_source.h"
#include "tools/server/response_options.h"
#include "tools/server/response_stream.h"
#include "tests/support/server_process.h"

namespace tzds {
namespace {

using bench::FreshRowMemory;
using bench::ResetPeakRss;
using bench::StatusBytes;

constexpr int kRows = 1000000;
constexpr size_t kChunk = 16 * 1024;  // libcurl's default write size
constexpr int kIterations = 3;

enum Format { kText = 0, kPacket = 1 };

std::string Url(int format);

// The server keeps each generated response in memory (cache=1) once it
// was asked for, so every measured transfer sends the same bytes from
// memory: the figures are the client's, not the server's generating and
// compressing.  Both responses are asked for once before any case runs.
test::ServerProcess& Server() {
  static test::ServerProcess* server = [] {
    // The server is not the client's work: it is started on every
    // processor of the machine, outside the ones the bench is pinned to
    // (taskset), which it gets back once the server runs.
    cpu_set_t pinned, all;
    const bool widened = sched_getaffinity(0, sizeof pinned, &pinned) == 0;
    if (widened) {
      CPU_ZERO(&all);
      for (long c = 0, n = sysconf(_SC_NPROCESSORS_CONF); c < n && c < CPU_SETSIZE; ++c)
        CPU_SET(c, &all);
      sched_setaffinity(0, sizeof all, &all);
    }
    auto* s = new test::ServerProcess();
    static bool warming = true;
    if (warming) {
      warming = false;
      for (int format : {0, 1}) {
        std::string command = "curl -s -o /dev/null '" + s->base_url() + "/gen?rows=" +
                              std::to_string(kRows) + "&cols=8&cache=1" +
                              (format ? "&format=packet&compress=1&level=1" : "") + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "warm-up failed\n");
      }
    }
    if (widened) sched_setaffinity(0, sizeof pinned, &pinned);
    return s;
  }();
  return *server;
}

std::string Url(int format) {
  std::string url =
      Server().base_url() + "/gen?rows=" + std::to_string(kRows) + "&cols=8&cache=1";
  if (format == kPacket) url += "&format=packet&compress=1&level=1";
  return url;
}

const char* FormatName(int format) { return format == kPacket ? "packet" : "text"; }

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Mean seconds of one iteration of each case, filled as the cases run.
std::map<std::string, double>& Means() {
  static std::map<std::string, double> means;
  return means;
}

struct LoadFigures {
  double seconds = 0, heapRatio = 0, peakRatio = 0, images = 0;
};
std::map<std::string, LoadFigures>& LoadResults() {
  static std::map<std::string, LoadFigures> results;
  return results;
}

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // small chunks and mapped blocks
}

// The whole body of `url` through HttpClient; empty on failure.
std::string Fetch(const std::string& url) {
  std::string body;
  bool done = false;
  HttpOptions options;
  options.synchronous = true;
  HttpClient::Callbacks callbacks;
  callbacks.data = [&](const char* data, size_t size) { body.append(data, size); };
  callbacks.done = [&](const HttpResult& r) { done = r.end == HttpEnd::kDone; };
  HttpClient::Start(url, options, std::move(callbacks));
  return done ? body : std::string();
}

// The text response, fetched once: its bytes and its lines.
struct TextResponse {
  std::string body;
  std::string_view layout;              // the first line
  std::vector<std::string_view> rows;   // the data lines, without "\n"
};

const TextResponse& Response() {
  static TextResponse* response = [] {
    auto* r = new TextResponse;
    r->body = Fetch(Url(kText));
    std::string_view rest = r->body;
    r->rows.reserve(kRows);
    bool first = true;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == rest.npos ? std::string_view() : rest.substr(nl + 1);
      if (first) r->layout = line;
      else r->rows.push_back(line);
      first = false;
    }
    return r;
  }();
  return *response;
}

server::QueryParams Query(int format) {
  if (format == kPacket) return {{"format", "packet"}, {"compress", "1"}, {"level", "1"}};
  return {};
}

// The response of Url(format) as the server builds it; empty on failure.
std::string BuildBody(int format) {
  server::ResponseOptions options;
  std::string error;
  if (!server::ParseResponseOptions(Query(format), &options, &error)) return std::string();
  return server::BuildResponse(std::make_unique<server::SyntheticTable>(kRows, 8), options,
                               &error);
}

const std::string& Body(int format) {
  if (format == kText) return Response().body;
  static const std::string* packets = new std::string(BuildBody(kPacket));
  return *packets;
}

bool ServerUp(benchmark::State& state) {
  if (Server().ok()) return true;
  state.SkipWithError(("server: " + Server().error()).c_str());
  return false;
}

// The server is up and its text response arrived with every row.
bool ResponseWhole(benchmark::State& state) {
  if (!ServerUp(state)) return false;
  if (Response().rows.size() == static_cast<size_t>(kRows)) return true;
  state.SkipWithError("the text response did not arrive whole");
  return false;
}

// A fresh store with the text response's own layout.
std::unique_ptr<TableStore> StoreWithLayout(const TextResponse& response) {
  auto store = std::make_unique<TableStore>();
  std::string layout;
  HeaderLineReader header(store.get(), &layout, false, 0);
  header.Feed(response.layout);
  return store;
}

// The response's data lines read into `store` by the row reader.
void ReadRows(TableStore* store, const TextResponse& response) {
  for (std::string_view line : response.rows) store->AppendCodePageRow(0, line, kStatusNormal, 0);
}

// ---- baselines ----------------------------------------------------------

void BM_ReadLines(benchmark::State& state) {
  if (!ResponseWhole(state)) return;
  const TextResponse& response = Response();
  double total = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshRowMemory();  // every case starts on the same heap: freed pages returned
    std::unique_ptr<TableStore> store = StoreWithLayout(response);
    uint64_t before = AllocationCount();
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    ReadRows(store.get(), response);
    total += Seconds(start);
    state.PauseTiming();
    allocations = AllocationCount() - before;
    store.reset();
    state.ResumeTiming();
  }
  Means()["ReadLines"] = total / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocs_per_row"] = static_cast<double>(allocations) / kRows;
}
BENCHMARK(BM_ReadLines)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same into the row blocks a table before left (a reload): no fresh
// pages, so no first touch.
void BM_ReadLinesReused(benchmark::State& state) {
  if (!ResponseWhole(state)) return;
  const TextResponse& response = Response();
  // A first table leaves its blocks to the first iteration.
  ReadRows(StoreWithLayout(response).get(), response);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TableStore> store = StoreWithLayout(response);
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    ReadRows(store.get(), response);
    total += Seconds(start);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  Means()["ReadLinesReused"] = total / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadLinesReused)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The curl program, started through the shell, writes the body to
// /dev/null and prints how many bytes it got.
void BM_TransferCurl(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const int format = static_cast<int>(state.range(0));
  const std::string command =
      "curl -s -o /dev/null -w '%{size_download}' '" + Url(format) + "'";
  double total = 0, bytes = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    FILE* p = popen(command.c_str(), "r");
    char out[64] = {};
    size_t n = p ? std::fread(out, 1, sizeof out - 1, p) : 0;
    int rc = p ? pclose(p) : -1;
    total += Seconds(start);
    if (rc != 0 || n == 0) {
      state.SkipWithError("curl failed");
      return;
    }
    bytes = std::atof(out);
  }
  Means()[std::string("TransferCurl/") + FormatName(format)] = total / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = bytes;
}
BENCHMARK(BM_TransferCurl)
    ->Arg(kText)
    ->Arg(kPacket)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TransferHttpClient(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const int format = static_cast<int>(state.range(0));
  const std::string url = Url(format);
  double bytes = 0, chunks = 0;
  for (auto _ : state) {
    size_t got = 0, calls = 0;
    bool done = false;
    HttpOptions options;
    options.synchronous = true;
    HttpClient::Callbacks callbacks;
    callbacks.data = [&](const char* data, size_t size) {
      benchmark::DoNotOptimize(data);
      got += size;
      ++calls;
    };
    callbacks.done = [&](const HttpResult& r) { done = r.end == HttpEnd::kDone; };
    HttpClient::Start(url, options, std::move(callbacks));
    if (!done) {
      state.SkipWithError("the transfer failed");
      return;
    }
    bytes = static_cast<double>(got);
    chunks = static_cast<double>(calls);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["chunks"] = chunks;
}
BENCHMARK(BM_TransferHttpClient)
    ->Arg(kText)
    ->Arg(kPacket)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- where the time goes ------------------------------------------------

void BM_BuildResponse(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = BuildBody(format);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  if (bytes == 0) state.SkipWithError("the response could not be built");
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildResponse)
    ->Arg(kText)
    ->Arg(kPacket)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SplitLines(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const std::string& body = Response().body;
  for (auto _ : state) {
    TextLineSplitter splitter(LeadBytes(0));
    std::vector<std::string_view> lines;
    std::string buffer;
    size_t count = 0;
    for (size_t offset = 0; offset < body.size(); offset += kChunk) {
      buffer.append(body, offset, kChunk);
      size_t consumed = splitter.Split(buffer, &lines);
      count += lines.size();
      buffer.erase(0, consumed);
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SplitLines)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

// The text response cut into lines straight from its 16 KiB chunks, with
// only a line a chunk does not end carried over (as the text reader does).
void BM_SplitChunks(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const std::string& body = Response().body;
  for (auto _ : state) {
    TextLineSplitter splitter(LeadBytes(0));
    std::vector<std::string_view> lines;
    std::string carry;
    size_t count = 0;
    for (size_t offset = 0; offset < body.size(); offset += kChunk) {
      std::string_view chunk(body.data() + offset, std::min(kChunk, body.size() - offset));
      while (!carry.empty() && !chunk.empty()) {
        const size_t take = std::min(chunk.size(), chunk.find('\n') + 1);
        carry.append(chunk.data(), take);
        chunk.remove_prefix(take);
        const size_t consumed = splitter.Split(carry, &lines);
        count += lines.size();
        carry.erase(0, consumed);
      }
      if (chunk.empty()) continue;
      const size_t consumed = splitter.Split(chunk, &lines);
      count += lines.size();
      carry.assign(chunk.substr(consumed));
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SplitChunks)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

// The text response cut into lines and fields straight from its 16 KiB
// chunks by the data line scanner, a line a chunk does not end carried
// over (its lines hold no line feed in quotes).
void BM_ScanChunks(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const std::string& body = Response().body;
  for (auto _ : state) {
    size_t fields = 0;
    // The bytes of the lines read; a line the scanner leaves is passed.
    auto scan = [&fields](std::string_view bytes) {
      size_t done = 0;
      for (;;) {
        DataLineScanner scanner(bytes.data() + done, bytes.size() - done, 8);
        DataLineScanner::Stop stop;
        while ((stop = scanner.ReadLine()) == DataLineScanner::kLine)
          fields += scanner.fieldCount();
        done += scanner.position();
        const size_t end = bytes.find('\n', done);
        if (stop == DataLineScanner::kNeedMore || end == bytes.npos) return done;
        done = end + 1;
      }
    };
    std::string carry;
    for (size_t offset = 0; offset < body.size(); offset += kChunk) {
      std::string_view chunk(body.data() + offset, std::min(kChunk, body.size() - offset));
      if (!carry.empty()) {
        const size_t take = std::min(chunk.size(), chunk.find('\n') + 1);
        carry.append(chunk.data(), take);
        chunk.remove_prefix(take);
        carry.erase(0, scan(carry));
        if (!carry.empty()) continue;
      }
      const size_t consumed = scan(chunk);
      carry.assign(chunk.substr(consumed));
    }
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ScanChunks)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_InflatePackets(benchmark::State& state) {
  const std::string& body = Body(kPacket);
  size_t plain = 0;
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::string_view rest = body;
    std::string inflated;
    plain = 0;
    PacketFrame frame;
    while (ScanPacket(rest, &frame) == PacketScan::kComplete) {
      if (frame.header.compressed) {
        if (InflatePayload(frame.header, frame.payload, &inflated) != 0) {
          state.SkipWithError("a payload did not inflate");
          return;
        }
        plain += inflated.size();
      }
      rest.remove_prefix(frame.end);
    }
  }
  Means()["InflatePackets"] = Seconds(start) / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain));
}
BENCHMARK(BM_InflatePackets)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReceiveInMemory(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const int format = static_cast<int>(state.range(0));
  const std::string& body = Body(format);
  int32_t rows = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshRowMemory();
    auto ds = std::make_shared<DataSet>();
    auto* session = new LoadSession(ds->loadTarget());
    ds->SetLoader(std::unique_ptr<Loader>(session));
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    session->BeginResponse(false);
    for (size_t offset = 0; offset < body.size() && session->loading(); offset += kChunk)
      session->Receive(body.data() + offset, std::min(kChunk, body.size() - offset));
    session->EndOfData(true);
    total += Seconds(start);
    state.PauseTiming();
    ds->get_CountRow(&rows);
    ds.reset();
    state.ResumeTiming();
  }
  if (rows != kRows) state.SkipWithError("the in-memory load did not read every row");
  Means()[std::string("ReceiveInMemory/") + FormatName(format)] = total / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReceiveInMemory)
    ->Arg(kText)
    ->Arg(kPacket)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same into the row blocks of the load before (a reload).
void BM_ReceiveInMemoryReused(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const int format = static_cast<int>(state.range(0));
  const std::string& body = Body(format);
  int32_t rows = 0;
  double total = 0;
  auto load = [&] {
    auto ds = std::make_shared<DataSet>();
    auto* session = new LoadSession(ds->loadTarget());
    ds->SetLoader(std::unique_ptr<Loader>(session));
    Clock::time_point start = Clock::now();
    session->BeginResponse(false);
    for (size_t offset = 0; offset < body.size() && session->loading(); offset += kChunk)
      session->Receive(body.data() + offset, std::min(kChunk, body.size() - offset));
    session->EndOfData(true);
    const double seconds = Seconds(start);
    ds->get_CountRow(&rows);
    return std::make_pair(ds, seconds);
  };
  load();  // leaves its row blocks to the first iteration
  for (auto _ : state) {
    auto [ds, seconds] = load();
    total += seconds;
    state.PauseTiming();
    ds.reset();
    state.ResumeTiming();
  }
  if (rows != kRows) state.SkipWithError("the in-memory load did not read every row");
  Means()[std::string("ReceiveInMemoryReused/") + FormatName(format)] =
      total / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReceiveInMemoryReused)
    ->Arg(kText)
    ->Arg(kPacket)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- end to end ---------------------------------------------------------

void BM_Load(benchmark::State& state) {
  if (!ServerUp(state)) return;
  const int format = static_cast<int>(state.range(0));
  const std::u16string url = Text::FromUtf8(Url(format)).str();
  LoadFigures figures;
  double total = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool peakReset = ResetPeakRss();
    const size_t heapBefore = HeapInUse();
    const long long rssBefore = StatusBytes("VmRSS");
    const uint64_t allocationsBefore = AllocationCount();
    state.ResumeTiming();

    Clock::time_point start = Clock::now();
    std::shared_ptr<DataSet> ds = shell::CreateObject(u"Data.TzDataSetU");
    ds->put_SyncLoad(VARIANT_TRUE);
    ds->put_DataID(Text(url));
    ds->Reset();
    total += Seconds(start);

    state.PauseTiming();
    allocations = AllocationCount() - allocationsBefore;
    int32_t status = 0, rows = 0;
    ds->get_Status(&status);
    ds->get_CountRow(&rows);
    if (status != 4 || rows != kRows) {
      state.SkipWithError("the load did not complete with every row");
      return;
    }
    auto* stores = dynamic_cast<StoreSwitch*>(&ds->store());
    const double images =
        static_cast<double>(rows) * (stores ? stores->memory().columns().RowSize() : 0);
    figures.images = images;
    figures.heapRatio = static_cast<double>(HeapInUse() - heapBefore) / images;
    const long long peak = StatusBytes("VmHWM");
    if (peakReset && peak > 0 && rssBefore > 0)
      figures.peakRatio = std::max(figures.peakRatio, (peak - rssBefore) / images);
    ds.reset();
    state.ResumeTiming();
  }
  figures.seconds = total / state.iterations();
  const std::string name = std::string("Load/") + FormatName(format);
  Means()[name] = figures.seconds;
  LoadResults()[name] = figures;
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["row_image_bytes"] = figures.images;
  state.counters["heap_x_images"] = figures.heapRatio;
  state.counters["peak_rss_x_images"] = figures.peakRatio;
  state.counters["allocs_per_row"] = static_cast<double>(allocations) / kRows;
  auto ratio = [&](const std::string& baseline) {
    auto it = Means().find(baseline);
    return it == Means().end() || it->second <= 0 ? 0.0 : figures.seconds / it->second;
  };
  state.counters["x_read_lines"] = ratio("ReadLines");
  state.counters["x_transfer"] = ratio(std::string("TransferCurl/") + FormatName(format));
}
BENCHMARK(BM_Load)
    ->Arg(kText)
    ->Arg(kPacket)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void PrintTargets() {
  const auto& means = Means();
  auto mean = [&](const std::string& name) {
    auto it = means.find(name);
    return it == means.end() ? 0.0 : it->second;
  };
  const double readLines = mean("ReadLines");
  for (const auto& [name, f] : LoadResults()) {
    if (f.seconds <= 0) continue;
    const double rate = kRows / f.seconds;
    std::printf("%-12s %10.0f rows/s (target >= 1000000: %s)", name.c_str(), rate,
                rate >= 1e6 ? "met" : "missed");
    if (readLines > 0)
      std::printf(", %.2f x ReadLines (target <= 1.3: %s)", f.seconds / readLines,
                  f.seconds / readLines <= 1.3 ? "met" : "missed");
    std::printf(", peak %.2f x row images (target <= 1.3: %s), heap %.2f x\n", f.peakRatio,
                f.peakRatio <= 1.3 ? "met" : "missed", f.heapRatio);
  }
  // Packets against the work they hold: reading the same lines and
  // inflating the same payloads.  On one processor the two add up; with
  // more, the inflating hides behind the reading.
  const double inflate = mean("InflatePackets");
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  for (const char* name : {"ReceiveInMemory/packet", "Load/packet"}) {
    const double t = mean(name);
    if (t <= 0 || readLines <= 0 || inflate <= 0) continue;
    std::printf("%-22s on %d processor(s): %.3f x (ReadLines + InflatePackets)", name, cpus,
                t / (readLines + inflate));
    std::printf(", %.3f x ReadLines", t / readLines);
    if (cpus == 1)
      std::printf(" (target <= 1.15 x the sum: %s)", t / (readLines + inflate) <= 1.15 ? "met" : "missed");
    else
      std::printf(" (target <= 1.1 x ReadLines: %s)", t / readLines <= 1.1 ? "met" : "missed");
    std::printf("\n");
  }
  // Reloads into kept row blocks, beside the reader doing the same.
  const double reusedLines = mean("ReadLinesReused");
  for (const char* name : {"ReceiveInMemoryReused/packet", "ReceiveInMemoryReused/text"}) {
    const double t = mean(name);
    if (t <= 0 || reusedLines <= 0) continue;
    std::printf("%-28s on %d processor(s): %.3f x ReadLinesReused", name, cpus, t / reusedLines);
    if (std::string(name).find("packet") != std::string::npos && inflate > 0)
      std::printf(", %.3f x (ReadLinesReused + InflatePackets)", t / (reusedLines + inflate));
    std::printf("\n");
  }
  for (const char* name : {"ReceiveInMemory/text", "Load/text"}) {
    const double t = mean(name);
    if (t <= 0 || readLines <= 0) continue;
    std::printf("%-22s %.3f x ReadLines (target <= 1.15: %s)\n", name, t / readLines,
                t / readLines <= 1.15 ? "met" : "missed");
  }
}

}  // namespace
}  // namespace tzds

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tzds::PrintTargets();
  return 0;
}
