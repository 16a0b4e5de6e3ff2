#include "exchange/row_store_text.h"

#include <new>

#include "engine/value_text.h"

namespace tzds {

namespace {

// A url column (neither constant nor ref) whose text differs from the
// text as loaded, ignoring ASCII case.
bool UrlChanged(const Columns& columns, const SourceRow& row) {
  if (row.loaded == row.image) return false;
  for (int c = 0; c < columns.Count(); ++c) {
    const ColumnInfo& col = columns[c];
    if (col.type != kTypeUrl || col.IsConstant() || col.prop == kPropRef) continue;
    if (CompareNameNoCase(columns.SlotText(row.image, c), columns.SlotText(row.loaded, c)) != 0)
      return true;
  }
  return false;
}

bool CallerSetUrl(const Columns& columns, const SourceRow& row) {
  const int status = row.image->status;
  return status == kStatusInserted || (status == kStatusUpdated && UrlChanged(columns, row));
}

}  // namespace

int WriteRowStoreCodePageLines(TableStore& memory, const RowStoreSource& rows,
                               const EmbedContext& host, int codePage, bool changes,
                               bool useUpdate, std::string* buffer) {
  const Columns& columns = memory.columns();
  const int count = rows.RowCount(SourceList::kVisible);
  int lines = 0;
  // The rows whose status is `status` (none: every row but deleted and
  // subtotal rows) and that pass `pick`, as `letter` lines.
  auto pass = [&](int status, char letter, bool loaded, bool embed, auto pick) {
    for (int i = 0; i < count; ++i) {
      const int s = rows.RowStatus(SourceList::kVisible, i);
      if (status >= 0 ? s != status : s == kStatusDeleted || s == kStatusSubtotal) continue;
      const SourceRow row = rows.Row(SourceList::kVisible, i);
      if (!pick(row)) continue;
      int rc = memory.AppendCodePageImageLine(host, codePage, letter,
                                              loaded ? row.loaded : row.image,
                                              embed && CallerSetUrl(columns, row), buffer);
      if (rc < 0) return rc;
      ++lines;
    }
    return 0;
  };
  auto all = [](const SourceRow&) { return true; };
  auto urlChanged = [&](const SourceRow& r) { return UrlChanged(columns, r); };
  auto urlKept = [&](const SourceRow& r) { return !UrlChanged(columns, r); };
  int rc = 0;
  try {
    if (!changes) {
      rc = pass(-1, 'I', false, true, all);
    } else {
      const bool urlMode = useUpdate || columns.HasWritableUrl();
      rc = pass(kStatusDeleted, 'D', true, false, all);
      if (urlMode) {
        if (rc == 0) rc = pass(kStatusUpdated, 'D', true, false, urlChanged);
        if (rc == 0) rc = pass(kStatusUpdated, 'U', false, false, urlKept);
        if (rc == 0) rc = pass(kStatusUpdated, 'I', false, true, urlChanged);
      } else {
        if (rc == 0) rc = pass(kStatusUpdated, 'D', true, false, all);
        if (rc == 0) rc = pass(kStatusUpdated, 'I', false, false, all);
      }
      if (rc == 0) rc = pass(kStatusInserted, 'I', false, urlMode, all);
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(*buffer);
    rc = kWriteOutOfMemory;
  }
  return rc < 0 ? rc : lines;
}

}  // namespace tzds
