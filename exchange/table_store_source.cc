#include "exchange/table_store_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/value_text.h"
#include "platform/code_page.h"

namespace tzds {

namespace {

constexpr size_t kMaxKindUnits = 8;

RowList ListOf(SourceList list) {
  return list == SourceList::kFiltered ? RowList::kFiltered : RowList::kVisible;
}

// A regular file read whole; false when it is none or cannot be read.
bool ReadRegularFile(const std::string& path, std::string* content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    content->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < content->size()) {
      ssize_t r = ::read(fd, &(*content)[got], content->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    ok = got == content->size();
  }
  ::close(fd);
  return ok;
}

}  // namespace

TableStoreSource::TableStoreSource(const TableStore& store) : store_(store) {
  for (int i = 0; i < store.SideCount(); ++i)
    if (const RowRecord* r = store.SideImage(i)) side_.push_back(r);
}

int TableStoreSource::ColumnCount() const { return store_.columns().Count(); }

const ColumnInfo& TableStoreSource::Column(int column) const { return store_.columns()[column]; }

std::u16string_view TableStoreSource::ConstantText(int column) const {
  return store_.columns().Constant(column).view();
}

int TableStoreSource::RowCount(SourceList list) const {
  if (list == SourceList::kSide) return static_cast<int>(side_.size());
  // Counting changes nothing; the store's counters are not const.
  auto& store = const_cast<TableStore&>(store_);
  return list == SourceList::kVisible ? store.CountRow() : store.CountFiltered();
}

SourceRow TableStoreSource::Row(SourceList list, int index) const {
  SourceRow r;
  if (list == SourceList::kSide) {
    r.image = r.loaded = side_[index];
    r.status = r.image->status;
    return r;
  }
  r.image = store_.RowImage(ListOf(list), index);
  r.loaded = store_.LoadedImage(r.image);
  r.status = store_.ChangeStatus(ListOf(list), index);
  return r;
}

RowStoreSource::RowStoreSource(const Columns& columns, RowStore& rows)
    : columns_(columns), rows_(rows) {
  const size_t units = (static_cast<size_t>(std::max(columns.RowSize(), 0)) + 7) / 8;
  current_.resize(std::max<size_t>(units, (sizeof(RowRecord) + 7) / 8));
  loaded_.resize(current_.size());
}

int RowStoreSource::ColumnCount() const { return columns_.Count(); }

const ColumnInfo& RowStoreSource::Column(int column) const { return columns_[column]; }

std::u16string_view RowStoreSource::ConstantText(int column) const {
  return columns_.Constant(column).view();
}

int RowStoreSource::RowCount(SourceList list) const {
  return list == SourceList::kVisible ? rows_.CountRow() : 0;
}

int RowStoreSource::RowStatus(SourceList, int index) const {
  return rows_.CombinedStatus(RowList::kVisible, index);
}

// Values are put into the image by the layout, as the store keeps them:
// numbers as their bytes, texts up to their slot's end.
void RowStoreSource::Fill(int index, bool loaded, RowRecord* image) const {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(image);
  std::memset(bytes, 0, current_.size() * sizeof(uint64_t));
  image->status = static_cast<int16_t>(rows_.SysStatus(RowList::kVisible, index));
  image->userStatus = static_cast<int16_t>(rows_.UserStatus(RowList::kVisible, index));
  image->mark = static_cast<int16_t>(rows_.RowMark(index));
  image->level = static_cast<int16_t>(rows_.RowLevel(index));
  Variant v;
  for (int c = 0; c < columns_.Count(); ++c) {
    const ColumnInfo& col = columns_[c];
    if (!col.HasStorage()) continue;
    const int got = loaded ? rows_.OrgValue(RowList::kVisible, index, c, &v)
                           : rows_.Value(RowList::kVisible, index, c, &v);
    if (got <= 0) continue;  // an unreadable value is written empty
    uint8_t* at = bytes + col.offset;
    switch (col.type) {
      case kTypeInt:
        if (v.vt == VT_I4) std::memcpy(at, &v.lVal, sizeof v.lVal);
        break;
      case kTypeBigint:
        if (v.vt == VT_I8) std::memcpy(at, &v.llVal, sizeof v.llVal);
        break;
      case kTypeDecimal:
        if (v.vt == VT_R8) std::memcpy(at, &v.dblVal, sizeof v.dblVal);
        break;
      default: {
        if (v.vt != VT_BSTR) break;
        const std::u16string_view text = v.bstrVal.view();
        const size_t units = std::min(text.size(), static_cast<size_t>(col.byteLength) / 2);
        if (units) std::memcpy(at, text.data(), units * sizeof(char16_t));
        break;
      }
    }
  }
}

SourceRow RowStoreSource::Row(SourceList, int index) const {
  SourceRow r;
  auto* image = reinterpret_cast<RowRecord*>(current_.data());
  Fill(index, false, image);
  r.image = r.loaded = image;
  r.status = rows_.CombinedStatus(RowList::kVisible, index);
  if (image->status == kStatusUpdated) {
    auto* loaded = reinterpret_cast<RowRecord*>(loaded_.data());
    Fill(index, true, loaded);
    r.loaded = loaded;
  }
  return r;
}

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

bool CallerUrlEmbedder::SetByCaller(const Columns& columns, const SourceRow& row, int column) {
  // The row's own status: a user status does not make a loaded url the
  // caller's.
  const int status = row.image->status;
  if (status == kStatusInserted) return true;
  if (status != kStatusUpdated || !row.loaded || row.loaded == row.image) return false;
  return CompareNameNoCase(columns.SlotText(row.image, column),
                           columns.SlotText(row.loaded, column)) != 0;
}

int CallerUrlEmbedder::Embed(const SourceRow& row, int column, std::u16string_view url,
                             UrlContent* content) {
  if (url.empty() || !SetByCaller(columns_, row, column)) return 0;
  const bool namesComponent = url.find_first_of(u".\\/:") == url.npos;
  if (host_.site && namesComponent && CompareNameNoCase(url, host_.ownName) != 0) {
    if (auto component = host_.site->FindContentComponent(Text(url))) {
      HRESULT hr = component->GetContent(&content->bytes);
      if (Failed(hr) && hr != E_OUTOFMEMORY) {
        content->bytes.clear();
        hr = component->GetContentAlternate(&content->bytes);
      }
      if (Failed(hr)) return hr == E_OUTOFMEMORY ? kRowBufferOutOfMemory : kRowBufferWriteFailed;
      content->kind = "RTF";
      return 1;
    }
  }
  if (!ReadRegularFile(Utf16ToUtf8(url), &content->bytes)) return kRowBufferWriteFailed;
  if (content->bytes.empty()) return 0;
  size_t dot = url.rfind(u'.');
  content->kind =
      dot == url.npos ? std::string("NULL") : Utf16ToUtf8(url.substr(dot + 1, kMaxKindUnits));
  return 1;
}

}  // namespace tzds
