#include "largestore/huge_store.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "engine/row_fields.h"
#include "engine/value_text.h"
#include "largestore/huge_path.h"
#include "largestore/huge_table_reader.h"
#include "platform/ascii.h"
#include "platform/code_page.h"

namespace tzds {

namespace {

constexpr size_t kIndexReserve = 10000;
// AppendLineOnWorkers: the line is for this thread's own filler.
constexpr int kFillHere = -2;

RowRecord* AsRow(uint8_t* p) { return reinterpret_cast<RowRecord*>(p); }
const RowRecord* AsRow(const uint8_t* p) { return reinterpret_cast<const RowRecord*>(p); }

int32_t CacheLimit(int32_t rowSize, int32_t rows) {
  const uint64_t bytes = static_cast<uint64_t>(rowSize) * static_cast<uint64_t>(rows);
  if (bytes <= kHugeCacheBytes) return rows;
  return static_cast<int32_t>(std::max<uint64_t>(1, kHugeCacheBytes / static_cast<uint64_t>(rowSize)));
}

std::u16string AsciiLowerText(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

int ParseInt(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i] - u'0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return static_cast<int>(negative ? -v : v);
}

// Geometric growth by a quarter (not the vector's doubling), so that the
// index and the column caches stay within 1.25 times their contents.
template <typename Vector>
void GrowByAQuarter(Vector* v, size_t needed) {
  if (needed <= v->capacity()) return;
  v->reserve(std::max(needed, v->capacity() + v->capacity() / 4 + kIndexReserve));
}

}  // namespace

HugeStore::HugeStore(Columns* columns)
    : columns_(columns),
      retire_([this](const HugeFillWorkers::Written& w) { return RetireWritten(w); }) {}

HugeStore::~HugeStore() { ClearCore(); }

// ---- settings ----

void HugeStore::SetFolderTemplate(TextRef folderTemplate) {
  std::u16string_view t = folderTemplate.view();
  if (t.empty()) return;
  if (t.back() == u'\\' || t.back() == u'/') t.remove_suffix(1);
  folderTemplate_ = Text(t);
}

void HugeStore::SetFileName(TextRef name) {
  explicitName_ = true;
  if (name.empty() || EqualsIgnoreAsciiCase(name.view(), u"null")) {
    fileName_.SetNull();
    reuseName_.clear();
    return;
  }
  fileName_ = name.ToText();
  reuseName_ = SafeFileName(name);
}

void HugeStore::NameFromDataId(TextRef dataId) {
  if (explicitName_) return;
  fileName_ = LastPartOfDataId(dataId);
  reuseName_ = dataId.empty() ? std::string() : ReuseNameFromDataId(dataId);
}

int HugeStore::CacheColumn(TextRef parameter, TextRef name) {
  try {
    std::u16string lower = AsciiLowerText(name.view());
    auto it = std::find(cacheNames_.begin(), cacheNames_.end(), lower);
    if (EqualsIgnoreAsciiCase(parameter.view(), u"Add")) {
      if (it != cacheNames_.end()) return 1;
      cacheNames_.push_back(std::move(lower));
      return 0;
    }
    if (EqualsIgnoreAsciiCase(parameter.view(), u"Del")) {
      if (it == cacheNames_.end()) return 1;
      cacheNames_.erase(it);
      return 0;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

void HugeStore::SetRowRange(TextRef value) {
  std::u16string_view v = value.view();
  size_t comma = v.find(u',');
  if (comma == std::u16string_view::npos) {
    SetWindow(0, 0);
    return;
  }
  SetWindow(ParseInt(v.substr(0, comma)), ParseInt(v.substr(comma + 1)));
}

void HugeStore::SetWindow(int start, int count) {
  // The count is kept as given: it is limited by the rows present when the
  // window is used, so a window set before a load keeps its count.
  windowStart_ = std::max(start, 0);
  windowCount_ = count < 0 ? -1 : count;
}

void HugeStore::WidenWindow() {
  savedStart_ = windowStart_;
  savedCount_ = windowCount_;
  windowStart_ = 0;
  windowCount_ = -1;
}

void HugeStore::RestoreWindow() {
  windowStart_ = savedStart_;
  windowCount_ = savedCount_;
}

std::string HugeStore::FilePath() const {
  if (!file_ || file_->name().empty()) return std::string();
  return folderPath_ + "/" + file_->name();
}

// ---- setup and teardown ----

void HugeStore::SetFailed(const std::string& why) {
  failed_ = true;
  if (ready_) broken_ = true;  // an edit that did not reach the file
  error_ = why;
  if (file_) file_->Unlink();
}

void HugeStore::SetBroken(const std::string& why) {
  broken_ = true;
  error_ = why;
  readCache_.count = 0;
  if (file_) file_->Unlink();  // never reused
}

int HugeStore::OpenFolder(std::string* why) const {
  std::string path;
  int dir = OpenHugeFolder(origin_, folderTemplate_, &path, why);
  if (dir >= 0) const_cast<HugeStore*>(this)->folderPath_ = path;
  return dir;
}

void HugeStore::SizeCaches() {
  writeCache_.limit = CacheLimit(rowSize_, kHugeWriteCacheRows);
  readCache_.limit = CacheLimit(rowSize_, kHugeReadCacheRows);
  // Left unfilled: a slot is written whole before it counts, so a cache
  // touches only the pages its rows reach (a small table, a few).
  writeCache_.bytes.reset(new uint8_t[static_cast<size_t>(writeCache_.limit) * rowSize_]);
  readCache_.bytes.reset(new uint8_t[static_cast<size_t>(readCache_.limit) * rowSize_]);
  writeCache_.count = readCache_.count = 0;
}

void HugeStore::SetUpColumnCaches() {
  columnCaches_.clear();
  auto cached = [this](int c) {
    for (const ColumnCache& cc : columnCaches_)
      if (cc.column == c) return true;
    return false;
  };
  for (const std::u16string& name : cacheNames_) {
    int found = -1;
    // An exact name first, then the first name that begins with it.
    for (int c = 0; c < columns_->Count() && found < 0; ++c)
      if ((*columns_)[c].HasStorage() &&
          EqualsIgnoreAsciiCase((*columns_)[c].id.view(), std::u16string_view(name)))
        found = c;
    for (int c = 0; c < columns_->Count() && found < 0; ++c)
      if ((*columns_)[c].HasStorage() &&
          StartsWithIgnoreAsciiCase((*columns_)[c].id.view(), std::u16string_view(name)))
        found = c;
    if (found < 0 || cached(found)) continue;
    const ColumnInfo& c = (*columns_)[found];
    columnCaches_.push_back(ColumnCache{found, c.byteLength, c.offset, {}});
  }
}

bool HugeStore::CreateTable() {
  ClearCore();
  if (columns_->Count() == 0 || columns_->RowSize() < kRowHeaderSize) {
    error_ = "the table has no columns";
    return false;
  }
  rowSize_ = columns_->RowSize();
  descs_.clear();
  for (int c = 0; c < columns_->Count(); ++c) descs_.push_back((*columns_)[c]);
  SizeCaches();
  std::string why;
  int dir = OpenFolder(&why);
  if (dir < 0) {
    error_ = why;
    return false;
  }
  // Without reuse an old table of the same name must not be reopened later.
  if (!reuse_ && !reuseName_.empty()) HugeFile::RemoveIfOurs(dir, reuseName_);
  file_ = std::make_unique<HugeFile>();
  bool created = file_->CreateTemporary(dir);
  ::close(dir);
  if (!created) {
    error_ = file_->why();
    file_.reset();
    return false;
  }
  SetUpColumnCaches();
  newRow_.reset(new uint8_t[rowSize_]());
  readRow_.reset(new uint8_t[rowSize_]());
  index_.reserve(kIndexReserve);
  layoutOk_ = true;
  return true;
}

void HugeStore::ClearCore() {
  // The workers stop (and drop what they were not given yet) before the
  // write cache and the file go.
  workers_.reset();
  direct_.reset();
  workersTried_ = false;
  if (file_) {
    bool keep = reuse_ && file_->published() && !failed_ && !broken_;
    if (!keep) file_->Unlink();
    file_.reset();
  }
  BigArray<IndexEntry>().swap(index_);
  std::vector<ColumnCache>().swap(columnCaches_);
  std::vector<std::unique_ptr<uint8_t[]>>().swap(memoryRows_);
  BigVector<int32_t>().swap(visible_);
  BigVector<int32_t>().swap(filtered_);
  BigVector<uint8_t>().swap(flags_);
  originals_.clear();
  writeCache_.bytes.reset();
  readCache_.bytes.reset();
  writeCache_.count = readCache_.count = 0;
  fileRows_ = flushedRows_ = 0;
  ready_ = reopened_ = finished_ = failed_ = broken_ = false;
  layoutOk_ = false;
  error_.clear();
}

bool HugeStore::LayoutMatches() const {
  if (columns_->RowSize() != rowSize_ ||
      columns_->Count() != static_cast<int>(descs_.size()))
    return false;
  for (int c = 0; c < columns_->Count(); ++c) {
    const ColumnInfo& a = (*columns_)[c];
    const ColumnInfo& d = descs_[c];
    if (a.type != d.type || a.prop != d.prop || a.byteLength != d.byteLength ||
        a.offset != d.offset)
      return false;
  }
  return true;
}

void HugeStore::RowSizeChanged(int /*rowSize*/) {
  if (ready_ || fileRows_ > 0) {
    // A table with rows keeps its layout; another one makes it unreadable.
    layoutOk_ = LayoutMatches();
    return;
  }
  if (file_) ClearCore();
  needsInit_ = true;
}

int HugeStore::ClearRows() {
  const int n = static_cast<int>(index_.size());
  const bool hadTable = rowSize_ > 0;
  ClearCore();
  needsInit_ = hadTable && columns_->RowSize() > 0;
  savedStart_ = 0;  // the window itself stays as it was
  savedCount_ = -1;
  return n;
}

// ---- adding rows ----

int HugeStore::StoreNewRow(int row, int status, int level) {
  if (index_.size() >= static_cast<size_t>(INT32_MAX)) {
    error_ = "the large table cannot hold more than 2147483647 rows";
    return -1;
  }
  RowRecord* image = AsRow(newRow_.get());
  image->status = static_cast<int16_t>(status);
  image->level = static_cast<int16_t>(status == kStatusSubtotal ? level : 0);
  image->link = 0;
  IndexEntry e{image->status, 0, 0, image->level, -1, -1};
  // A finished table keeps added rows in memory.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[rowSize_]);
  std::memcpy(copy.get(), newRow_.get(), rowSize_);
  const IndexEntry m = MemoryEntry(std::move(copy));
  e.memoryRow = m.memoryRow;
  if (Filtered()) {
    // The lists hold index positions: the entry goes to the end of the
    // index and its position into the visible list.
    const int at = std::clamp(row, 0, static_cast<int>(visible_.size()));
    GrowByAQuarter(&index_, index_.size() + 1);
    index_.push_back(e);
    visible_.insert(visible_.begin() + at, static_cast<int32_t>(index_.size() - 1));
    return at;
  }
  const int size = WindowSize();
  const int at = std::clamp(row, 0, size);
  const size_t start = std::min<size_t>(static_cast<size_t>(windowStart_), index_.size());
  index_.insert(index_.begin() + static_cast<ptrdiff_t>(start + at), e);
  return at;
}

HugeStore::IndexEntry HugeStore::MemoryEntry(std::unique_ptr<uint8_t[]> image) {
  const RowRecord* r = AsRow(image.get());
  IndexEntry e{r->status, 0, 0, r->level, -1, static_cast<int32_t>(memoryRows_.size())};
  memoryRows_.push_back(std::move(image));
  return e;
}

template <typename Fill>
int HugeStore::AddRow(int row, int status, int level, Fill fill) {
  try {
    if (needsInit_) {
      needsInit_ = false;
      if (!CreateTable()) return -1;
    }
    if (!Usable() || failed_) return -1;
    if (!ready_) return AppendFileRow(status, level, fill);
    std::memset(newRow_.get(), 0, rowSize_);
    fill(AsRow(newRow_.get()));
    int at = StoreNewRow(row, status, level);
    std::memset(newRow_.get(), 0, rowSize_);
    return at;
  } catch (const std::bad_alloc&) {
    SetFailed("out of memory adding a row to the large table");
    return -1;
  }
}

// A row of the load is filled in its place in the write cache: no copy of
// the image, and the cache's one buffer serves the whole load.
template <typename Fill>
int HugeStore::AppendFileRow(int status, int level, Fill fill) {
  if (index_.size() >= static_cast<size_t>(INT32_MAX)) {
    error_ = "the large table cannot hold more than 2147483647 rows";
    return -1;
  }
  uint8_t* slot = NextWriteSlot();
  if (!slot) return -1;
  std::memset(slot, 0, rowSize_);
  RowRecord* image = AsRow(slot);
  fill(image);
  image->status = static_cast<int16_t>(status);
  image->level = static_cast<int16_t>(status == kStatusSubtotal ? level : 0);
  image->link = 0;
  GrowByAQuarter(&index_, index_.size() + 1);
  index_.push_back(IndexEntry{image->status, 0, 0, image->level, fileRows_, -1});
  ++writeCache_.count;  // the row counts only once it is whole
  ++fileRows_;
  return static_cast<int>(index_.size()) - 1;
}

const HugeStore::LinePage& HugeStore::PageOf(int codePage) {
  if (linePage_.asked != codePage || !linePage_.fixed) {
    // A page that resolves to itself does not depend on the system page
    // and is kept; any other is resolved again for every line.
    linePage_.asked = codePage;
    linePage_.page = ResolveCodePage(codePage);
    linePage_.lead = LeadBytes(linePage_.page);
    linePage_.ascii = IsAsciiCompatible(linePage_.page);
    linePage_.fixed = linePage_.page == codePage;
  }
  return linePage_;
}

int HugeStore::InsertCodePageRow(int row, int codePage, CodePageBytes line,
                                 int status, int level) {
  // A line longer than a batch holds is filled here: the batches in flight
  // then never hold more than twice their size each.
  if (fillWorkers_ != 0 && !ready_ && line.size() <= HugeFillWorkers::kBatchLineBytes) {
    const int added = AppendLineOnWorkers(codePage, line, status, level);
    if (added != kFillHere) return added;
  }
  return AddRow(row, status, level, [&](RowRecord* r) {
    if (line.data() == nullptr) return;
    const LinePage& page = PageOf(codePage);
    // Every field goes into a fresh, all-zero image once: the row reader's
    // setter stores what the general one would.
    ReadRowFields(*columns_, line.data(), line.size(), page.lead, &fieldBytes_,
                  [&](int column, std::string_view f) {
                    if ((*columns_)[column].HasStorage())
                      columns_->FillCodePageField(r, column, page.page, page.ascii, f);
                  });
  });
}

// A row of the load goes to the workers as its line: the index entry is
// made here at once, in row order, and the image is filled and written by
// a worker; the cached columns and the read cache take it when its batch
// is retired (RetireWritten), also in row order.  Before the first
// line the write cache is flushed: its slots become the workers' batches.
int HugeStore::AppendLineOnWorkers(int codePage, CodePageBytes line, int status, int level) {
  try {
    if (needsInit_) {
      needsInit_ = false;
      if (!CreateTable()) return -1;
    }
    if (!Usable() || failed_) return -1;
    if (ready_) return kFillHere;
    if (!workers_) {
      if (workersTried_) return kFillHere;
      workersTried_ = true;
      const int n = fillWorkers_ < 0 ? HugeFillWorkers::WorkersForThisProcess() : fillWorkers_;
      if (n <= 0) return kFillHere;
      if (!FlushWriteCache()) return -1;
      if (directWrites_) direct_ = HugeDirectStream::Start(file_.get());
      workers_ = HugeFillWorkers::Start(*columns_, n, file_.get(), !direct_,
                                        writeCache_.bytes.get(), writeCache_.limit, rowSize_);
      if (!workers_) {
        direct_.reset();
        return kFillHere;
      }
    }
    if (index_.size() >= static_cast<size_t>(INT32_MAX)) {
      error_ = "the large table cannot hold more than 2147483647 rows";
      return -1;
    }
    // An edit during the load may have left a run in the write cache.
    if (writeCache_.count > 0 && !FlushWriteCache()) return -1;
    const LinePage& page = PageOf(codePage);
    GrowByAQuarter(&index_, index_.size() + 1);  // before the row is handed out
    const int16_t s = static_cast<int16_t>(status);
    const int16_t l = static_cast<int16_t>(status == kStatusSubtotal ? level : 0);
    const std::string_view bytes = line.data() ? line : std::string_view();
    if (!workers_->Add(fileRows_, HugeFillWorkers::Page{page.page, page.lead, page.ascii},
                       bytes, s, l, retire_))
      return -1;
    index_.push_back(IndexEntry{s, 0, 0, l, fileRows_, -1});
    ++fileRows_;
    return static_cast<int>(index_.size()) - 1;
  } catch (const std::bad_alloc&) {
    SetFailed("out of memory adding a row to the large table");
    return -1;
  }
}

bool HugeStore::RetireWritten(const HugeFillWorkers::Written& w) {
  if (failed_) return false;  // the rows after a failed one are not kept
  if (!w.ok) {
    SetFailed(*w.why);
    return false;
  }
  try {
    CacheColumnsOf(w.first, w.count, w.images);
  } catch (const std::bad_alloc&) {
    SetFailed("out of memory caching the columns of the large table");
    return false;
  }
  if (direct_ &&
      !direct_->Append(static_cast<uint64_t>(w.first) * static_cast<uint64_t>(rowSize_),
                       w.images, static_cast<size_t>(w.count) * static_cast<size_t>(rowSize_))) {
    SetFailed(direct_->why());
    return false;
  }
  RefreshReadCache(w.first, w.count, w.images);
  flushedRows_ = std::max<int32_t>(flushedRows_, w.first + w.count);
  return true;
}

bool HugeStore::DrainWorkers() {
  if (workers_ && workers_->busy() && !workers_->Drain(retire_)) return false;
  if (direct_ && direct_->holding() && !direct_->Flush() && !failed_) SetFailed(direct_->why());
  return !failed_;
}

int HugeStore::AppendCodePageRow(int codePage, CodePageBytes line, int status, int level) {
  return InsertCodePageRow(INT32_MAX, codePage, line, status, level);
}

int HugeStore::InsertTextRow(int row, TextRef line, int status, int level) {
  return AddRow(row, status, level, [&](RowRecord* r) {
    if (line.IsNull()) return;
    ReadRowFields(*columns_, line.data(), line.size(), nullptr, &field_,
                  [&](int column, std::u16string_view f) {
                    columns_->SetValueText(r, column, f);
                  });
  });
}

int HugeStore::AppendTextRow(TextRef line, int status, int level) {
  return InsertTextRow(INT32_MAX, line, status, level);
}

int HugeStore::AppendImage(const RowRecord* image, int status, int level) {
  return AddRow(INT32_MAX, status, level, [&](RowRecord* r) {
    std::memcpy(r, image, rowSize_);
  });
}

// Only subtotal rows go; rows added after the table was ready stay.  The
// filter lists are renumbered over the shorter index.
int HugeStore::RemoveSubtotalRows() {
  auto isSubtotal = [](const IndexEntry& e) {
    return e.memoryRow >= 0 && e.status == kStatusSubtotal;
  };
  const size_t before = index_.size();
  bool anySubtotal = false;
  for (const IndexEntry& e : index_) anySubtotal = anySubtotal || isSubtotal(e);
  if (!anySubtotal) return 0;
  std::vector<int32_t> newPosition;
  if (Filtered()) newPosition.assign(before, -1);
  size_t out = 0;
  bool memoryLeft = false;
  for (size_t i = 0; i < before; ++i) {
    IndexEntry& e = index_[i];
    if (isSubtotal(e)) {
      memoryRows_[static_cast<size_t>(e.memoryRow)].reset();
      originals_.erase(CopyKey(e));
      continue;
    }
    memoryLeft = memoryLeft || e.memoryRow >= 0;
    if (!newPosition.empty()) newPosition[i] = static_cast<int32_t>(out);
    index_[out++] = e;
  }
  index_.resize(out);
  if (!memoryLeft) std::vector<std::unique_ptr<uint8_t[]>>().swap(memoryRows_);
  for (BigVector<int32_t>* list : {&visible_, &filtered_}) {
    if (newPosition.empty()) break;
    size_t k = 0;
    for (int32_t p : *list)
      if (newPosition[static_cast<size_t>(p)] >= 0) (*list)[k++] = newPosition[static_cast<size_t>(p)];
    list->resize(k);
  }
  return static_cast<int>(before - out);
}

// ---- the views' face ----

int HugeStore::SetFilterFlag(int row, uint8_t flag) {
  if (flags_.empty() || row < 0 || row >= WindowSize()) return -1;
  flags_[static_cast<size_t>(windowStart_) + static_cast<size_t>(row)] = flag;
  return 1;
}

bool HugeStore::BeginFilterRun() {
  if (!ready_ || !Usable()) return false;
  try {
    ClearFilter();
    flags_.assign(index_.size(), 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void HugeStore::EndFilterRun() {
  try {
    size_t shown = 0;
    for (uint8_t f : flags_) shown += f;
    visible_.reserve(shown);
    filtered_.reserve(flags_.size() - shown);
    for (size_t i = 0; i < flags_.size(); ++i)
      (flags_[i] ? visible_ : filtered_).push_back(static_cast<int32_t>(i));
  } catch (const std::bad_alloc&) {
    ClearFilter();  // every row of the window stays visible
  }
  BigVector<uint8_t>().swap(flags_);
}

void HugeStore::ClearFilter() {
  BigVector<int32_t>().swap(visible_);
  BigVector<int32_t>().swap(filtered_);
  BigVector<uint8_t>().swap(flags_);
}

bool HugeStore::CachedColumnOf(int column, CachedColumn* out) const {
  const ColumnCache* cc = ready_ && Usable() ? CacheOf(column) : nullptr;
  if (!cc) return false;
  out->values = cc->values.data();
  out->valueSize = cc->valueSize;
  out->rows = cc->valueSize > 0 ? static_cast<int64_t>(cc->values.size() / cc->valueSize) : 0;
  return true;
}

int32_t HugeStore::ViewFileRow(int row) {
  const IndexEntry* e = Entry(row);
  return e && e->memoryRow < 0 ? e->fileRow : -1;
}

const RowRecord* HugeStore::ViewImage(int row, int column) {
  const IndexEntry* e = Usable() ? Entry(row) : nullptr;
  return e ? ValueImage(*e, column) : nullptr;
}

int64_t HugeStore::RowKey(int row) {
  const IndexEntry* e = Entry(row);
  return e ? CopyKey(*e) : INT64_MIN;
}

int HugeStore::RowOfKey(int64_t key) {
  if (key == INT64_MIN) return -1;
  const int rows = CountRow();
  for (int i = 0; i < rows; ++i)
    if (CopyKey(*Entry(i)) == key) return i;
  return -1;
}

std::vector<int32_t> HugeStore::SortPositions() const {
  if (Filtered()) return std::vector<int32_t>(visible_.begin(), visible_.end());
  std::vector<int32_t> all(index_.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  return all;
}

const uint8_t* HugeStore::KeyBytes(int32_t position, int column) const {
  if (position < 0 || static_cast<size_t>(position) >= index_.size() || !columns_->Valid(column))
    return nullptr;
  const IndexEntry& e = index_[static_cast<size_t>(position)];
  if (e.memoryRow >= 0)
    return memoryRows_[static_cast<size_t>(e.memoryRow)].get() + (*columns_)[column].offset;
  const ColumnCache* cc = ready_ ? CacheOf(column) : nullptr;
  if (!cc) return nullptr;
  const size_t at = static_cast<size_t>(e.fileRow) * static_cast<size_t>(cc->valueSize);
  return at + cc->valueSize <= cc->values.size() ? &cc->values[at] : nullptr;
}

void HugeStore::ApplyOrder(const std::vector<int32_t>& positions) {
  if (Filtered()) {
    if (positions.size() == visible_.size()) visible_.assign(positions.begin(), positions.end());
    return;
  }
  if (positions.size() != index_.size()) return;
  try {
    BigArray<IndexEntry> sorted;
    sorted.reserve(index_.size());
    for (int32_t p : positions) sorted.push_back(index_[static_cast<size_t>(p)]);
    index_.swap(sorted);
  } catch (const std::bad_alloc&) {
    // The order stays as it was.
  }
}

bool HugeStore::PlaceRows(std::vector<PlacedRow>* rows) {
  if (rows->empty()) return true;
  try {
    std::stable_sort(rows->begin(), rows->end(),
                     [](const PlacedRow& a, const PlacedRow& b) { return a.after < b.after; });
    const size_t memoryBefore = memoryRows_.size();
    std::vector<IndexEntry> entries;
    entries.reserve(rows->size());
    for (PlacedRow& r : *rows) entries.push_back(MemoryEntry(std::move(r.image)));
    auto undo = [&] { memoryRows_.resize(memoryBefore); };
    size_t next = 0;
    if (Filtered()) {
      const size_t base = index_.size();
      BigVector<int32_t> view;
      view.reserve(visible_.size() + entries.size());
      GrowByAQuarter(&index_, base + entries.size());
      for (const IndexEntry& e : entries) index_.push_back(e);
      for (int i = -1; i < static_cast<int>(visible_.size()); ++i) {
        if (i >= 0) view.push_back(visible_[static_cast<size_t>(i)]);
        for (; next < rows->size() && (*rows)[next].after <= i; ++next)
          view.push_back(static_cast<int32_t>(base + next));
      }
      for (; next < rows->size(); ++next) view.push_back(static_cast<int32_t>(base + next));
      visible_.swap(view);
      return true;
    }
    // Without a filter the rows go into the index itself, after the
    // window's rows (the window is the whole index while subtotals build).
    const size_t start = std::min<size_t>(static_cast<size_t>(windowStart_), index_.size());
    BigArray<IndexEntry> merged;
    try {
      merged.reserve(index_.size() + entries.size());
    } catch (const std::bad_alloc&) {
      undo();
      throw;
    }
    const int size = WindowSize();
    for (size_t i = 0; i < start; ++i) merged.push_back(index_[i]);
    for (int i = -1; i < size; ++i) {
      if (i >= 0) merged.push_back(index_[start + static_cast<size_t>(i)]);
      for (; next < rows->size() && (*rows)[next].after <= i; ++next) merged.push_back(entries[next]);
    }
    for (; next < rows->size(); ++next) merged.push_back(entries[next]);
    for (size_t i = start + static_cast<size_t>(size); i < index_.size(); ++i)
      merged.push_back(index_[i]);
    index_.swap(merged);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ---- the caches ----

bool HugeStore::WriteThrough(int32_t fileRow, const uint8_t* image) {
  Run& w = writeCache_;
  if (w.Covers(fileRow)) {
    std::memcpy(&w.bytes[static_cast<size_t>(fileRow - w.first) * rowSize_], image, rowSize_);
    return true;
  }
  if (!MakeRoomFor(fileRow)) return false;
  std::memcpy(&w.bytes[static_cast<size_t>(w.count) * rowSize_], image, rowSize_);
  ++w.count;
  return true;
}

bool HugeStore::MakeRoomFor(int32_t fileRow) {
  // The slots are the workers' while they hold rows.
  if (LoadPending() && !DrainWorkers()) return false;
  Run& w = writeCache_;
  if (w.count > 0 && (fileRow != w.first + w.count || w.count == w.limit)) {
    if (!FlushWriteCache()) return false;
  }
  if (w.count == 0) w.first = fileRow;
  return true;
}

uint8_t* HugeStore::NextWriteSlot() {
  if (!MakeRoomFor(fileRows_)) return nullptr;
  return &writeCache_.bytes[static_cast<size_t>(writeCache_.count) * rowSize_];
}

void HugeStore::CacheColumnsOf(int32_t first, int32_t count, const uint8_t* images) {
  const size_t end = static_cast<size_t>(first) + static_cast<size_t>(count);
  for (ColumnCache& cc : columnCaches_) {
    const size_t vs = static_cast<size_t>(cc.valueSize);
    if (cc.values.size() < end * vs) {
      GrowByAQuarter(&cc.values, end * vs);
      cc.values.resize(end * vs);
    }
    uint8_t* to = &cc.values[static_cast<size_t>(first) * vs];
    const uint8_t* from = images + cc.offset;
    for (int32_t i = 0; i < count; ++i, to += vs, from += rowSize_) std::memcpy(to, from, vs);
  }
}

void HugeStore::RefreshReadCache(int32_t first, int32_t count, const uint8_t* images) {
  // The read cache takes the new images of the rows it holds.
  Run& r = readCache_;
  if (r.count > 0) {
    const int32_t from = std::max(first, r.first);
    const int32_t to = std::min(first + count, r.first + r.count);
    for (int32_t f = from; f < to; ++f)
      std::memcpy(&r.bytes[static_cast<size_t>(f - r.first) * rowSize_],
                  &images[static_cast<size_t>(f - first) * rowSize_], rowSize_);
  }
}

bool HugeStore::FlushWriteCache() {
  if (LoadPending() && !DrainWorkers()) return false;
  Run& w = writeCache_;
  if (w.count == 0) return true;
  // The cached columns take the run first, as they always did (a write
  // that fails fails the table either way).
  CacheColumnsOf(w.first, w.count, w.bytes.get());
  if (!file_->Write(static_cast<uint64_t>(w.first) * static_cast<uint64_t>(rowSize_),
                    w.bytes.get(), static_cast<size_t>(w.count) * rowSize_)) {
    SetFailed(file_->why());
    w.count = 0;
    return false;
  }
  if (!ready_)
    file_->WriteBehind(static_cast<uint64_t>(w.first) * static_cast<uint64_t>(rowSize_),
                       static_cast<uint64_t>(w.count) * static_cast<uint64_t>(rowSize_));
  RefreshReadCache(w.first, w.count, w.bytes.get());
  flushedRows_ = std::max<int32_t>(flushedRows_, w.first + w.count);
  w.count = 0;
  return true;
}

const uint8_t* HugeStore::FileImage(int32_t fileRow) {
  if (LoadPending()) DrainWorkers();  // the rows are in the file then
  const Run& w = writeCache_;
  if (w.Covers(fileRow)) return &w.bytes[static_cast<size_t>(fileRow - w.first) * rowSize_];
  Run& r = readCache_;
  if (r.Covers(fileRow)) return &r.bytes[static_cast<size_t>(fileRow - r.first) * rowSize_];
  if (fileRow < 0 || fileRow >= flushedRows_) return nullptr;
  // A read that continues the last run reads ahead a whole run; any other
  // reads about one page, so random access costs one small read.
  const bool continues = fileRow == r.first + r.count;
  const int32_t pageRows = std::max<int32_t>(1, static_cast<int32_t>(4096 / rowSize_));
  const int32_t want = continues ? r.limit : std::min(r.limit, pageRows);
  r.count = 0;  // emptied first: a failed read leaves nothing behind
  const int32_t n = std::min(want, flushedRows_ - fileRow);
  if (!file_->Read(static_cast<uint64_t>(fileRow) * static_cast<uint64_t>(rowSize_),
                   r.bytes.get(), static_cast<size_t>(n) * rowSize_)) {
    SetBroken(file_->why());
    return nullptr;
  }
  r.first = fileRow;
  r.count = n;
  return r.bytes.get();
}

const RowRecord* HugeStore::Image(const IndexEntry& e) {
  if (e.memoryRow >= 0) return AsRow(memoryRows_[e.memoryRow].get());
  return AsRow(FileImage(e.fileRow));
}

HugeStore::ColumnCache* HugeStore::CacheOf(int column) {
  for (ColumnCache& cc : columnCaches_)
    if (cc.column == column) return &cc;
  return nullptr;
}

const HugeStore::ColumnCache* HugeStore::CacheOf(int column) const {
  for (const ColumnCache& cc : columnCaches_)
    if (cc.column == column) return &cc;
  return nullptr;
}

const RowRecord* HugeStore::ValueImage(const IndexEntry& e, int column) {
  if (columns_->Valid(column) && (*columns_)[column].IsConstant())
    return AsRow(readRow_.get());  // the constant needs no row
  if (ready_ && e.memoryRow < 0) {
    if (ColumnCache* cc = CacheOf(column)) {
      const size_t vs = static_cast<size_t>(cc->valueSize);
      const size_t at = static_cast<size_t>(e.fileRow) * vs;
      if (at + vs <= cc->values.size()) {
        std::memcpy(readRow_.get() + cc->offset, &cc->values[at], vs);
        return AsRow(readRow_.get());
      }
    }
  }
  return Image(e);
}

int64_t HugeStore::CopyKey(const IndexEntry& e) const {
  return e.memoryRow >= 0 ? -static_cast<int64_t>(e.memoryRow) - 1 : e.fileRow;
}

const RowRecord* HugeStore::OriginalImage(const IndexEntry& e) {
  auto it = originals_.find(CopyKey(e));
  return it == originals_.end() ? nullptr : AsRow(it->second.get());
}

// ---- the window and the index ----

int HugeStore::WindowSize() const {
  const int64_t rows = static_cast<int64_t>(index_.size());
  const int64_t start = std::min<int64_t>(windowStart_, rows);
  const int64_t avail = rows - start;
  return static_cast<int>(windowCount_ >= 0 ? std::min<int64_t>(windowCount_, avail) : avail);
}

HugeStore::IndexEntry* HugeStore::Entry(int row) {
  if (broken_ || row < 0) return nullptr;
  if (Filtered()) {
    if (static_cast<size_t>(row) >= visible_.size()) return nullptr;
    return &index_[static_cast<size_t>(visible_[static_cast<size_t>(row)])];
  }
  if (row >= WindowSize()) return nullptr;
  return &index_[static_cast<size_t>(windowStart_) + static_cast<size_t>(row)];
}

int HugeStore::CountRow() {
  if (broken_) return 0;
  return Filtered() ? static_cast<int>(visible_.size()) : WindowSize();
}

int HugeStore::CountReal(int first, int end) {
  int n = 0;
  const int rows = CountRow();
  for (int i = std::max(first, 0); i < end && i < rows; ++i) {
    const IndexEntry* e = Entry(i);
    if (e->level == 0 && e->status != kStatusDeleted) ++n;
  }
  return n;
}

int HugeStore::RowLevel(int row) {
  const IndexEntry* e = Entry(row);
  return e ? e->level : 0;
}

int HugeStore::CombinedStatus(RowList list, int row) {
  const IndexEntry* e = list == RowList::kVisible ? Entry(row) : nullptr;
  if (!e) return 0;
  const int s = e->status, u = e->userStatus;
  if (u == 1) return (s == 0 || s == 3) ? 1 : s;
  if (u == 2) return (s == 0 || s == 1 || s == 3) ? 2 : s;
  return s;
}

int HugeStore::SysStatus(RowList list, int row) {
  const IndexEntry* e = list == RowList::kVisible ? Entry(row) : nullptr;
  return e ? e->status : 0;
}

int HugeStore::UserStatus(RowList list, int row) {
  const IndexEntry* e = list == RowList::kVisible ? Entry(row) : nullptr;
  return e ? e->userStatus : 0;
}

int HugeStore::RowMark(int row) {
  const IndexEntry* e = Entry(row);
  return e ? e->mark : 0;
}

int HugeStore::SetRowMark(int row, int mark) {
  IndexEntry* e = Entry(row);
  if (!e) return 0;
  e->mark = static_cast<int16_t>(mark);
  return 1;
}

int HugeStore::MarkRows(int first, int last) {
  int n = 0;
  const int rows = CountRow();
  for (int i = std::max(first, 0); i <= last && i < rows; ++i) {
    IndexEntry* e = Entry(i);
    if (e->mark == 0) {
      e->mark = 1;
      ++n;
    }
  }
  return n;
}

int HugeStore::ClearAllMark() {
  int n = 0;
  const int rows = CountRow();
  for (int i = 0; i < rows; ++i) {
    IndexEntry* e = Entry(i);
    if (e->mark == 1) {
      e->mark = 0;
      ++n;
    }
  }
  return n;
}

int HugeStore::CanEdit(RowList list, int row, int column) {
  const IndexEntry* e = list == RowList::kVisible ? Entry(row) : nullptr;
  if (!e || !columns_->Valid(column) || (*columns_)[column].IsConstant()) return 0;
  if (e->status == kStatusSubtotal) return 0;
  if ((*columns_)[column].IsKeyLike()) return e->status == kStatusInserted ? 1 : 0;
  return e->status != kStatusDeleted ? 1 : 0;
}

// ---- values ----

int HugeStore::FindRow(RowList list, int column, TextRef text) {
  if (list != RowList::kVisible || !Usable() || !columns_->Valid(column)) return -1;
  try {
    std::u16string value;
    const int rows = CountRow();
    for (int i = 0; i < rows; ++i) {
      const RowRecord* r = ValueImage(*Entry(i), column);
      if (!r) return -1;
      value.clear();
      columns_->AppendValueText(r, column, &value);
      if (CompareText(value, text) == 0) return i;
    }
  } catch (const std::bad_alloc&) {
  }
  return -1;
}

int HugeStore::Value(RowList list, int row, int column, Variant* out) {
  if (list != RowList::kVisible) return 0;
  return VisibleValue(row, column, out);
}

int HugeStore::VisibleValue(int row, int column, Variant* out) {
  out->Clear();
  const IndexEntry* e = Usable() ? Entry(row) : nullptr;
  const RowRecord* r = e ? ValueImage(*e, column) : nullptr;
  try {
    return r && columns_->ValueVariant(r, column, out) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    out->Clear();
    return 0;
  }
}

int HugeStore::String(RowList list, int row, int column, Text* out) {
  if (list != RowList::kVisible) return 0;
  return VisibleString(row, column, out);
}

int HugeStore::VisibleString(int row, int column, Text* out) {
  out->SetNull();
  const IndexEntry* e = Usable() && columns_->Valid(column) ? Entry(row) : nullptr;
  const RowRecord* r = e ? ValueImage(*e, column) : nullptr;
  if (!r) return 0;
  try {
    *out = columns_->ValueText(r, column);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int HugeStore::OrgValue(RowList list, int row, int column, Variant* out) {
  if (list != RowList::kVisible) return 0;
  const IndexEntry* e = Usable() ? Entry(row) : nullptr;
  const RowRecord* org = e ? OriginalImage(*e) : nullptr;
  if (!org) return VisibleValue(row, column, out);
  try {
    return columns_->ValueVariant(org, column, out) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    out->Clear();
    return 0;
  }
}

int HugeStore::OrgString(RowList list, int row, int column, Text* out) {
  if (list != RowList::kVisible) return 0;
  const IndexEntry* e = Usable() && columns_->Valid(column) ? Entry(row) : nullptr;
  const RowRecord* org = e ? OriginalImage(*e) : nullptr;
  if (!org) return VisibleString(row, column, out);
  try {
    *out = columns_->ValueText(org, column);
    return 1;
  } catch (const std::bad_alloc&) {
    out->SetNull();
    return 0;
  }
}

int HugeStore::Sum(int column, Variant* out, int first, int end) {
  out->Clear();
  if (!ready_ || !Usable() || !columns_->Valid(column)) return 0;
  const ColumnInfo& c = (*columns_)[column];
  if (c.IsConstant()) {
    *out = Variant::Str(Text(u""));
    return 0;
  }
  uint32_t sum32 = 0;
  uint64_t sum64 = 0;
  double sum = 0.0;
  const bool numeric = c.type == kTypeInt || c.type == kTypeBigint || c.type == kTypeDecimal;
  const int rows = CountRow();
  for (int i = std::max(first, 0); numeric && i < end && i < rows; ++i) {
    const IndexEntry* e = Entry(i);
    if (!e) return 0;
    if (e->level >= 1 || e->status == kStatusDeleted) continue;
    const RowRecord* r = ValueImage(*e, column);
    if (!r) return 0;
    switch (c.type) {
      case kTypeInt: sum32 += static_cast<uint32_t>(columns_->ValueInt32(r, column)); break;
      case kTypeBigint: sum64 += static_cast<uint64_t>(columns_->ValueInt64(r, column)); break;
      default: sum += columns_->ValueDouble(r, column); break;
    }
  }
  switch (c.type) {
    case kTypeInt: *out = Variant::I4(static_cast<int32_t>(sum32)); break;
    case kTypeBigint: *out = Variant::I8(static_cast<int64_t>(sum64)); break;
    case kTypeDecimal: *out = Variant::R8(RoundToDecimals(sum, c.dec)); break;
    default: *out = Variant::Str(Text(u"")); break;
  }
  return 1;
}

template <typename Better>
int HugeStore::Extreme(int column, Variant* out, int first, int end, Better better) {
  out->Clear();
  if (!ready_ || !Usable() || !columns_->Valid(column)) return 0;
  const ColumnInfo& c = (*columns_)[column];
  try {
    if (c.IsConstant()) {
      *out = Variant::Str(Text(columns_->Constant(column).view()));
      return 1;
    }
    first = std::max(first, 0);
    const IndexEntry* e = Entry(first);
    if (!e) {
      if (c.type == kTypeDecimal) *out = Variant::R8(0.0);
      else if (c.type == kTypeInt || c.type == kTypeBigint) *out = Variant::I4(0);
      else *out = Variant::Str(Text(u""));
      return 1;
    }
    const RowRecord* r = ValueImage(*e, column);
    if (!r) return 0;
    std::vector<uint8_t> best(reinterpret_cast<const uint8_t*>(r),
                              reinterpret_cast<const uint8_t*>(r) + rowSize_);
    const int rows = CountRow();
    for (int i = first + 1; i < end && i < rows; ++i) {
      e = Entry(i);
      if (!e) return 0;
      if (e->level >= 1 || e->status == kStatusDeleted) continue;
      r = ValueImage(*e, column);
      if (!r) return 0;
      if (better(columns_->CompareValues(r, AsRow(best.data()), column)))
        std::memcpy(best.data() + c.offset, reinterpret_cast<const uint8_t*>(r) + c.offset,
                    static_cast<size_t>(c.byteLength));
    }
    columns_->ValueVariant(AsRow(best.data()), column, out);
    return 1;
  } catch (const std::bad_alloc&) {
    out->Clear();
    return 0;
  }
}

int HugeStore::Max(int column, Variant* out, int first, int end) {
  return Extreme(column, out, first, end, [](int d) { return d > 0; });
}

int HugeStore::Min(int column, Variant* out, int first, int end) {
  return Extreme(column, out, first, end, [](int d) { return d < 0; });
}

// ---- writing values ----

bool HugeStore::PutBack(IndexEntry* e, const RowRecord* image) {
  if (e->memoryRow >= 0) return true;  // edited in place
  // A table changed after it was finished is no longer the server's data:
  // its file gives up the reusable name.
  if (file_->published()) file_->Unlink();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image);
  if (!WriteThrough(e->fileRow, bytes)) return false;
  if (ready_) {
    for (ColumnCache& cc : columnCaches_) {
      const size_t vs = static_cast<size_t>(cc.valueSize);
      const size_t at = static_cast<size_t>(e->fileRow) * vs;
      if (at + vs <= cc.values.size()) std::memcpy(&cc.values[at], bytes + cc.offset, vs);
    }
  }
  return true;
}

template <typename Set>
int HugeStore::Edit(int row, int column, bool track, Set set) {
  if (!columns_->Valid(column)) return kBadColumn;
  if ((*columns_)[column].IsConstant()) return kConstColumn;
  IndexEntry* e = Usable() ? Entry(row) : nullptr;
  if (!e) return kBadRow;
  if (track && e->status == kStatusSubtotal) return kSubtotalRow;
  if (track && (*columns_)[column].IsKeyLike() && e->status != kStatusInserted)
    return kKeyLocked;
  if (track && e->status == kStatusDeleted) return kNotAccepted;
  try {
    // The row image to change: a memory row in place, a file row in a copy.
    RowRecord* image;
    if (e->memoryRow >= 0) {
      image = AsRow(memoryRows_[e->memoryRow].get());
    } else {
      const uint8_t* current = FileImage(e->fileRow);
      if (!current) return kBadRow;
      std::memcpy(readRow_.get(), current, rowSize_);
      image = AsRow(readRow_.get());
    }
    std::unique_ptr<uint8_t[]> before;
    if (track && e->status == kStatusNormal) {
      before.reset(new uint8_t[rowSize_]);
      std::memcpy(before.get(), image, rowSize_);
    }
    const int result = set(image);
    if (result != kChanged) return result;
    if (track && e->status == kStatusNormal &&
        columns_->CompareValues(image, AsRow(before.get()), column) != 0) {
      originals_[CopyKey(*e)] = std::move(before);
      e->status = kStatusUpdated;
    } else if (track && e->status == kStatusUpdated) {
      const RowRecord* org = OriginalImage(*e);
      if (org && columns_->RowsEqual(image, org)) {
        originals_.erase(CopyKey(*e));
        e->status = kStatusNormal;
      }
    }
    if (!PutBack(e, image)) return kNotAccepted;
    return result;
  } catch (const std::bad_alloc&) {
    return kNotAccepted;
  }
}

int HugeStore::SetValue(RowList list, int row, int column, const Variant& value,
                        bool track) {
  if (list != RowList::kVisible) return kBadRow;
  // A value put keeps the row's status and answers whether its type was
  // taken; with track set it refuses what a tracked edit refuses.
  if (track && columns_->Valid(column) && !(*columns_)[column].IsConstant()) {
    const IndexEntry* e = Usable() ? Entry(row) : nullptr;
    if (e && e->status == kStatusSubtotal) return kSubtotalRow;
    if (e && (*columns_)[column].IsKeyLike() && e->status != kStatusInserted)
      return kKeyLocked;
  }
  int result = Edit(row, column, false, [&](RowRecord* r) {
    int set = columns_->SetValueVariant(r, column, value);
    return set == kEqual ? kChanged : set;
  });
  if (result < 0) return result;
  switch (value.vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR: case VT_I8:
      return 1;
    default:
      return 0;
  }
}

int HugeStore::SetString(RowList list, int row, int column, TextRef text, bool track) {
  if (list != RowList::kVisible) return kBadRow;
  return Edit(row, column, track, [&](RowRecord* r) {
    return columns_->SetValueText(r, column, text);
  });
}

int HugeStore::SetCodePageString(int row, int column, int codePage,
                                 CodePageBytes bytes, bool track) {
  return Edit(row, column, track, [&](RowRecord* r) {
    return columns_->SetValueCodePageText(r, column, codePage, bytes);
  });
}

// ---- finishing and reopening ----

bool HugeStore::Finish() {
  if (finished_) return !failed_;
  finished_ = true;
  if (reopened_) return true;
  if (!file_ && needsInit_ && !failed_) {
    needsInit_ = false;  // a load without rows still gives a table
    if (!CreateTable()) failed_ = true;
  }
  if (!file_ || failed_) {
    if (file_) file_->Unlink();
    if (error_.empty()) error_ = "the large table has no file";
    failed_ = true;
    return false;
  }
  try {
    if (!FlushWriteCache()) return false;
    // Every row is written: rows added from now on live in memory.
    workers_.reset();
    direct_.reset();
    const uint64_t rows = static_cast<uint64_t>(fileRows_) * static_cast<uint64_t>(rowSize_);
    uint64_t at = rows;
    for (ColumnCache& cc : columnCaches_) {
      cc.values.resize(static_cast<size_t>(fileRows_) * static_cast<size_t>(cc.valueSize));
      uint8_t head[kHugeBlockHeaderSize];
      EncodeBlockHeader(cc.column, cc.valueSize, fileRows_, head);
      if (!file_->Write(at, head, sizeof head) ||
          !file_->Write(at + sizeof head, cc.values.data(), cc.values.size())) {
        SetFailed(file_->why());
        return false;
      }
      at += sizeof head + cc.values.size();
    }
    std::vector<uint8_t> descs(descs_.size() * kHugeDescriptorSize);
    for (size_t i = 0; i < descs_.size(); ++i) {
      const ColumnInfo& c = descs_[i];
      HugeColumnDesc d;
      d.id = c.id.view();
      d.type = c.type;
      d.prop = c.prop;
      d.size = c.size;
      d.dec = c.dec;
      d.byteLength = c.byteLength;
      d.offset = c.offset;
      d.reserved1 = c.reserved1;
      d.reserved2 = c.reserved2;
      EncodeDescriptor(d, &descs[i * kHugeDescriptorSize]);
    }
    HugeTrailer t;
    t.rowCount = fileRows_;
    t.columnCount = static_cast<int32_t>(descs_.size());
    t.rowSize = rowSize_;
    t.blockCount = static_cast<int32_t>(columnCaches_.size());
    t.firstBlock = rows;
    uint8_t trailer[kHugeTrailerSize];
    EncodeTrailer(t, trailer);
    const uint64_t end = at + descs.size() + sizeof trailer;
    if (!file_->Write(at, descs.data(), descs.size()) ||
        !file_->Write(at + descs.size(), trailer, sizeof trailer) ||
        !file_->Truncate(end) || !file_->Sync()) {
      SetFailed(file_->why());
      return false;
    }
    ready_ = true;
    // A column id the descriptor cannot hold whole would come back cut.
    bool idsFit = true;
    for (const ColumnInfo& c : descs_) idsFit = idsFit && c.id.size() <= kHugeMaxIdUnits;
    if (reuse_ && !reuseName_.empty() && idsFit && !file_->Publish(reuseName_))
      error_ = file_->why();  // the table works; it is just not kept
    return true;
  } catch (const std::bad_alloc&) {
    SetFailed("out of memory finishing the large table");
    return false;
  }
}

bool HugeStore::HasReusableFile() {
  if (!reuse_ || reuseName_.empty()) return false;
  std::string why;
  int dir = OpenFolder(&why);
  if (dir < 0) return false;
  HugeFile f;
  bool ok = f.OpenExisting(dir, reuseName_);
  ::close(dir);
  HugeTableImage image;
  return ok && ReadHugeTable(&f, false, &image, &why);
}

int HugeStore::Reopen(std::vector<ColumnInfo>* columns) {
  ClearRows();
  if (reuseName_.empty()) {
    error_ = "the large table has no file name";
    return 1;
  }
  std::string why;
  int dir = OpenFolder(&why);
  if (dir < 0) {
    error_ = why;
    return 1;
  }
  auto f = std::make_unique<HugeFile>();
  bool ok = f->OpenExisting(dir, reuseName_);
  ::close(dir);
  if (!ok) {
    error_ = f->why();
    return 1;
  }
  return ReopenFrom(std::move(f), columns);
}

int HugeStore::ReopenFrom(std::unique_ptr<HugeFile> file, std::vector<ColumnInfo>* columns) {
  ClearCore();
  needsInit_ = false;
  try {
    HugeTableImage image;
    std::string why;
    if (!ReadHugeTable(file.get(), true, &image, &why)) {
      error_ = why;
      return 1;  // the file stays as it is: a later load replaces it
    }
    rowSize_ = image.trailer.rowSize;
    descs_ = std::move(image.columns);
    SizeCaches();
    index_.resize(static_cast<size_t>(image.trailer.rowCount));
    for (size_t i = 0; i < index_.size(); ++i)
      index_[i] = IndexEntry{0, 0, 0, 0, static_cast<int32_t>(i), -1};
    fileRows_ = flushedRows_ = image.trailer.rowCount;
    for (HugeColumnBlock& b : image.blocks) {
      const ColumnInfo& c = descs_[static_cast<size_t>(b.column)];
      columnCaches_.push_back(ColumnCache{b.column, b.valueSize, c.offset, std::move(b.values)});
    }
    newRow_.reset(new uint8_t[rowSize_]());
    readRow_.reset(new uint8_t[rowSize_]());
    file_ = std::move(file);
    reopened_ = ready_ = true;
    layoutOk_ = LayoutMatches();
    *columns = descs_;
    return 0;
  } catch (const std::bad_alloc&) {
    ClearCore();
    error_ = "out of memory reopening the large table";
    return 1;
  }
}

}  // namespace tzds
