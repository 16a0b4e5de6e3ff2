/*
 * Feeds the binary row buffer writer from the store and loads the content behind url values that
 * the caller set. Row pairs the image to be written with the image as loaded; Embed has
 * SetByCaller compare the two before it looks for a component or opens a file. The side list is
 * captured once, in the constructor, so its count and indexes come from side_, while the other two
 * lists are asked of the store at each call.
 */
#include "exchange/table_store_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
  // turns away whatever is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    content->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read may return fewer bytes than asked, so it is repeated up to the size fstat gave; a file
    // that ends earlier leaves got short and the result false.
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
    // With image and loaded equal, SetByCaller accepts a side row only when its status is
    // inserted.
    r.image = r.loaded = side_[index];
    r.status = r.image->status;
    return r;
  }
  r.image = store_.RowImage(ListOf(list), index);
  r.loaded = store_.LoadedImage(r.image);
  r.status = store_.ChangeStatus(ListOf(list), index);
  return r;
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

// Returns 1 with content filled, 0 when there is nothing to embed, or a kRowBuffer error code.
int CallerUrlEmbedder::Embed(const SourceRow& row, int column, std::u16string_view url,
                             UrlContent* content) {
  if (url.empty() || !SetByCaller(columns_, row, column)) return 0;
  // Only a plain name can be a component: "notes" is looked up first, "notes.txt" goes straight to
  // the file.
  const bool namesComponent = url.find_first_of(u".\\/:") == url.npos;
  if (host_.site && namesComponent && CompareNameNoCase(url, host_.ownName) != 0) {
    if (auto component = host_.site->FindContentComponent(Text(url))) {
      HRESULT hr = component->GetContent(&content->bytes);
      // Running out of memory is not retried; after another failure the bytes are cleared so that
      // the alternate starts empty.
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
