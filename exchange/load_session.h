#ifndef TZDS_EXCHANGE_LOAD_SESSION_H_
#define TZDS_EXCHANGE_LOAD_SESSION_H_

// LoadSession is the loader of one data set: Reset and Append compose the
// request and start the transfer (or ask a local data provider), the
// response is recognised from its first bytes and handed to the reader of
// its format (TextResponse, PacketResponse) as it arrives, and every load
// ends exactly once, completed (Status 4, OnLoadCompleted) or failed
// (Status 2, an error recorded, OnLoadError).  Binary responses (formats
// 40 and 4022) are read by BinaryResponse.  An encrypting Reset makes a
// session key, which this session keeps (never logs) for the responses of
// that load and of its appends.
//
// The session works on its data set only through the LoadTarget it is
// given; it belongs to that data set and runs on its thread.  Only the
// watchdog's worker touches the current transfer from another thread
// (through HttpTransfer::Abort).
//
// Invariants:
//   1. loadId_ changes whenever a load ends or another starts; every step
//      that notified listeners compares it before it goes on.
//   2. Sinks hear OnLoadCompleted at most once per load, the script at
//      most one of OnLoadError / OnLoadCompleted.
//   3. While loading_ is false no byte of a response reaches the store.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dataset/load_target.h"
#include "dataset/loader.h"
#include "exchange/binary_rows_response.h"
#include "exchange/http_transfer.h"
#include "exchange/load_watchdog.h"
#include "exchange/packet_response.h"
#include "exchange/response_reader.h"
#include "exchange/text_response.h"
#include "platform/dispatch.h"

namespace tzds {

class LoadSession : public Loader, private ResponseHost {
 public:
  explicit LoadSession(LoadTarget& target);
  ~LoadSession() override;
  LoadSession(const LoadSession&) = delete;
  LoadSession& operator=(const LoadSession&) = delete;

  HRESULT Reset() override;
  HRESULT Append() override;
  void Stop() override;
  HRESULT SrvErrCode(TextRef type, int32_t index, Variant* out) override;
  HRESULT SrvErrMsg(TextRef type, int32_t index, Text* out) override;
  HRESULT SrvErrCount(TextRef type, int32_t* out) override;

  // Response handling, also for tests and fuzzing without a transfer:
  // begins a load as a transfer would (with `headerKnown` for an appended
  // load), takes chunks, and ends the data.
  void BeginResponse(bool headerKnown);
  void Receive(const char* data, size_t size);
  void EndOfData(bool byLastData);
  bool loading() const { return loading_; }
  // Protected cells of binary rows (may be null; must outlive the session).
  void SetUnprotector(ValueUnprotector* unprotector);

 private:
  struct ServerError {
    Text type, code, message;
  };

  // ResponseHost.
  LoadTarget& target() override { return target_; }
  uint64_t loadId() const override { return loadId_; }
  bool reading() const override { return loading_ && !ignoreData_; }
  bool headerKnown() const override { return headerKnown_; }
  bool wholeResponse() const override { return wholeResponse_; }
  int RowCodePage() const override;
  void AnnounceLayout() override;
  bool layoutAnnounced() const override { return layoutAnnounced_; }
  void AnnounceProgress() override;
  void Fail(int code, TextRef detail) override;
  void FailOutOfMemory();
  void ResultLine(std::string_view line) override;
  void AddServerError(Text type, Text code, Text message) override;
  std::string_view sessionKey() const override { return sessionKey_; }
  bool useEncrypt() const override { return useEncrypt_; }

  // Starting.
  HRESULT Start(bool append);
  void AdoptAmbientCodePage();
  bool AddSessionKey(const LoadSettings& settings, std::u16string* address);
  void NewLoadState(bool headerKnown);
  HRESULT StartTransfer(bool append, const std::u16string& address);
  HRESULT LoadFromProvider(bool append, std::u16string_view target);
  void ReleaseTransfer();
  void OpenRawFile();
  void CloseRawFile();

  // Transfer events.
  void OnHeaders(const HttpResponse& response);
  void OnTransferFailed(TransferFailure failure, const std::string& text);

  // Reading: the chunks in, the format decided, the reader of the format.
  bool ConvertsChunks() const;  // UTF-16 packet text turned into 8-bit text
  void AppendChunk(const char* data, size_t size);
  bool DecideFormat(bool endOfData = false);
  // `chunk`: text bytes received after the buffer and not in it.
  void RunReader(bool final, std::string_view chunk = std::string_view());

  // Ending.
  void Finish();
  void FailStart(bool append, const std::u16string& address);
  void AnnounceFailure();
  void AnnounceEnd(DISPID scriptEvent);
  void SinksCompletedOnce();
  void AnnouncePosition();
  void MarkCurrentRow(bool keepCurrent);
  Text DataIdDetail(std::u16string_view address) const;

  LoadTarget& target_;
  LoadWatchdog watchdog_;
  std::shared_ptr<HttpTransfer> transfer_;
  std::vector<ServerError> errors_;
  TextResponse text_{*this};
  PacketResponse packets_{*this};
  BinaryResponse binary_{*this};
  std::string sessionKey_;  // of the last encrypting Reset
  bool useEncrypt_ = false;
  // Timing parameters of the run-time check, sent with the next Reset.
  std::u16string timings_, lastTimings_;
  bool lastTimingsReady_ = false;
  bool charsetAnnounced_ = false;
  std::FILE* rawFile_ = nullptr;

  // Per load.
  uint64_t loadId_ = 0;
  bool loading_ = false;
  bool headerKnown_ = false;
  LoadFormat format_ = LoadFormat::kUndecided;
  int loadResult_ = 0;           // 0, or the negated failure code
  bool sinksCompleted_ = false;  // the sinks heard OnLoadCompleted
  bool scriptTold_ = false;      // the script heard OnLoadError or OnLoadCompleted
  bool ignoreData_ = false;      // a result line ended the response
  bool wholeResponse_ = false;   // a local provider's response
  bool layoutAnnounced_ = false;
  std::string buffer_;           // received, not yet consumed (once a text
                                 // response's first lines are read, only
                                 // its line not ended yet)
  std::string utf16Carry_;       // an odd byte or a lone high surrogate
  bool utf16Started_ = false;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_LOAD_SESSION_H_
