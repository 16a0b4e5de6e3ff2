/*
 * Moves table content between the store and exchange buffers, and tells listeners how a load goes.
 * Writing gathers settings, url embedding and protection and hands them to the store's text
 * writers or to the binary row writer. Both load entry points run StartLoad, Take for a part that
 * carries content, then FinishStep, with FailLoad as the way out on bad data. Two flags reset by
 * StartLoad keep the final notifications to one per step. Protected values go through one security
 * link in both directions.
 */
#include "exchange/buffer_exchange.h"

#include <new>

#include "engine/error_codes.h"
#include "exchange/binary_rows_reader.h"
#include "exchange/binary_rows_writer.h"
#include "exchange/encode_columns.h"
#include "exchange/encode_string.h"
#include "exchange/page_content.h"
#include "exchange/row_buffer_intake.h"
#include "exchange/table_store_source.h"

namespace tzds {

namespace {

// GetBuffer2's answer when the writer refused a row.
constexpr HRESULT kRowRefusedResult = static_cast<HRESULT>(0x80009002u);

}  // namespace

// Protected cells through the link while its companion is ready.
class BufferExchange::Unprotector : public ValueUnprotector {
 public:
  // Keeps references only; the link and the target must outlive it.
  Unprotector(SecurityLink& link, LoadTarget& target) : link_(link), target_(target) {}
  bool Unprotect(const RowBufferColumn& column, std::string_view cell, int dataCharset,
                 Variant* out) override {
    // Asked for each cell, because the link may become ready after this object was made. Until
    // then protected cells are reported as not readable.
    if (!link_.ready() || !link_.values()) return false;
    LinkedUnprotector u(*link_.values(), target_.hostCodePage());
    return u.Unprotect(column, cell, dataCharset, out);
  }

 private:
  SecurityLink& link_;
  LoadTarget& target_;
};

// The link fetches the site through the target each time it asks, so the target must outlive this
// object. Members are initialised in the order of their declaration: link_ has to be declared
// before unprotector_, which dereferences it here.
BufferExchange::BufferExchange(LoadTarget& target, LoadSession* session)
    : target_(target), session_(session),
      link_(std::make_shared<SecurityLink>([&target]() -> HostSite& { return target.site(); })),
      unprotector_(std::make_unique<Unprotector>(*link_, target)) {
  // The session gets a plain pointer and no ownership, so it must not read rows after this object
  // is gone.
  if (session_) session_->SetUnprotector(unprotector_.get());
}

// Defined here because Unprotector is complete only in this file, and deleting it through a
// unique_ptr needs the complete type.
BufferExchange::~BufferExchange() = default;

Text BufferExchange::QueryEscaped(TextRef text) {
  try {
    // The qualifier is needed: inside the class the plain name finds this method instead of the
    // free function.
    return Text(tzds::QueryEscaped(text.view()));
  } catch (const std::bad_alloc&) {
    return Text(u"");
  }
}

HRESULT BufferExchange::LinkSecurity(TextRef id) { return link_->Link(id); }

// ---- Writing ----------------------------------------------------------------

HRESULT BufferExchange::WriteTextBuffer(std::string* out) {
  const LoadSettings settings = target_.loadSettings();
  StoreSwitch& store = target_.store();
  const int cp = target_.hostCodePage();
  try {
    // Built in a local string, so *out changes only on full success. With no column to write the
    // answer is S_OK and *out stays as it was.
    std::string text;
    // In large-table mode the store writes nothing: no buffer.
    int rc = store.WriteCodePageHeader(cp, &text);
    if (rc < 0) return rc == kWriteOutOfMemory ? E_OUTOFMEMORY : E_FAIL;
    if (rc == 0) return S_OK;  // no column to write: no buffer
    PageContentLookup components(target_.site());
    EmbedContext host;
    host.ownName = target_.site().DisplayName();
    host.site = &components;
    rc = settings.useChangeInfo ? store.WriteCodePageChanges(host, cp, &text, settings.useUpdate)
                                : store.WriteCodePageAllRows(host, cp, &text);
    if (rc < 0) return rc == kWriteOutOfMemory ? E_OUTOFMEMORY : E_FAIL;
    *out = std::move(text);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT BufferExchange::WriteRowBuffer(std::string* out, int32_t* rows) {
  StoreSwitch& store = target_.store();
  // A large table is not written back: its binary writers answer nothing.
  if (store.largeTableMode()) return E_FAIL;
  try {
    const LoadSettings settings = target_.loadSettings();
    const TableStore& memory = store.memory();
    TableStoreSource source(memory);
    PageContentLookup components(target_.site());
    EmbedContext host;
    host.ownName = target_.site().DisplayName();
    host.site = &components;
    CallerUrlEmbedder embedder(memory.columns(), host);
    const Text tableName = host.ownName;
    // The options hold views and plain pointers to locals of this block, such as the table name
    // and the embedder, so those must live until the writer returns.
    RowBufferOptions options;
    options.tableName = tableName.view();
    options.dataCharset = target_.dataCharset();
    options.hostCodePage = target_.hostCodePage();
    options.dataHeaderSizes = settings.sendDataHeader;
    options.useUpdate = settings.useUpdate;
    options.embedder = &embedder;
    // Declared outside the condition below for the same reason: options.protector points to it
    // during the write.
    std::unique_ptr<LinkedProtector> protector;
    std::vector<std::u16string> listed = ParseEncodeColumns(settings.encodeColumns.view());
    // Listed columns are written protected only while the companion is
    // ready; otherwise they go as they are.
    if (!listed.empty() && link_->ready() && link_->values()) {
      protector = std::make_unique<LinkedProtector>(*link_->values(), std::move(listed),
                                                    options.dataCharset, options.hostCodePage);
      options.protector = protector.get();
    }
    const RowSelection selection =
        settings.useChangeInfo ? RowSelection::kChanges : RowSelection::kAllRows;
    int rc = tzds::WriteRowBuffer(source, selection, options, out, rows);
    if (rc == 0) return S_OK;
    out->clear();
    *rows = 0;
    // A refused row is told apart from other failures: it sets an error on the target and fires an
    // event with the current row, counted from 1, and the first key. "Unknown" stands in when
    // there is no key, it can't be read or it is empty.
    if (rc == kRowBufferRowRefused) {
      target_.SetError(kErrBufferWrite);
      Text key;
      int factor = 0;
      if (store.CountKey() == 0 || store.GetKey(0, &key, &factor) < 0 || key.empty())
        key = Text(u"Unknown");
      target_.listeners().FireEvent(
          kEventDataError, {Variant::I4(target_.currentRow() + 1), Variant::Str(key)});
      return kRowRefusedResult;
    }
    return rc == kRowBufferOutOfMemory ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    out->clear();
    *rows = 0;
    return E_OUTOFMEMORY;
  }
}

// ---- Loading ----------------------------------------------------------------

void BufferExchange::StartLoad(bool announce) {
  // Resets the once-only flags before anyone is told, so this step can report its own end.
  sinksCompleted_ = false;
  scriptTold_ = false;
  target_.SetCurrentRow(-1);
  if (announce) {
    Listeners& listeners = target_.listeners();
    listeners.NotifySinks([](DataSetNotify& s) { s.OnLoadStarted(); });
    // Positions given to listeners count from 1, so 0 matches the current row of -1, meaning no
    // row.
    listeners.NotifySinks([](DataSetNotify& s) { s.OnRowPosChanged(0); });
    listeners.FireEvent(kEventLoadStarted, {});
    listeners.FireEvent(kEventRowPosChanged, {Variant::I4(0)});
  }
  target_.ClearError();
}

void BufferExchange::SinksCompletedOnce() {
  if (sinksCompleted_) return;
  // Set before the sinks are called, so that a sink leading back here isn't told a second time.
  // Failed loads pass through here too.
  sinksCompleted_ = true;
  const int32_t rows = target_.store().CountRow();
  target_.listeners().NotifySinks([rows](DataSetNotify& s) { s.OnLoadCompleted(rows); });
}

// Rows already in the store stay there, and the first becomes current. State, error and position
// are settled before listeners are called. The result is always E_FAIL, so callers can return it
// directly.
HRESULT BufferExchange::FailLoad(int code, TextRef detail) {
  target_.SetStatus(LoadStatus::kFailed);
  target_.SetError(code, detail);
  StoreSwitch& store = target_.store();
  store.ClearAllMark();
  if (store.CountRow() > 0) {
    target_.SetCurrentRow(0);
    store.SetRowMark(0, 1);
  } else {
    target_.SetCurrentRow(-1);
  }
  SinksCompletedOnce();
  // Shared with FinishStep: after one StartLoad the script hears either of an error or of
  // completion, not both.
  if (!scriptTold_) {
    scriptTold_ = true;
    target_.FireLoadError();
  }
  return E_FAIL;
}

// Reads and loads one content; 0 or the failing code (already reported).
int BufferExchange::Take(std::string_view content, bool sizeOverCheck) {
  IntakeResult r = TakeRowBuffer(target_, content, sizeOverCheck, unprotector_.get());
  // The failure is fully reported here; callers just return E_FAIL and must not call FailLoad
  // again.
  if (r.code) FailLoad(r.code, r.detail);
  return r.code;
}

// `progress` reports the row count before the filter, sort and subtotal passes; the completion
// notices count again afterwards. The current row is chosen after those passes, since they may
// change which row comes first.
void BufferExchange::FinishStep(bool progress, bool complete) {
  Listeners& listeners = target_.listeners();
  StoreSwitch& store = target_.store();
  target_.NotifyLayoutChanged();
  if (progress) {
    const int32_t rows = store.CountRow();
    listeners.NotifySinks([rows](DataSetNotify& s) { s.OnLoadProcess(rows); });
    listeners.FireEvent(kEventLoadProcess, {Variant::I4(rows)});
  }
  target_.ApplyFilterPass();
  target_.ApplySort();
  target_.ApplySubtotals();
  target_.ClearError();
  store.ClearAllMark();
  if (store.CountRow() > 0) {
    target_.SetCurrentRow(0);
    store.SetRowMark(0, 1);
  } else {
    target_.SetCurrentRow(-1);
  }
  // A step that isn't the last stops here, and the status stays at loading.
  if (!complete) return;
  target_.SetStatus(LoadStatus::kLoaded);
  SinksCompletedOnce();
  if (!scriptTold_) {
    scriptTold_ = true;
    listeners.FireEvent(kEventLoadCompleted, {Variant::I4(store.CountRow())});
  }
  // Read again after the completion notices, whose listeners may have moved the position. Row 0 is
  // announced as 1.
  const int32_t row = target_.currentRow();
  if (row >= 0) {
    listeners.NotifySinks([row](DataSetNotify& s) { s.OnRowPosChanged(row + 1); });
    listeners.FireEvent(kEventRowPosChanged, {Variant::I4(row + 1)});
  }
}

HRESULT BufferExchange::LoadRowBuffer(std::string_view framed) {
  StartLoad(true);
  *target_.layout() = "4022";
  target_.SetStatus(LoadStatus::kLoading);
  // The size is checked before indexing, and the cast is needed because a signed char holding 0xFF
  // would compare as -1. Without the leading 0xFF the letter is a zero byte.
  const char letter = framed.size() >= 2 && static_cast<unsigned char>(framed[0]) == 0xFF
                          ? framed[1]
                          : '\0';
  if (letter != kBlockWhole && letter != kBlockFirst && letter != kBlockFurther &&
      letter != kBlockEnd)
    return FailLoad(kErrBadData, TextRef());
  // A whole or first block replaces the table; a further block adds to what is there.
  if (letter == kBlockWhole || letter == kBlockFirst) {
    target_.store().ClearAll();
    target_.SetCurrentRow(-1);
  }
  if (letter != kBlockEnd) {
    RowBufferFrame frame;
    if (ReadRowBufferFrame(framed, &frame) != 0) return FailLoad(kErrBadData, TextRef());
    if (Take(frame.content, target_.loadSettings().sizeOverCheck)) return E_FAIL;
  }
  // A whole block completes without a progress notice, first and further blocks give progress
  // only, and an end block completes without its content being read.
  const bool parts = letter == kBlockFirst || letter == kBlockFurther;
  FinishStep(parts, letter == kBlockWhole || letter == kBlockEnd);
  return S_OK;
}

HRESULT BufferExchange::LoadRowBufferPart(std::string_view content, int32_t cflag,
                                          int32_t ptype, int32_t utfFlag) {
  // Set before anything else, so the character set is in place when Take reads the content.
  target_.SetDataCharset(utfFlag);
  StartLoad(cflag == 0);
  *target_.layout() = "50";
  target_.SetStatus(LoadStatus::kLoading);
  // cflag is 0 for the opening part, 1 for a further one and 2 for the end. A further part is
  // accepted only with ptype 1.
  if ((cflag == 1 && ptype == 0) || (ptype != 0 && ptype != 1) || cflag < 0 || cflag > 2)
    return FailLoad(kErrBadData, TextRef());
  if (cflag == 0) {
    target_.store().ClearAll();
    target_.SetCurrentRow(-1);
  }
  // With cflag 2 the content is ignored. Progress is reported for parts with ptype 1, and only
  // cflag 2 completes the load.
  if (cflag != 2 && Take(content, false)) return E_FAIL;
  FinishStep(ptype == 1 && cflag != 2, cflag == 2);
  return S_OK;
}

}  // namespace tzds
