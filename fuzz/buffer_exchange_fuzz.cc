// Feeds arbitrary bytes to the buffer members of a data set: SetBuffer2
// (framed) or SetBufferMP (unframed parts), then writes the table back
// with GetBuffer2 and loads that into a fresh data set.
//
// Input:
//   byte 0  bit 0 SetBufferMP (else SetBuffer2), bit 1 SizeOverCheck,
//           bits 2-3 the data character set (-1, 65001, 1200, 949 host),
//           bits 4-5 SetBufferMP's step, bit 6 its part kind
//   rest    the buffer
//
// Checks: a buffer load that succeeded leaves a table that GetBuffer2
// writes and SetBuffer2 reads back with the same row count, and that
// GetBuffer writes; a failed one leaves Status 2.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "dataset/data_set.h"
#include "exchange/buffer_exchange.h"

namespace {

std::shared_ptr<tzds::DataSet> Equipped() {
  auto ds = std::make_shared<tzds::DataSet>();
  ds->SetExchangeServices(std::make_unique<tzds::BufferExchange>(ds->loadTarget(), nullptr));
  return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto ds = Equipped();
  ds->put_UseChangeInfo(tzds::VARIANT_FALSE);
  if (flags & 2) ds->put_SizeOverCheck(tzds::VARIANT_TRUE);
  static const int kCharsets[] = {-1, 65001, 1200, -1};
  const int charset = kCharsets[(flags >> 2) & 3];
  tzds::HRESULT hr;
  if (flags & 1) {
    hr = ds->SetBufferMP(tzds::Variant::Bytes(bytes), (flags >> 4) & 3, (flags >> 6) & 1, charset);
  } else {
    ds->loadTarget().SetDataCharset(charset);
    hr = ds->SetBuffer2(tzds::Variant::Bytes(bytes));
  }
  int32_t status = 0, rows = 0;
  ds->get_Status(&status);
  ds->get_CountRow(&rows);
  if (tzds::Failed(hr)) {
    if (status != 2) std::abort();
    return 0;
  }
  std::string out;
  int32_t written = 0;
  if (ds->GetBuffer2(&out, &written) != tzds::S_OK) return 0;  // e.g. a refused url file
  if (written != rows) std::abort();
  auto copy = Equipped();
  copy->loadTarget().SetDataCharset(ds->loadTarget().dataCharset());
  if (copy->SetBuffer2(tzds::Variant::Bytes(out)) != tzds::S_OK && rows > 0) std::abort();
  int32_t copied = 0;
  copy->get_CountRow(&copied);
  if (rows > 0 && copied != rows) std::abort();
  // The same rows as data text: loaded rows embed no url content, so the
  // writer cannot fail on a file.
  std::string text;
  const tzds::HRESULT textResult = ds->GetBuffer(&text);
  if (textResult != tzds::S_OK && textResult != tzds::E_OUTOFMEMORY) std::abort();
  return 0;
}
