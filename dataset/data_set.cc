// The data set object: its simple properties, the error model, the
// listeners, and the helpers that keep the current row valid.  Value access
// is in value_access.cc, editing in editing.cc, the member table in
// member_table.cc.

#include "dataset/data_set.h"

#include <algorithm>
#include <cstdio>

#include "dataset/dispatch_ids.h"
#include "dataset/logical_link.h"
#include "dataset/message_catalog.h"
#include "engine/column_info.h"
#include "engine/layout_text.h"
#include "engine/value_text.h"
#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/user_prompt.h"
#include "platform/version.h"
#include "views/sort_expr.h"
#include "views/subtotals.h"

namespace tzds {

namespace {

constexpr size_t kMaxDataIdLength = 2083;

// Automation boolean from a flag.
VARIANT_BOOL AsBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

Text CopyOrEmpty(TextRef t) { return t.IsNull() ? Text(u"") : t.ToText(); }

}  // namespace

DataSet::DataSet() : site_(std::make_shared<StandaloneSite>()) { InstallLargeTable(); }

DataSet::~DataSet() {
  importer_.reset();
  logicalLink_.reset();
  StopTransfer();
  StopResponseCopy();
  loader_.reset();
  services_.reset();  // after the loader, which may use its unprotector
  spreadsheetLink_.reset();
  listeners_.Clear();
}

// ---- Container side -----------------------------------------------------

void DataSet::SetHostSite(std::shared_ptr<HostSite> site) {
  site_ = site ? std::move(site) : std::make_shared<StandaloneSite>();
  TellLargeTableOrigin();
}

HRESULT DataSet::AdvisePropertyNotify(const std::shared_ptr<Unknown>& sink,
                                      uint32_t* cookie) {
  if (!cookie) return E_POINTER;
  std::shared_ptr<PropertyNotifySink> s = QueryInterface<PropertyNotifySink>(sink);
  if (!s) return E_NOINTERFACE;
  *cookie = nextPropertyCookie_++;
  propertySinks_.emplace_back(*cookie, std::move(s));
  return S_OK;
}

HRESULT DataSet::UnadvisePropertyNotify(uint32_t cookie) {
  for (auto it = propertySinks_.begin(); it != propertySinks_.end(); ++it)
    if (it->first == cookie) {
      propertySinks_.erase(it);
      return S_OK;
    }
  return CONNECT_E_NOCONNECTION;
}

// ---- Error model ----------------------------------------------------------

void DataSet::SetError(int code, TextRef detail) {
  ++errorCount_;
  errorCode_ = code;
  int cp = MessageCodePage(dataCharset_, hostCodePage_, site_->PageCodePage());
  errorMsg_ = ComposeErrorMessage(code, cp, detail);
}

// ---- Simple properties ----------------------------------------------------

#define TZDS_BOOL_PROPERTY(Name, field, givenWhen)                 \
  HRESULT DataSet::get_##Name(VARIANT_BOOL* out) {                 \
    if (out) *out = AsBool(field);                                 \
    return S_OK;                                                   \
  }                                                                \
  HRESULT DataSet::put_##Name(VARIANT_BOOL value) {                \
    field = value != VARIANT_FALSE;                                \
    if (value == (givenWhen)) given_[kGiven##Name] = true;          \
    return S_OK;                                                   \
  }

TZDS_BOOL_PROPERTY(ReadOnly, readOnly_, VARIANT_TRUE)
TZDS_BOOL_PROPERTY(SyncLoad, syncLoad_, VARIANT_TRUE)
TZDS_BOOL_PROPERTY(CacheLoad, cacheLoad_, VARIANT_TRUE)
TZDS_BOOL_PROPERTY(UseFilter, useFilter_, VARIANT_TRUE)
TZDS_BOOL_PROPERTY(UseUpdate, useUpdate_, VARIANT_FALSE)
TZDS_BOOL_PROPERTY(UseChangeInfo, useChangeInfo_, VARIANT_FALSE)
TZDS_BOOL_PROPERTY(UseEncrypt, useEncrypt_, VARIANT_TRUE)
#undef TZDS_BOOL_PROPERTY

// The three switches read back as 1 or 0; only true (-1) turns them on.
#define TZDS_SWITCH_PROPERTY(Name, field)                          \
  HRESULT DataSet::get_##Name(VARIANT_BOOL* out) {                 \
    if (out) *out = static_cast<VARIANT_BOOL>(field);              \
    return S_OK;                                                   \
  }                                                                \
  HRESULT DataSet::put_##Name(VARIANT_BOOL value) {                \
    field = value == VARIANT_TRUE ? 1 : 0;                         \
    if (field) given_[kGiven##Name] = true;                        \
    return S_OK;                                                   \
  }

TZDS_SWITCH_PROPERTY(RunTimeCheck, runTimeCheck_)
TZDS_SWITCH_PROPERTY(SizeOverCheck, sizeOverCheck_)
TZDS_SWITCH_PROPERTY(SendUUIDKey, sendUuidKey_)
#undef TZDS_SWITCH_PROPERTY

#define TZDS_TEXT_GETTER(Name, field)        \
  HRESULT DataSet::get_##Name(Text* out) {   \
    if (out) *out = CopyOrEmpty(field);      \
    return S_OK;                             \
  }

TZDS_TEXT_GETTER(Name, name_)
TZDS_TEXT_GETTER(DataID, dataId_)
TZDS_TEXT_GETTER(SecurityID, securityId_)
TZDS_TEXT_GETTER(SubsumExpr, subsumExpr_)
TZDS_TEXT_GETTER(GroupExpr, groupExpr_)
TZDS_TEXT_GETTER(SortExpr, sortExpr_)
TZDS_TEXT_GETTER(SortExpr2, sortExpr2_)
TZDS_TEXT_GETTER(ErrorMsg, errorMsg_)
TZDS_TEXT_GETTER(EncryptMethod, encryptMethod_)
TZDS_TEXT_GETTER(RSAPK, rsapk_)
TZDS_TEXT_GETTER(EncodeColumns, encodeColumns_)
#undef TZDS_TEXT_GETTER

#define TZDS_INT_GETTER(Name, type, field) \
  HRESULT DataSet::get_##Name(type* out) { \
    if (out) *out = field;                 \
    return S_OK;                           \
  }

TZDS_INT_GETTER(EditableSubSumColumn, int16_t, editableSubSumColumn_)
TZDS_INT_GETTER(TimeOut, int32_t, timeOut_)
TZDS_INT_GETTER(UUIDKeyType, int32_t, uuidKeyType_)
TZDS_INT_GETTER(NumberData, int32_t, numberData_)
TZDS_INT_GETTER(ReadyState, int32_t, readyState_)
TZDS_INT_GETTER(Status, int32_t, static_cast<int32_t>(status_))
TZDS_INT_GETTER(StatusDetail, int32_t, statusDetail_)
TZDS_INT_GETTER(ErrorCode, int32_t, errorCode_)
#undef TZDS_INT_GETTER

HRESULT DataSet::get_Logical(VARIANT_BOOL* out) {
  if (out) *out = AsBool(logical_);
  return S_OK;
}

HRESULT DataSet::get_ViewDeletedRow(VARIANT_BOOL* out) {
  if (out) *out = AsBool(viewDeletedRow_);
  return S_OK;
}

HRESULT DataSet::get_Protocol(int16_t* out) {
  if (!out) return E_POINTER;
  *out = protocol_;
  return S_OK;
}

HRESULT DataSet::put_Name(TextRef value) {
  name_ = CopyOrEmpty(value);
  return S_OK;
}

HRESULT DataSet::put_DataID(TextRef value) {
  Text text = value.ToText();
  if (value.IsNull() || value.size() > kMaxDataIdLength) {
    SetError(kErrBadAddress);
    FireLoadError();
    text = Text(u"");
  }
  if (text.view() == dataId_.view()) return S_OK;
  dataId_ = text;
  requestedDataId_ = text;
  status_ = LoadStatus::kEmpty;
  if (logical_) {
    if (!logicalLink_) logicalLink_ = std::make_unique<LogicalLink>(*this);
    logicalLink_->Attach(text);
  }
  if (!text.empty()) given_[kGivenDataID] = true;
  return S_OK;
}

HRESULT DataSet::put_Logical(VARIANT_BOOL value) {
  bool on = value != VARIANT_FALSE;
  if (on != logical_) {
    logical_ = on;
    StopImport();
    store_.ClearAll();
    rowPosition_ = -1;
    StopTransfer();
    if (!on) {
      logicalLink_.reset();
    } else if (!logicalLink_) {
      logicalLink_ = std::make_unique<LogicalLink>(*this);
      logicalLink_->Attach(requestedDataId_);
    }
  }
  if (value == VARIANT_TRUE) given_[kGivenLogical] = true;
  return S_OK;
}

HRESULT DataSet::put_Protocol(int16_t value) {
  if (value != 0) given_[kGivenProtocol] = true;
  if (value == protocol_) return S_OK;
  const auto sinks = propertySinks_;
  if (!eventsFrozen_)
    for (const auto& s : sinks)
      if (s.second->OnRequestEdit(kDispProtocol) != S_OK) return S_OK;
  protocol_ = value;
  dirty_ = true;
  if (!eventsFrozen_)
    for (const auto& s : sinks) s.second->OnChanged(kDispProtocol);
  site_->OnDataChange();
  return S_OK;
}

// The value protection companion is linked again whenever the id changes
// (ignoring ASCII case).
HRESULT DataSet::put_SecurityID(TextRef value) {
  Text text = CopyOrEmpty(value);
  if (EqualsIgnoreAsciiCase<char16_t>(text.view(), securityId_.view())) return S_OK;
  securityId_ = text;
  return services_ ? services_->LinkSecurity(securityId_) : S_OK;
}

HRESULT DataSet::put_SubsumExpr(TextRef value) {
  Text text = CopyOrEmpty(value);
  if (!text.empty()) given_[kGivenSubsumExpr] = true;
  if (text.view() == subsumExpr_.view()) return S_OK;
  subsumExpr_ = text;
  subtotalLevels_ = ParseSubtotalLevels(subsumExpr_.view(), store_.memory().columns());
  return S_OK;
}

HRESULT DataSet::put_GroupExpr(TextRef value) {
  Text text = CopyOrEmpty(value);
  if (text.view() != groupExpr_.view()) {
    groupExpr_ = text;
    groupDefinition_ = ParseGroupExpr(groupExpr_.view());
  }
  if (!text.empty()) given_[kGivenGroupExpr] = true;
  return S_OK;
}

void DataSet::ApplySortExpr(TextRef value, Text* stored, bool bracketSyntax) {
  Text text = CopyOrEmpty(value);
  if (CompareNameNoCase(text, *stored) == 0) return;
  *stored = text;
  store_.ClearSortKeys();
  for (const SortTerm& t : bracketSyntax ? ParseSortExpr2(text) : ParseSortExpr(text))
    store_.AddSortKey(t.name, t.direction);
}

HRESULT DataSet::put_SortExpr(TextRef value) {
  ApplySortExpr(value, &sortExpr_, false);
  if (!value.empty()) given_[kGivenSortExpr] = true;
  return S_OK;
}

HRESULT DataSet::put_SortExpr2(TextRef value) {
  ApplySortExpr(value, &sortExpr2_, true);
  if (!value.empty()) given_[kGivenSortExpr2] = true;
  return S_OK;
}

HRESULT DataSet::put_EditableSubSumColumn(int16_t value) {
  editableSubSumColumn_ = value;
  if (value != 0) given_[kGivenEditableSubSumColumn] = true;
  return S_OK;
}

HRESULT DataSet::put_TimeOut(int32_t value) {
  if (value > 0) timeOut_ = value;
  return S_OK;
}

HRESULT DataSet::put_UUIDKeyType(int32_t value) {
  uuidKeyType_ = value;
  if (value > 0) given_[kGivenUUIDKeyType] = true;
  return S_OK;
}

HRESULT DataSet::put_NumberData(int32_t value) {
  numberData_ = value;
  if (value > 0) given_[kGivenNumberData] = true;
  return S_OK;
}

HRESULT DataSet::put_ReadyState(int32_t value) {
  readyState_ = value;
  return S_OK;
}

HRESULT DataSet::SetSendDataHeader(VARIANT_BOOL value) {
  sendDataHeader_ = value == VARIANT_TRUE ? 1 : 0;
  return S_OK;
}

HRESULT DataSet::put_EncryptMethod(TextRef value) {
  encryptMethod_ = CopyOrEmpty(value);
  if (!value.empty()) given_[kGivenEncryptMethod] = true;
  return S_OK;
}

HRESULT DataSet::put_RSAPK(TextRef value) {
  rsapk_ = CopyOrEmpty(value);
  if (!value.empty()) given_[kGivenRSAPK] = true;
  return S_OK;
}

// The list is the text split at ",", with spaces and double quotes removed.
HRESULT DataSet::put_EncodeColumns(TextRef value) {
  Text text = CopyOrEmpty(value);
  if (text.view() == encodeColumns_.view()) return S_OK;
  encodeColumns_ = text;
  encodeColumnList_.clear();
  std::u16string name;
  auto flush = [&] {
    if (!name.empty()) encodeColumnList_.emplace_back(name);
    name.clear();
  };
  for (char16_t c : text.view()) {
    if (c == u',') flush();
    else if (c != u' ' && c != u'"') name.push_back(c);
  }
  flush();
  return S_OK;
}

Text DataSet::VersionText() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", TZDS_VERSION_MAJOR + 0,
                TZDS_VERSION_MINOR + 0, TZDS_VERSION_PATCH + 0, TZDS_VERSION_TWEAK + 0);
  return Text(Widen(buf));
}

HRESULT DataSet::get_Version(Text* out) {
  if (out) *out = VersionText();
  return S_OK;
}

// ---- Layout -------------------------------------------------------------

HRESULT DataSet::SetDataHeader(TextRef layout) {
  if (logical_ || layout.empty()) return S_OK;
  ClearAll();
  int cp = dataCharset_ == CP_UTF16LE ? SystemCodePage() : hostCodePage_;
  storedLayout_ = Utf16ToCodePage(cp, layout.view());
  LayoutReadOptions options;
  options.codePage = cp;
  options.sizeOverCheck = sizeOverCheck_ != 0;
  LayoutReadResult r = ReadLayout(storedLayout_, options, &store_);
  if (r.limitCode != 0) {
    char buf[160];
    std::u16string text;
    if (r.limitCode == kErrColumnSizeOver) {
      text = u"[DSET-50084] The Column size can't be over 6k.\nColumn : [";
      text += r.limitColumn.view();
      std::snprintf(buf, sizeof buf, "] Size : [%d]", r.limitSize);
    } else {
      text = u"[DSET-50083] The DataSet size can't be over 8k.\n";
      std::snprintf(buf, sizeof buf, "Total Size : [%d]", r.limitSize);
    }
    text += Widen(buf);
    CurrentUserPrompt()->Message(Text(text), Text(u"TzDataSet"), MB_OK | MB_ICONWARNING);
    return S_FALSE;
  }
  NotifyLayoutChanged(store_.CountColumn());
  return S_OK;
}

HRESULT DataSet::get_DataHeader(Text* out) {
  if (out) store_.WriteDataHeader(out);
  return S_OK;
}

// ---- Loading ------------------------------------------------------------

void DataSet::SetLoader(std::unique_ptr<Loader> loader) {
  if (loader_) loader_->Stop();
  loader_ = std::move(loader);
}

HRESULT DataSet::Reset() {
  StopImport();
  return loader_ ? loader_->Reset() : E_NOTIMPL;
}

HRESULT DataSet::Append() { return loader_ ? loader_->Append() : E_NOTIMPL; }

void DataSet::SetImporter(std::unique_ptr<Importer> importer) {
  StopImport();
  importer_ = std::move(importer);
}

// While an import runs a second one does nothing; a new one ends the load
// in progress, whose rows would mix with the imported ones.
HRESULT DataSet::ImportXML(TextRef xmlPath, TextRef styleSheetPath, int32_t progressInterval) {
  if (!importer_) return E_NOTIMPL;
  if (importer_->busy()) return S_OK;
  StopTransfer();
  return importer_->ImportXML(xmlPath, styleSheetPath, progressInterval);
}

HRESULT DataSet::ExportXML(TextRef path, TextRef encoding) {
  return importer_ ? importer_->ExportXML(path, encoding) : E_NOTIMPL;
}

HRESULT DataSet::get_SrvErrCode(TextRef type, int32_t index, Variant* out) {
  return loader_ ? loader_->SrvErrCode(type, index, out) : E_NOTIMPL;
}

HRESULT DataSet::get_SrvErrMsg(TextRef type, int32_t index, Text* out) {
  return loader_ ? loader_->SrvErrMsg(type, index, out) : E_NOTIMPL;
}

HRESULT DataSet::get_SrvErrCount(TextRef type, int32_t* out) {
  return loader_ ? loader_->SrvErrCount(type, out) : E_NOTIMPL;
}

// ---- Sinks and events -----------------------------------------------------

HRESULT DataSet::AddDataSink(const std::shared_ptr<Unknown>& sink, uint32_t kind) {
  return listeners_.AddSink(sink, kind);
}

HRESULT DataSet::RemoveDataSink(const std::shared_ptr<Unknown>& sink) {
  return listeners_.RemoveSink(sink);
}

HRESULT DataSet::Advise(const std::shared_ptr<Unknown>& handler, uint32_t* cookie) {
  return listeners_.Advise(handler, cookie);
}

HRESULT DataSet::Unadvise(uint32_t cookie) { return listeners_.Unadvise(cookie); }

std::vector<std::pair<uint32_t, std::shared_ptr<Unknown>>> DataSet::EventConnections()
    const {
  return listeners_.Connections();
}

void DataSet::NotifyRowsetChanged() {
  listeners_.NotifySinks([](DataSetNotify& s) { s.OnRowsetChanged(); });
  listeners_.FireEvent(kEventRowsetChanged, {});
}

void DataSet::NotifyRowPosChanged(int32_t row) {
  listeners_.NotifySinks([row](DataSetNotify& s) { s.OnRowPosChanged(row); });
  listeners_.FireEvent(kEventRowPosChanged, {Variant::I4(row)});
}

void DataSet::NotifyLayoutChanged(int32_t columns) {
  listeners_.NotifySinks([columns](DataSetNotify& s) { s.OnLayoutChanged(columns); });
  listeners_.FireEvent(kEventLayoutChanged, {Variant::I4(columns)});
}

void DataSet::NotifyColumnChanged(int32_t row, int32_t col) {
  listeners_.NotifySinks([row, col](DataSetNotify& s) { s.OnColumnChanged(row, col); });
  Text id = col == 0 ? Text(u"All") : ColumnIdOrUnknown(col);
  listeners_.FireEvent(kEventColumnChanged, {Variant::I4(row), Variant::Str(id)});
}

void DataSet::FireLoadError() { listeners_.FireEvent(kEventLoadError, {}); }

void DataSet::FireDataError(int32_t row, TextRef colid) {
  listeners_.FireEvent(kEventDataError, {Variant::I4(row), Variant::Str(colid.ToText())});
}

bool DataSet::FireFilter(int32_t row) {
  return listeners_.FireEvent(kEventFilter, {Variant::I4(row)});
}

void DataSet::NotifyRowsetAndPosition(int32_t expected) {
  listeners_.NotifySinks([](DataSetNotify& s) { s.OnRowsetChanged(); });
  if (rowPosition_ == expected) {
    int32_t row = rowPosition_ + 1;
    listeners_.NotifySinks([row](DataSetNotify& s) { s.OnRowPosChanged(row); });
  }
  listeners_.FireEvent(kEventRowsetChanged, {});
  if (rowPosition_ == expected)
    listeners_.FireEvent(kEventRowPosChanged, {Variant::I4(rowPosition_ + 1)});
}

void DataSet::NotifyRowsetAndWholeRow(int32_t expected) {
  listeners_.NotifySinks([](DataSetNotify& s) { s.OnRowsetChanged(); });
  if (rowPosition_ == expected) {
    int32_t row = rowPosition_ + 1;
    listeners_.NotifySinks([row](DataSetNotify& s) { s.OnColumnChanged(row, 0); });
  }
  listeners_.FireEvent(kEventRowsetChanged, {});
  if (rowPosition_ == expected)
    listeners_.FireEvent(kEventColumnChanged,
                         {Variant::I4(rowPosition_ + 1), Variant::Str(Text(u"All"))});
}

// ---- Current row --------------------------------------------------------

// A large table has no row handles: its rows are known by the store's
// row key, flipped in the top bit so that "no row" is 0.
constexpr uint64_t kLargeRowKeyBit = uint64_t{1} << 63;

uint64_t DataSet::CurrentRowHandle() {
  if (rowPosition_ < 0 || store_.RowLevel(rowPosition_) != 0) return 0;
  if (store_.largeTableMode())
    return static_cast<uint64_t>(huge_->RowKey(rowPosition_)) ^ kLargeRowKeyBit;
  return store_.RowHandle(rowPosition_);
}

uint64_t DataSet::RememberCurrentRow() {
  uint64_t handle = CurrentRowHandle();
  if (handle == 0) rowPosition_ = -1;
  return handle;
}

void DataSet::FindRememberedRow(uint64_t handle) {
  if (store_.largeTableMode())
    rowPosition_ = handle ? huge_->RowOfKey(static_cast<int64_t>(handle ^ kLargeRowKeyBit)) : -1;
  else
    rowPosition_ = handle ? store_.RowOfHandle(handle) : -1;
  if (rowPosition_ == -1 && store_.CountRow() > 0) rowPosition_ = 0;
}

bool DataSet::LeaveRowCheck(bool fireEvent, bool nameKeyColumn) {
  if (rowPosition_ < 0 || store_.SysStatus(RowList::kVisible, rowPosition_) == kStatusSubtotal) return true;
  int32_t row = rowPosition_ + 1;
  if (!listeners_.SinksAllowRowChange(row)) return false;
  if (fireEvent && !listeners_.FireEvent(kEventCanRowPosChange, {Variant::I4(row)}))
    return false;
  // A listener may have moved or emptied the table meanwhile.
  if (rowPosition_ < 0 || rowPosition_ >= store_.CountRow()) return true;
  row = rowPosition_ + 1;
  int status = store_.SysStatus(RowList::kVisible, rowPosition_);
  if (status == kStatusNormal || status == kStatusDeleted) return true;
  // The required-value and duplicate-key searches are the in-memory
  // store's: a large table's rows are not searched (the switch answers 0,
  // which would name the first column or the first row).
  if (store_.largeTableMode()) return true;
  char buf[64];
  int empty = store_.FirstEmptyRequired(rowPosition_);
  if (empty >= 0) {
    Text id = ColumnIdOrUnknown(empty + 1);
    std::snprintf(buf, sizeof buf, "RowIndex=%d,ColumnID=", row);
    SetError(kErrRequiredMissing, Text(Widen(buf) + id.str()));
    FireDataError(row, id);
    return false;
  }
  int other = store_.FindDuplicateKey(RowList::kVisible, rowPosition_);
  int code = kErrDuplicateKey;
  if (other < 0) {
    other = store_.FindDuplicateKey(RowList::kFiltered, rowPosition_);
    code = kErrDuplicateFilteredKey;
  }
  if (other < 0) return true;
  std::snprintf(buf, sizeof buf, "(Row:%d,DuplicateRow:%d)", row, other + 1);
  SetError(code, Text(Widen(buf)));
  // The buffer writers' event names the first key column ("Unknown"
  // without keys); the row moves' names none.
  Text key(u"Unknown");
  if (nameKeyColumn && store_.CountKey() > 0) {
    Text first;
    int factor = 0;
    if (store_.GetKey(0, &first, &factor) >= 0 && !first.empty()) key = first;
  }
  FireDataError(row, key);
  return false;
}

int DataSet::FilterPass() {
  // A large table has its own run (large_table.cc); its rows do not move
  // one by one.
  if (store_.largeTableMode()) return RunLargeTableFilter() ? 1 : 0;
  int moved = 0;
  // Only the rows that were filtered out before the pass may come back;
  // rows the pass itself hides go behind them.
  const int before = store_.CountFiltered();
  if (store_.largeTableMode()) {
    for (int i = store_.CountRow() - 1; i >= 0; --i) {
      if (FireFilter(i + 1)) continue;
      if (i < store_.CountRow() && store_.FilterOut(i) != -1) ++moved;
    }
  } else {
    // The answers first, then one move of all refused rows: moving each at
    // once would shift the rows after it every time.  Handles keep naming
    // their rows unless a handler made new rows meanwhile; then each is
    // looked up again.
    std::vector<uint64_t> refused;
    const uint64_t made = store_.memory().rowsMade();
    for (int i = store_.CountRow() - 1; i >= 0; --i) {
      const uint64_t asked = store_.RowHandle(i);  // the answer is about this row
      if (!FireFilter(i + 1)) refused.push_back(asked);
    }
    if (store_.memory().rowsMade() == made) {
      moved += store_.FilterOutRows(refused);
    } else {
      for (uint64_t h : refused) {
        const int i = store_.RowOfHandle(h);
        if (i >= 0 && store_.FilterOut(i) != -1) ++moved;
      }
    }
  }
  for (int i = std::min(before, store_.CountFiltered()) - 1; i >= 0; --i) {
    if (!FireFilter(-(i + 1))) continue;
    if (i < store_.CountFiltered() && store_.FilterIn(i) != -1) ++moved;
  }
  return moved;
}

bool DataSet::SortIfKeyed() {
  if (store_.CountSortKey() == 0) return false;
  return SortRows() > 0;
}

Text DataSet::ColumnIdOrUnknown(int32_t col) {
  Text id;
  if (store_.GetColumn(Index(col), &id, nullptr, nullptr, nullptr, nullptr) == 0)
    return Text(u"Unknown");
  return CopyOrEmpty(id);
}

}  // namespace tzds
