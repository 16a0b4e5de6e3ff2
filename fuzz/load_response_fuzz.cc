// Feeds arbitrary response bytes, in arbitrary chunks, to the response
// handling of a load and checks that every load ends exactly once.
//
// Input:
//   byte 0  settings: bit 0 append (the layout is known from a first text
//           load), bit 1 Protocol 1, bits 2-3 the data character set (-1,
//           65001, 1200, 1202), bit 4 host code page 949 (else 0), bit 5
//           UseFilter (OnFilter rejects every third row), bit 6 the end
//           of the data comes with the last data
//   byte 1  chunk sizes: the low and the high nibble each pick a size from
//           kChunkSizes; chunks alternate between the two
//   rest    the response, in which "\xF7\xF7" c0 c1 n starts a repeat: the
//           n + 1 bytes after it stand for themselves sent
//           (c0 | c1 << 8) + 1 times, so megabytes are reachable from a
//           short input; the response stops at kMaxExpanded bytes
//
// The budgets (platform/budgets.h) are lowered so that what they allow
// fits the fuzzer's memory limit (-rss_limit_mb=2048): run it as
//   load_response_fuzz -rss_limit_mb=2048 -max_len=4096 corpus
//
// Each input is loaded twice, with text rows read straight from the chunks
// and with every line through the line splitter: both loads must end alike
// with the same rows.  After the end of the data: the load no longer runs;
// the script heard exactly one of OnLoadError and OnLoadCompleted, with
// Status 2 after the error (and an error code when the data ended with its
// last chunk) and 4 after the completion; the sinks heard OnLoadCompleted
// exactly once; no row arrived after the end was announced; the current
// row is 0..CountRow.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "dataset/notify.h"
#include "exchange/direct_rows.h"
#include "exchange/load_session.h"
#include "exchange/text_response.h"
#include "largestore/store_switch.h"
#include "platform/dispatch.h"
#include "platform/settings.h"

namespace {

using tzds::DataSet;
using tzds::DISPID;
using tzds::HRESULT;
using tzds::Text;
using tzds::TextRef;
using tzds::Variant;

constexpr int kDataCharsets[] = {-1, 65001, 1200, 1202};
constexpr size_t kChunkSizes[] = {1,   2,   3,    7,    16,   17,      64,
                                  127, 128, 129, 1000, 4096, 1 << 16, 1 << 30};

// The layout the first load of an appended load defines.
constexpr char kFirstLoad[] =
    "A:str(20),B:int(10),C:dec(12.2),D:date\n"
    "x,1,1.5,20240101\n"
    "\"y,z\",2,-3.25,20001231\n";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int32_t TotalRows(DataSet& ds) {
  int32_t visible = 0, filtered = 0;
  ds.get_CountRow(&visible);
  ds.get_CountFiltered(&filtered);
  return visible + filtered;
}

struct Counts {
  int sinkCompleted = 0;
  int scriptCompleted = 0;
  int scriptError = 0;
  int32_t rowsAtEnd = -1;  // all rows when the script first heard the end
};

class CountingSink : public tzds::DataSetNotify {
 public:
  explicit CountingSink(Counts* counts) : counts_(counts) {}
  HRESULT OnLoadCompleted(int32_t) override {
    ++counts_->sinkCompleted;
    return tzds::S_OK;
  }

 private:
  Counts* counts_;
};

class CountingHandler : public tzds::Dispatch {
 public:
  CountingHandler(Counts* counts, DataSet* ds) : counts_(counts), ds_(ds) {}
  HRESULT GetIDOfName(TextRef, DISPID*) override { return tzds::DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, uint16_t, const std::vector<Variant>& args,
                 Variant* result) override {
    switch (id) {
      case tzds::kEventLoadCompleted:
        ++counts_->scriptCompleted;
        NoteEnd();
        break;
      case tzds::kEventLoadError:
        ++counts_->scriptError;
        NoteEnd();
        break;
      case tzds::kEventFilter:
        if (result && !args.empty() && args[0].vt == tzds::VT_I4)
          *result = Variant::Bool(args[0].lVal % 3 != 0);
        break;
    }
    return tzds::S_OK;
  }

 private:
  void NoteEnd() {
    if (counts_->rowsAtEnd < 0) counts_->rowsAtEnd = TotalRows(*ds_);
  }
  Counts* counts_;
  DataSet* ds_;
};

constexpr uint64_t kMaxExpanded = uint64_t{32} << 20;
constexpr char kRepeatMark[] = "\xF7\xF7";

// The response with its repeats expanded, read a chunk at a time.
class Expanded {
 public:
  Expanded(const char* p, size_t n) {
    size_t literal = 0;  // start of the pending literal run
    size_t i = 0;
    while (i < n) {
      if (i + 5 <= n && std::memcmp(p + i, kRepeatMark, 2) == 0) {
        Add(p + literal, i - literal, 1);
        const uint64_t times = (uint64_t{static_cast<uint8_t>(p[i + 2])} |
                                uint64_t{static_cast<uint8_t>(p[i + 3])} << 8) + 1;
        const size_t len = std::min<size_t>(static_cast<uint8_t>(p[i + 4]) + size_t{1}, n - i - 5);
        Add(p + i + 5, len, times);
        i += 5 + len;
        literal = i;
      } else {
        ++i;
      }
    }
    Add(p + literal, n - literal, 1);
  }
  uint64_t size() const { return total_; }
  bool done() const { return segment_ >= segments_.size(); }
  // The next at most `n` bytes.
  void Read(size_t n, std::string* out) {
    out->clear();
    while (out->size() < n && !done()) {
      const Segment& s = segments_[segment_];
      const size_t take = std::min(n - out->size(), s.n - offset_);
      out->append(s.p + offset_, take);
      offset_ += take;
      if (offset_ == s.n) {
        offset_ = 0;
        if (++repeat_ == s.times) {
          repeat_ = 0;
          ++segment_;
        }
      }
    }
  }

 private:
  struct Segment {
    const char* p;
    size_t n;
    uint64_t times;
  };
  void Add(const char* p, size_t n, uint64_t times) {
    if (n == 0 || total_ >= kMaxExpanded) return;
    times = std::min(times, (kMaxExpanded - total_ + n - 1) / n);
    segments_.push_back({p, n, times});
    total_ += n * times;
  }
  std::vector<Segment> segments_;
  uint64_t total_ = 0;
  size_t segment_ = 0, offset_ = 0;
  uint64_t repeat_ = 0;
};

void Deliver(tzds::LoadSession* session, const uint8_t* data, size_t size, uint8_t chunks,
             bool byLastData) {
  Expanded response(reinterpret_cast<const char*>(data), size);
  // Large responses come in chunks of at least 1/4096 of their size, so
  // that a run stays short.
  const size_t least = static_cast<size_t>(response.size() / 4096);
  const size_t sizes[2] = {
      std::min<size_t>(std::max(least, kChunkSizes[(chunks & 15) % std::size(kChunkSizes)]),
                       kMaxExpanded),
      std::min<size_t>(std::max(least, kChunkSizes[(chunks >> 4) % std::size(kChunkSizes)]),
                       kMaxExpanded)};
  std::string chunk;
  for (int turn = 0; !response.done() && session->loading(); turn ^= 1) {
    response.Read(sizes[turn], &chunk);
    session->Receive(chunk.data(), chunk.size());
  }
  session->EndOfData(byLastData);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tzds::SetSetting("max_line_bytes", "8M");
  tzds::SetSetting("max_packet_bytes", "16M");
  tzds::SetSetting("max_inflated_packet_bytes", "64M");
  tzds::SetSetting("max_inflated_load_bytes", "128M");
  tzds::SetSetting("max_load_row_bytes", "256M");
  return 0;
}

namespace {

// What a load left, for the comparison of the two ways text rows are read.
struct Outcome {
  int32_t status = 0, errorCode = 0, rows = 0, position = 0;
  Counts counts;
  std::u16string text;
  bool operator==(const Outcome& o) const {
    return status == o.status && errorCode == o.errorCode && rows == o.rows &&
           position == o.position && counts.sinkCompleted == o.counts.sinkCompleted &&
           counts.scriptCompleted == o.counts.scriptCompleted &&
           counts.scriptError == o.counts.scriptError &&
           counts.rowsAtEnd == o.counts.rowsAtEnd && text == o.text;
  }
};

Outcome Load(const uint8_t* data, size_t size) {
  const uint8_t flags = data[0];
  const bool append = flags & 1;
  const bool byLastData = flags & 0x40;

  auto ds = std::make_shared<DataSet>();
  auto* session = new tzds::LoadSession(ds->loadTarget());
  ds->SetLoader(std::unique_ptr<tzds::Loader>(session));
  Counts counts;
  auto sink = std::make_shared<CountingSink>(&counts);
  auto handler = std::make_shared<CountingHandler>(&counts, ds.get());
  ds->AddDataSink(sink, 0);
  uint32_t cookie = 0;
  ds->Advise(handler, &cookie);
  ds->SetHostCodePage((flags & 0x10) ? 949 : 0);
  ds->put_UseFilter((flags & 0x20) ? tzds::VARIANT_TRUE : tzds::VARIANT_FALSE);

  if (append) {
    const std::string first = kFirstLoad;
    session->BeginResponse(false);
    session->Receive(first.data(), first.size());
    session->EndOfData(true);
    int32_t status = 0;
    ds->get_Status(&status);
    Check(status == 4 && counts.scriptCompleted == 1);
    counts = Counts();
  }
  // The first load is text, which Protocol 1 would refuse.
  ds->put_Protocol((flags & 2) ? 1 : 0);
  ds->SetDataCharset(kDataCharsets[(flags >> 2) & 3]);

  session->BeginResponse(append);
  Deliver(session, data + 2, size - 2, data[1], byLastData);

  Check(!session->loading());
  Check(counts.scriptCompleted + counts.scriptError == 1);
  Check(counts.sinkCompleted == 1);
  int32_t status = 0, errorCode = 0, rows = 0, position = 0;
  ds->get_Status(&status);
  ds->get_ErrorCode(&errorCode);
  ds->get_CountRow(&rows);
  ds->get_RowPosition(&position);
  if (counts.scriptError) Check(status == 2 && (!byLastData || errorCode != 0));
  if (counts.scriptCompleted) Check(status == 4);
  // Nothing is read once the end was announced.
  Check(counts.rowsAtEnd == TotalRows(*ds));
  Check(position >= 0 && position <= rows);

  Text text, header;
  ds->get_Text(&text);
  ds->get_DataHeader(&header);
  Outcome outcome{status, errorCode, rows, position, counts, {}};
  ds->loadTarget().store().memory().WriteAllRows(&outcome.text);
  return outcome;
}

}  // namespace

// The load with text rows read straight from the chunks, and again with
// every line through the line splitter: both must end the same way with
// the same rows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Outcome direct = Load(data, size);
  tzds::AllowDirectRows(false);
  const Outcome split = Load(data, size);
  tzds::AllowDirectRows(true);
  Check(direct == split);
  return 0;
}
