// Starting and ending loads: Reset and Append, the transfer and its
// failures, the local data provider, the intake of the response, finishing
// and the events of the end.  The formats are read by text_response.cc and
// packet_response.cc.

#include "exchange/load_session.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <new>

#include "engine/column_info.h"
#include "engine/value_text.h"
#include "exchange/encryption_request.h"
#include "exchange/large_table_load.h"
#include "exchange/local_data_provider.h"
#include "exchange/request.h"
#include "platform/ascii.h"
#include "platform/budgets.h"
#include "platform/code_page.h"
#include "platform/guid.h"
#include "platform/host_site.h"
#include "platform/settings.h"
#include "platform/user_prompt.h"

namespace tzds {

namespace {

constexpr size_t kMaxServerErrorType = 256;  // SrvErrCount's type text
constexpr size_t kMaxServerMessage = 2047;   // a result line's message
// Character sets of UTF-16 packet text (X-PacketType "KELTO-CSV").
constexpr int kCharsetPacketLE = 1202;
constexpr int kCharsetPacketBE = 1203;

// Leading spaces and trailing spaces and tabs removed.
std::u16string_view Trimmed(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

// A file name part from outside text: only letters, digits, "-" and "_".
std::string SafeNamePart(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

}  // namespace

LoadSession::LoadSession(LoadTarget& target) : target_(target) {}

namespace {

// Overwrites a key text before its memory is given back.
void Wipe(std::string* key) {
  volatile char* p = key->data();
  for (size_t i = 0; i < key->size(); ++i) p[i] = 0;
  key->clear();
}

}  // namespace

LoadSession::~LoadSession() {
  Stop();
  watchdog_.Stop();
  Wipe(&sessionKey_);
}

// ---- Starting -------------------------------------------------------------

HRESULT LoadSession::Reset() { return Start(false); }

HRESULT LoadSession::Append() { return Start(true); }

void LoadSession::AdoptAmbientCodePage() {
  if (target_.hostCodePage() != 0) return;
  int cp = target_.site().AmbientCodePage();
  if (cp < 0) cp = 0;
  if (cp == 50949 || cp == 51949) cp = 949;  // the EUC forms of Korean
  if (cp == 50001) {                         // auto-select
    cp = 0;
    target_.SetError(kErrAutoSelectCodePage);
    target_.FireLoadError();
  }
  target_.SetHostCodePage(cp);
}

HRESULT LoadSession::Start(bool append) {
  LoadSettings settings = target_.loadSettings();
  if (!append) target_.SetDataId(settings.requestedDataId);
  if (!target_.site().UserMode()) return S_OK;
  AdoptAmbientCodePage();
  charsetAnnounced_ = false;
  if (append) {
    if (!target_.KeepCharsetForLoad(true)) target_.SetDataCharset(-1);
    if (settings.logical || target_.layout()->empty()) return Start(false);
  } else {
    if (!target_.KeepCharsetForLoad(false) && !settings.syncUtfFlag) target_.SetDataCharset(-1);
    target_.layout()->clear();
  }
  headerKnown_ = append;
  format_ = LoadFormat::kUndecided;
  target_.ClearError();
  const LoadStatus statusBefore = target_.status();
  target_.SetStatus(LoadStatus::kLoading);
  // A logical data set is the cross-tabulation of another one.
  if (settings.logical) {
    Stop();
    target_.BuildCrossTab();
    return S_OK;
  }
  // The data of this address is here already: nothing loads, and the
  // status says so again (no load is in progress).
  const Text& dataId = target_.dataId();
  if ((settings.cacheLoad || transfer_) && target_.lastLoadedUrl().view() == dataId.view() &&
      !dataId.empty()) {
    target_.SetStatus(statusBefore);
    return S_OK;
  }
  if (!append) {
    target_.store().ClearAll();
    target_.SetCurrentRow(-1);
  }
  // Nothing to fetch: the table was emptied, and no load runs.
  if (dataId.empty()) {
    Stop();
    target_.SetStatus(LoadStatus::kEmpty);
    return S_OK;
  }

  Stop();
  transfer_ = std::make_shared<HttpTransfer>();
  NewLoadState(append);
  const uint64_t id = loadId_;
  if (!append) {
    Listeners& listeners = target_.listeners();
    listeners.NotifySinks([](DataSetNotify& s) { s.OnLoadStarted(); });
    listeners.NotifySinks([](DataSetNotify& s) { s.OnRowPosChanged(0); });
    listeners.FireEvent(kEventLoadStarted, {});
    listeners.FireEvent(kEventRowPosChanged, {Variant::I4(0)});
    if (loadId_ != id) return S_OK;  // a listener started another load
    settings = target_.loadSettings();
    // A large table kept from an earlier load of this data: no request.
    if (ReopenLargeTable(target_)) {
      errors_.clear();
      AnnounceLayout();
      if (loadId_ == id) Finish();
      return S_OK;
    }
  }
  target_.SetLastLoadedUrl(Text(u""));
  errors_.clear();
  std::weak_ptr<HttpTransfer> weak = transfer_;
  watchdog_.Start(settings.timeOut, [weak] {
    if (auto t = weak.lock()) t->Abort(true);
  });
  if (settings.saveData) OpenRawFile();

  const std::u16string typed(target_.dataId().view());
  std::u16string address = AddClientParameter(typed, settings.version.view());
  if (settings.sendUuidKey)
    AppendParameter(&address, u"X-UUID", MakeUniqueKey(settings.uuidKeyType));
  if (!append && settings.runTimeCheck) timings_ = u"&SP-ST=" + LocalTimeText();
  useEncrypt_ = settings.useEncrypt;
  if (!append && settings.useEncrypt && !AddSessionKey(settings, &address)) return S_OK;
  target_.SetDataId(Text(address));

  if (StartsWithIgnoreAsciiCase(Trimmed(typed), u"localdb://"))
    return LoadFromProvider(append, Trimmed(typed));
  return StartTransfer(append, address);
}

// The encryption step of a Reset: a new session key, wrapped with RSAPK,
// joins the address.  A refusal shows its message box and requests
// nothing: the load ends without events (Status stays 3).
bool LoadSession::AddSessionKey(const LoadSettings& settings, std::u16string* address) {
  EncryptedRequest request;
  EncryptionRefusal refusal =
      PrepareEncryptedRequest(settings.encryptMethod.view(), settings.rsaPublicKey.view(),
                              target_.hostCodePage(), &request);
  if (refusal == EncryptionRefusal::kNone) {
    Wipe(&sessionKey_);
    sessionKey_ = std::move(request.sessionKey);
    *address += request.parameters;
    return true;
  }
  Stop();
  const bool method = refusal == EncryptionRefusal::kMethod;
  CurrentUserPrompt()->Message(Text(method ? kBadEncryptMethodText : kBadRsaKeyText),
                               Text(method ? kBadEncryptMethodCaption : kBadRsaKeyCaption),
                               MB_OK);
  return false;
}

void LoadSession::SetUnprotector(ValueUnprotector* unprotector) {
  packets_.SetUnprotector(unprotector);
  binary_.SetUnprotector(unprotector);
}

void LoadSession::NewLoadState(bool headerKnown) {
  ++loadId_;
  loading_ = true;
  headerKnown_ = headerKnown;
  loadResult_ = 0;
  sinksCompleted_ = false;
  scriptTold_ = false;
  ignoreData_ = false;
  wholeResponse_ = false;
  layoutAnnounced_ = false;
  buffer_.clear();
  utf16Carry_.clear();
  utf16Started_ = false;
  text_.Clear();
  packets_.Clear();
  binary_.Clear();
}

void LoadSession::BeginResponse(bool headerKnown) {
  Stop();
  format_ = LoadFormat::kUndecided;
  target_.ClearError();
  target_.SetStatus(LoadStatus::kLoading);
  if (!headerKnown) {
    target_.layout()->clear();
    target_.store().ClearAll();
    target_.SetCurrentRow(-1);
  }
  errors_.clear();
  NewLoadState(headerKnown);
}

HRESULT LoadSession::StartTransfer(bool append, const std::u16string& address) {
  const LoadSettings settings = target_.loadSettings();
  std::u16string url = address;
  if (!append && settings.runTimeCheck && lastTimingsReady_) url += lastTimings_;
  // Each event keeps the data set alive while it runs: a listener may drop
  // the last reference to it from inside.
  std::weak_ptr<void> owner = target_.lifetime();
  HttpTransfer::Events events;
  events.headers = [this, owner](const HttpResponse& r) {
    auto keep = owner.lock();
    OnHeaders(r);
  };
  events.data = [this, owner](const char* data, size_t size) {
    auto keep = owner.lock();
    Receive(data, size);
  };
  events.kick = [this] { watchdog_.Kick(); };
  events.end = [this, owner](bool byLastData) {
    auto keep = owner.lock();
    watchdog_.Stop();
    EndOfData(byLastData);
  };
  events.failed = [this, owner](TransferFailure f, const std::string& text) {
    auto keep = owner.lock();
    OnTransferFailed(f, text);
  };
  std::shared_ptr<HttpTransfer> transfer = transfer_;
  if (!transfer) return S_OK;
  HttpTransfer::StartResult started = transfer->Start(
      url, target_.site(), settings.syncLoad, !settings.cacheLoad, std::move(events));
  if (started == HttpTransfer::kTooLong) {
    ReleaseTransfer();
    watchdog_.Stop();
    loading_ = false;
    target_.SetStatus(LoadStatus::kFailed);
    target_.SetError(kErrBadAddress);
    scriptTold_ = true;
    CloseRawFile();
    target_.FireLoadError();
    return S_FALSE;
  }
  if (!append && settings.runTimeCheck) timings_ += u"&SP-BT=" + LocalTimeText();
  if (started == HttpTransfer::kStarted && loadResult_ >= 0) return S_OK;
  if (started != HttpTransfer::kStarted) FailStart(append, address);
  return S_OK;
}

// A load that could not start: kErrNotLoaded and the failure events.
void LoadSession::FailStart(bool append, const std::u16string& address) {
  target_.SetError(kErrNotLoaded, DataIdDetail(address));
  ReleaseTransfer();
  loadResult_ = -kErrNotLoaded;
  loading_ = false;
  MarkCurrentRow(append);
  AnnounceFailure();
}

Text LoadSession::DataIdDetail(std::u16string_view address) const {
  return Text(u"DataID=" + std::u16string(address));
}

HRESULT LoadSession::LoadFromProvider(bool append, std::u16string_view target) {
  std::u16string_view rest = target.substr(target.find(u"://") + 3);
  size_t q = rest.find(u'?');
  std::u16string_view id = rest.substr(0, q);
  std::u16string_view parameters =
      q == std::u16string_view::npos ? std::u16string_view() : rest.substr(q + 1);
  std::shared_ptr<LocalDataProvider> provider;
  if (!id.empty())
    provider = QueryInterface<LocalDataProvider>(target_.site().ElementById(id));
  std::string response;
  if (!provider || Failed(provider->GetData(parameters, &response)) || response.empty()) {
    watchdog_.Stop();
    FailStart(append, std::u16string(target_.dataId().view()));
    return S_OK;
  }
  watchdog_.Stop();
  ReleaseTransfer();
  // The whole response is there: packets, read at once.
  wholeResponse_ = true;
  format_ = LoadFormat::kPackets;
  *target_.layout() = "50";
  buffer_ = std::move(response);
  const uint64_t load = loadId_;
  packets_.Run(&buffer_, true);
  if (loadId_ != load || !loading_) return S_OK;
  // A response without a single packet is no data.
  if (packets_.packetsQueued() == 0)
    Fail(kErrNotLoaded, DataIdDetail(target_.dataId().view()));
  else
    Finish();
  return S_OK;
}

void LoadSession::ReleaseTransfer() {
  if (transfer_) transfer_->Detach();
  transfer_.reset();
}

void LoadSession::Stop() {
  if (transfer_) {
    ReleaseTransfer();
    watchdog_.Stop();
  }
  ++loadId_;
  loading_ = false;
  packets_.Clear();
  CloseRawFile();
}

void LoadSession::CloseRawFile() {
  if (rawFile_) std::fclose(rawFile_);
  rawFile_ = nullptr;
}

// The raw response file: the page's file name without its extension, the
// control's name, the date and the time, in the "raw_response_folder"
// setting (the temporary folder by default).
void LoadSession::OpenRawFile() {
  CloseRawFile();
  HostSite& site = target_.site();
  std::string page;
  if (site.IsHtmlDocument()) {
    std::string address = Utf16ToUtf8(site.PageAddress().view());
    address = address.substr(0, address.find_first_of("?#"));
    page = address.substr(address.find_last_of('/') + 1);
    page = page.substr(0, page.rfind('.'));
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "__%Y%m%d_%H%M%S", &local);
  std::string name = SafeNamePart(page) + "__" +
                     SafeNamePart(Utf16ToUtf8(site.DisplayName().view())) + stamp + ".dat";
  std::error_code ec;
  std::filesystem::path folder = Setting("raw_response_folder").value_or(
      std::filesystem::temp_directory_path(ec).string());
  rawFile_ = std::fopen((folder / name).c_str(), "ab");
}

// ---- Transfer events ------------------------------------------------------

void LoadSession::OnHeaders(const HttpResponse& r) {
  std::optional<std::string> encoding = r.Header("x-Encoding");
  std::optional<std::string> bom = r.Header("x-BOM");
  std::optional<std::string> packetType = r.Header("X-PacketType");
  if (encoding && encoding->size() > 15) encoding.reset();
  if (bom && bom->size() > 7) bom.reset();
  if (packetType && packetType->size() > 127) packetType.reset();
  if (encoding && bom) {
    int cs = -1;
    if (*encoding == "UTF-8") cs = CP_UTF8;
    else if (*encoding == "UTF-16") cs = *bom == "FFFE" ? CP_UTF16LE : CP_UTF16BE;
    else if (*encoding == "UTF-7") cs = CP_UTF7;
    target_.SetDataCharset(cs);
    charsetAnnounced_ = cs != -1;
  }
  if (packetType && bom && *packetType == "KELTO-CSV") {
    target_.SetDataCharset(*bom == "FFFE" ? kCharsetPacketLE : kCharsetPacketBE);
    target_.SetHostCodePage(0);
  }
}

void LoadSession::OnTransferFailed(TransferFailure failure, const std::string& text) {
  if (!loading_) return;
  watchdog_.Stop();
  loadResult_ = -1;
  buffer_.clear();
  ReleaseTransfer();
  switch (failure) {
    case TransferFailure::kRedirect:
      target_.SetError(kErrRedirected, Text(Utf8ToUtf16(text)));
      break;
    case TransferFailure::kTimeOut:
      target_.SetError(kErrTimedOut);
      break;
    case TransferFailure::kError:
      target_.SetError(kErrTransferFailed, Text(Utf8ToUtf16(text)));
      break;
    case TransferFailure::kNotConnected:
      target_.SetError(kErrNotLoaded, DataIdDetail(target_.dataId().view()));
      break;
    case TransferFailure::kReadError:
      target_.SetError(kErrStreamRead, Text(u"STREAM read Error. (" + Utf8ToUtf16(text) + u")"));
      break;
  }
  target_.SetLastLoadedUrl(Text(u""));
  loading_ = false;
  MarkCurrentRow(false);
  AnnounceFailure();
}

// ---- Reading ----------------------------------------------------------------

int LoadSession::RowCodePage() const {
  return target_.dataCharset() == CP_UTF8 ? CP_UTF8 : target_.hostCodePage();
}

void LoadSession::AnnounceProgress() {
  const int32_t rows = target_.store().CountRow();
  Listeners& listeners = target_.listeners();
  listeners.NotifySinks([rows](DataSetNotify& s) { s.OnLoadProcess(rows); });
  listeners.FireEvent(kEventLoadProcess, {Variant::I4(rows)});
}

void LoadSession::AnnounceLayout() {
  layoutAnnounced_ = true;
  target_.NotifyLayoutChanged();
}

void LoadSession::AddServerError(Text type, Text code, Text message) {
  errors_.push_back({std::move(type), std::move(code), std::move(message)});
}

void LoadSession::Receive(const char* data, size_t size) try {
  if (rawFile_ && size) std::fwrite(data, 1, size, rawFile_);
  if (loading_ && size) target_.CopyResponse(data, size);
  if (!reading() || size == 0) return;
  // Text lines are read where they arrived; everything else is gathered
  // in the buffer first.
  std::string_view chunk(data, size);
  if (format_ != LoadFormat::kText || ConvertsChunks()) {
    AppendChunk(data, size);
    chunk = std::string_view();
  }
  if (format_ == LoadFormat::kUndecided && !DecideFormat()) {
    // Bytes that decide no format are held no longer than a line.
    if (buffer_.size() > BudgetValue(kBudgetLineBytes))
      Fail(kErrNoMemory, Text(Utf8ToUtf16(BudgetDetail("an undecided response",
                                                       kBudgetLineBytes))));
    return;
  }
  const uint64_t id = loadId_;
  RunReader(false, chunk);
  if (format_ == LoadFormat::kText && loadId_ == id && reading()) AnnounceProgress();
} catch (const std::bad_alloc&) {
  FailOutOfMemory();
}

// An allocation failure while reading: what the load holds is let go
// before the failure is reported, and the rows read so far stay.
void LoadSession::FailOutOfMemory() {
  const size_t held = buffer_.size();
  std::string().swap(buffer_);
  text_.Clear();
  if (!loading_) return;
  try {
    Fail(kErrNoMemory, Text(Utf8ToUtf16("memory for the response (" + std::to_string(held) +
                                        " bytes held, " +
                                        std::to_string(target_.store().CountRow()) +
                                        " rows read)")));
  } catch (const std::bad_alloc&) {
    // Not even the report fits: the load ends without its events.
    loading_ = false;
    ReleaseTransfer();
    target_.SetStatus(LoadStatus::kFailed);
  }
}

void LoadSession::RunReader(bool final, std::string_view chunk) {
  switch (format_) {
    case LoadFormat::kText:
      text_.Run(&buffer_, chunk, final);
      return;
    case LoadFormat::kPackets:
      packets_.Run(&buffer_, final);
      return;
    case LoadFormat::kBinary4022:
      binary_.RunParts(&buffer_, final);
      return;
    case LoadFormat::kBinary:
      // One packet, read when the whole response is there.
      if (!final) return;
      *target_.layout() = "4.0";
      binary_.RunWhole(&buffer_);
      return;
    case LoadFormat::kUndecided:
      return;
  }
}

bool LoadSession::ConvertsChunks() const {
  const int cs = target_.dataCharset();
  return cs == kCharsetPacketLE || cs == kCharsetPacketBE;
}

// Appends a chunk to the buffer; packet streams announced as UTF-16 text
// are turned into the system code page first.
void LoadSession::AppendChunk(const char* data, size_t size) {
  const int cs = target_.dataCharset();
  if (!ConvertsChunks()) {
    buffer_.append(data, size);
    return;
  }
  utf16Carry_.append(data, size);
  std::u16string text;
  size_t units = utf16Carry_.size() / 2;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    unsigned char a = static_cast<unsigned char>(utf16Carry_[2 * i]);
    unsigned char b = static_cast<unsigned char>(utf16Carry_[2 * i + 1]);
    text.push_back(cs == kCharsetPacketLE ? static_cast<char16_t>(a | (b << 8))
                                          : static_cast<char16_t>((a << 8) | b));
  }
  size_t keep = utf16Carry_.size() % 2;
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
    text.pop_back();  // the rest of the pair comes with the next chunk
    keep += 2;
  }
  utf16Carry_.erase(0, utf16Carry_.size() - keep);
  if (!utf16Started_ && !text.empty()) {
    utf16Started_ = true;
    if (text.front() == 0xFEFF) text.erase(0, 1);
  }
  AppendUtf16AsCodePage(SystemCodePage(), text, &buffer_);
}

bool LoadSession::DecideFormat(bool endOfData) {
  if (buffer_.empty()) return false;
  if (static_cast<unsigned char>(buffer_[0]) == 0xFF) {
    // Decided once the letter of the first data block is there.
    switch (DecideBinaryFormat(buffer_, endOfData)) {
      case BinaryDecision::kWait:
        return false;
      case BinaryDecision::kFormat40:
        format_ = LoadFormat::kBinary;
        return true;
      case BinaryDecision::kFormat4022:
        format_ = LoadFormat::kBinary4022;
        *target_.layout() = "4022";
        return true;
    }
  }
  if (buffer_.size() < 16) return false;
  // A marker at the very start needs its magic before anything is decided.
  if (static_cast<unsigned char>(buffer_[0]) == 0xFE && buffer_.size() < 17) return false;
  if (StartsPacketStream(buffer_)) {
    format_ = LoadFormat::kPackets;
    *target_.layout() = "50";
    return true;
  }
  if (target_.loadSettings().protocol == 0) {
    format_ = LoadFormat::kText;
    return true;
  }
  return false;
}

void LoadSession::ResultLine(std::string_view line) {
  const int hostCodePage = target_.hostCodePage();
  std::vector<std::string> fields = SplitQuotedFields(line, LeadBytes(hostCodePage));
  const std::string first = fields.empty() ? std::string() : fields[0];
  bool failed;
  if (!EqualsIgnoreAsciiCase(first, "SUCC") && !EqualsIgnoreAsciiCase(first, "FAIL")) {
    target_.SetError(kErrBadData);
    failed = true;
  } else {
    std::u16string message;
    if (fields.size() >= 5) message = CodePageToUtf16(hostCodePage, fields[4]);
    if (message.size() > kMaxServerMessage) message.resize(kMaxServerMessage);
    target_.SetError(kErrServerMessage, Text(message));
    failed = EqualsIgnoreAsciiCase(first, "FAIL");
  }
  loadResult_ = failed ? -kErrServerMessage : 0;
  target_.SetStatus(LoadStatus::kFailed);
  MarkCurrentRow(true);
  const uint64_t id = loadId_;
  if (failed) AnnounceFailure();
  else AnnounceEnd(kEventLoadCompleted);
  if (loadId_ != id) return;  // a listener started another load
  // The rest of the response is not read; the end of the transfer
  // finishes the load.
  ignoreData_ = true;
  buffer_.clear();
  if (transfer_) transfer_->Abort(false);
}

// ---- Ending ---------------------------------------------------------------

// Marks cleared, then the current row: with `keepCurrent` a current row
// stays, otherwise row 1 becomes current; it is marked.  No rows: none.
void LoadSession::MarkCurrentRow(bool keepCurrent) {
  StoreSwitch& store = target_.store();
  store.ClearAllMark();
  if (store.CountRow() == 0) {
    target_.SetCurrentRow(-1);
    return;
  }
  const int32_t row = target_.currentRow();
  if (!keepCurrent || row < 0 || row >= store.CountRow()) target_.SetCurrentRow(0);
  store.SetRowMark(target_.currentRow(), 1);
}

void LoadSession::SinksCompletedOnce() {
  if (sinksCompleted_) return;
  sinksCompleted_ = true;
  const int32_t rows = target_.store().CountRow();
  target_.listeners().NotifySinks([rows](DataSetNotify& s) { s.OnLoadCompleted(rows); });
}

void LoadSession::AnnouncePosition() {
  if (target_.currentRow() < 0) return;
  const int32_t row = target_.currentRow() + 1;
  target_.listeners().NotifySinks([row](DataSetNotify& s) { s.OnRowPosChanged(row); });
}

// Status 2; sinks hear the end (once) and the position, then the script
// hears the error (once) and the position.
void LoadSession::AnnounceFailure() {
  target_.SetStatus(LoadStatus::kFailed);
  CloseRawFile();
  AnnounceEnd(kEventLoadError);
}

// Sinks hear the end (once per load) and the position; then the script
// hears `scriptEvent` (once per load; 0 for none) and the position.  A
// listener that starts another load ends the announcement.
void LoadSession::AnnounceEnd(DISPID scriptEvent) {
  const uint64_t id = loadId_;
  SinksCompletedOnce();
  if (loadId_ != id) return;
  AnnouncePosition();
  if (loadId_ != id) return;
  if (scriptEvent && !scriptTold_) {
    scriptTold_ = true;
    if (scriptEvent == kEventLoadError)
      target_.FireLoadError();
    else
      target_.listeners().FireEvent(kEventLoadCompleted,
                                    {Variant::I4(target_.store().CountRow())});
    if (loadId_ != id) return;
  }
  if (target_.currentRow() >= 0)
    target_.listeners().FireEvent(kEventRowPosChanged,
                                  {Variant::I4(target_.currentRow() + 1)});
}

// A failure of the response itself: the error, the buffer dropped, the
// transfer ended, the load finished as failed.
void LoadSession::Fail(int code, TextRef detail) {
  Text largeTable;
  if (code != kErrStoreFailed && LargeTableFailed(target_, &largeTable)) {
    Fail(kErrStoreFailed, largeTable);
    return;
  }
  target_.SetError(code, detail);
  loadResult_ = -code;
  buffer_.clear();
  packets_.Clear();
  watchdog_.Stop();
  ReleaseTransfer();
  loading_ = false;
  AnnounceFailure();
}

void LoadSession::EndOfData(bool byLastData) try {
  if (!loading_) return;
  const uint64_t id = loadId_;
  // A binary response whose first data block letter never came.
  if (format_ == LoadFormat::kUndecided && !ignoreData_) DecideFormat(true);
  RunReader(true);
  if (loadId_ != id || !loading_) return;
  if (format_ == LoadFormat::kUndecided) {
    if (byLastData) target_.SetError(kErrNotLoaded, DataIdDetail(target_.dataId().view()));
    buffer_.clear();
    ReleaseTransfer();
    loading_ = false;
    AnnounceFailure();
    return;
  }
  Finish();
} catch (const std::bad_alloc&) {
  FailOutOfMemory();
}

void LoadSession::Finish() {
  buffer_.clear();
  ReleaseTransfer();
  watchdog_.Stop();
  Text largeTableFailure;
  if (loadResult_ >= 0 && !FinishLargeTable(target_, &largeTableFailure)) {
    Fail(kErrStoreFailed, largeTableFailure);
    return;
  }
  const uint64_t id = loadId_;
  target_.ApplyFilterPass();
  if (loadId_ != id) return;  // an OnFilter handler started another load
  target_.ApplySort();
  target_.ApplySubtotals();
  if (target_.loadSettings().runTimeCheck) {
    timings_ += u"&SP-ET=" + LocalTimeText();
    lastTimings_ = timings_;
    lastTimingsReady_ = true;
  }
  target_.SetLastLoadedUrl(target_.dataId());
  MarkCurrentRow(true);
  loading_ = false;
  CloseRawFile();
  if (loadResult_ < 0) return;
  target_.SetStatus(LoadStatus::kLoaded);
  AnnounceEnd(kEventLoadCompleted);
}

// ---- Server errors ----------------------------------------------------------

HRESULT LoadSession::SrvErrCount(TextRef type, int32_t* out) {
  if (type.size() > kMaxServerErrorType) {
    SizeOverWarning(type, kMaxServerErrorType, u"SrvErrCount");
    return S_OK;
  }
  int32_t n = 0;
  for (const ServerError& e : errors_)
    if (e.type.view() == type.view()) ++n;
  if (out) *out = n;
  return S_OK;
}

HRESULT LoadSession::SrvErrCode(TextRef type, int32_t index, Variant* out) {
  int32_t seen = 0;
  for (const ServerError& e : errors_) {
    if (e.type.view() != type.view() || seen++ != index) continue;
    if (!out) return S_OK;
    std::string code = Utf16ToUtf8(e.code.view());
    if (IsNumericCode(code)) *out = Variant::I4(LeadingInteger(code));
    else *out = Variant::Str(e.code);
    return S_OK;
  }
  return S_OK;
}

HRESULT LoadSession::SrvErrMsg(TextRef type, int32_t index, Text* out) {
  if (!out) return S_OK;
  int32_t seen = 0;
  for (const ServerError& e : errors_)
    if (e.type.view() == type.view() && seen++ == index) {
      *out = e.message;
      return S_OK;
    }
  *out = Text(u"");
  return S_OK;
}

}  // namespace tzds
