#ifndef TZDS_LARGESTORE_HUGE_STORE_H_
#define TZDS_LARGESTORE_HUGE_STORE_H_

// HugeStore keeps the rows of a table too large for memory in a file
// (huge_file_format.h): every row as a fixed-size row image, and in memory
// only a compact row index, the whole columns named for the cache, a write
// cache (one run of up to 8000 consecutive row images) and a read cache
// (one run of up to 200), each within 40,000,000 bytes.
//
// Guarantees:
//   - A value written to a row is what every later read returns: the read
//     cache takes the images of every write-cache flush, and a value put
//     updates the column cache.
//   - A failed write (disk full, I/O error) fails the table: failed() is
//     set, the row is refused, Finish writes no trailer and the file is
//     removed.  A short or failed read marks the table broken(): reads
//     answer no row from then on, no cache holds bytes that were not read,
//     and the file loses its reusable name.
//   - A file gets its reusable name only in Finish, with reuse on and a
//     file name known; a table changed after Finish gives that name up.
//   - Rows are addressed through the view: after a filter run (the lists
//     of huge_view below) view row r is the r-th entry of the visible list
//     (positions over the whole index, never moved by the window again);
//     without one, through the window (SetWindow): view row r is index row
//     start + r while r is below the window size.  Any other r is no row.
//   - Rows added after the table is ready live in memory; only subtotal
//     rows (status 4) are removed by RemoveSubtotalRows.
//   - At most INT32_MAX rows; the row that would pass it is refused.
//
// The caller owns the column list passed in and keeps it alive; it must
// call RowSizeChanged after every change of the layout (columns are defined
// before the first row).  Values of constant columns come from that list.
// Not thread-safe: every member is called from one thread.  A load of
// code-page lines fills its rows on worker threads (huge_fill_workers.h)
// when the process may run on more than one processor, and writes them
// past the page cache in 4 MiB chunks where the file system allows
// (huge_direct_stream.h); the row index, statuses, cached columns and
// failures still change on this thread, in row order.  Every member other
// than the appends of lines waits for the rows in flight first, so what
// it sees is what the rows filled one by one on this thread would give.
// While such a load runs, its lines in flight (at most 8 batches of the
// write cache's slots) and two 4 MiB chunks are held beside the caches;
// a failed write is seen a few batches later than on this thread (the
// rows between are refused from then on, and the load fails the same).
// No member throws.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/store.h"
#include "engine/values.h"
#include "largestore/big_array.h"
#include "largestore/big_block_allocator.h"
#include "largestore/huge_direct_stream.h"
#include "largestore/huge_file.h"
#include "largestore/huge_fill_workers.h"
#include "largestore/huge_file_format.h"
#include "largestore/store_switch.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace tzds {

constexpr int kHugeWriteCacheRows = 8000;
constexpr int kHugeReadCacheRows = 200;
constexpr uint64_t kHugeCacheBytes = 40000000;

class HugeStore : public LargeRowStore {
 public:
  explicit HugeStore(Columns* columns);
  ~HugeStore() override;
  HugeStore(const HugeStore&) = delete;
  HugeStore& operator=(const HugeStore&) = delete;

  // ---- settings ----
  // Keep the file when the rows are cleared and allow reopening it.
  void SetReuse(bool reuse) { reuse_ = reuse; }
  bool reuse() const { return reuse_; }
  // The page's origin (scheme://host[:port]); files of one origin live in a
  // folder of their own.
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }
  // The folder template; a trailing "\" or "/" is removed; empty changes
  // nothing.
  void SetFolderTemplate(TextRef folderTemplate);
  // An explicit file name; "null" or empty: no name (a temporary file that
  // is never reused), and the data identifier is not used.
  void SetFileName(TextRef name);
  // Unless an explicit name was given, names the file after `dataId`.
  void NameFromDataId(TextRef dataId);
  // "Add" / "Del" a column name for the column cache; 0 when the list
  // changed, 1 otherwise; another parameter does nothing and answers 0.
  int CacheColumn(TextRef parameter, TextRef name);
  // "start,count" (a value without a comma gives 0,0).
  void SetRowRange(TextRef value);
  // start below 0 becomes 0; count below 0 means every row from start on.
  void SetWindow(int start, int count);
  int windowStart() const { return windowStart_; }
  int windowCount() const { return windowCount_; }
  // The subtotal rebuild works on every row: it widens the window to all
  // rows and restores the saved one afterwards.
  void WidenWindow();
  void RestoreWindow();

  // ---- lifecycle ----
  // Writes the column blocks, descriptors and trailer once, syncs the file
  // and gives it its reusable name; false (and the file removed) on a
  // failure.  Nothing is written for a reopened table.
  bool Finish();
  // True when reuse is on and the named file exists with a valid end.
  bool HasReusableFile();
  // Opens the named file instead of loading: 0 on success, 1 on failure.
  // *columns receives the file's columns, which the caller defines in the
  // column list before reading any value.
  int Reopen(std::vector<ColumnInfo>* columns);
  // The same for a file opened elsewhere (tests, fuzzing).
  int ReopenFrom(std::unique_ptr<HugeFile> file, std::vector<ColumnInfo>* columns);
  // ClearRows (below) drops every row, closes the file and deletes it
  // unless it is kept for reuse, and answers the number of rows dropped.

  bool ready() const { return ready_; }
  bool reopened() const { return reopened_; }
  bool finished() const { return finished_; }
  bool failed() const { return failed_; }
  bool broken() const { return broken_; }
  // A file is open, its layout is the column list's, and it reads.
  bool usable() const { return Usable(); }
  const std::string& error() const { return error_; }
  // Folder and name of the file; empty when none.
  std::string FilePath() const;
  HugeFile* file() { return file_.get(); }
  int cacheRowsForTesting(bool write) const { return write ? writeCache_.limit : readCache_.limit; }
  // Worker threads that fill the rows of a load of lines: -1 (the start)
  // picks them by the processors, 0 fills on this thread.  Takes effect
  // at the next table.
  void SetFillWorkers(int workers) { fillWorkers_ = workers; }
  // Rows filled on workers are written past the page cache where the file
  // system allows (huge_direct_stream.h); false writes them through it.
  // Takes effect at the next table.
  void SetDirectWrites(bool direct) { directWrites_ = direct; }
  // The current table's rows are filled on worker threads / written past
  // the page cache.
  bool fillsOnWorkers() const { return workers_ != nullptr; }
  bool writesDirect() const { return direct_ != nullptr; }

  // ---- RowStore (row numbers are positions in the window) ----
  // The large table keeps no filtered-out rows by index: every kFiltered
  // operation answers its failure value.  Sort, FilterOut and FilterIn
  // belong to the large-table views and answer 0 here.
  void RowSizeChanged(int rowSize) override;
  int FindRow(RowList list, int column, TextRef text) override;
  int Sort() override { return 0; }  // the views sort (views/huge_sort)
  int RemoveSubtotalRows() override;
  int ClearRows() override;
  int RowLevel(int row) override;
  int CombinedStatus(RowList list, int row) override;
  int SysStatus(RowList list, int row) override;
  int UserStatus(RowList list, int row) override;
  int RowMark(int row) override;
  int SetRowMark(int row, int mark) override;
  int MarkRows(int first, int last) override;
  int ClearAllMark() override;
  int CanEdit(RowList list, int row, int column) override;
  int CountRow() override;
  int CountFiltered() override { return static_cast<int>(filtered_.size()); }
  int CountReal(int first, int end) override;
  int Value(RowList list, int row, int column, Variant* out) override;
  int String(RowList list, int row, int column, Text* out) override;
  int OrgValue(RowList list, int row, int column, Variant* out) override;
  int OrgString(RowList list, int row, int column, Text* out) override;
  int Sum(int column, Variant* out, int first, int end) override;
  int Max(int column, Variant* out, int first, int end) override;
  int Min(int column, Variant* out, int first, int end) override;
  int SetValue(RowList list, int row, int column, const Variant& value,
               bool track) override;
  int SetString(RowList list, int row, int column, TextRef text, bool track) override;
  int SetCodePageString(int row, int column, int codePage, CodePageBytes bytes,
                        bool track) override;
  int InsertCodePageRow(int row, int codePage, CodePageBytes line, int status,
                        int level) override;
  // Fills the row from a UTF-16 line as the code-page form does.
  int InsertTextRow(int row, TextRef line, int status, int level) override;
  int AppendCodePageRow(int codePage, CodePageBytes line, int status, int level) override;
  int AppendTextRow(TextRef line, int status, int level) override;
  // During a filter run (BeginFilterRun): hides / shows window row `row`;
  // 1, or -1 when there is no such row or no run.
  int FilterOut(int row) override { return SetFilterFlag(row, 0); }
  int FilterIn(int row) override { return SetFilterFlag(row, 1); }

  // ---- the views' face (views/huge_filter, huge_sort, huge_subtotals) ----
  // The filter lists.  BeginFilterRun (only on a ready table) empties both
  // lists, so that view rows are the window's rows again, and marks every
  // row filtered out; FilterIn/FilterOut then judge window rows, and
  // EndFilterRun builds the visible and filtered-out lists from the flags
  // in index order (rows outside the window end filtered out).
  bool BeginFilterRun();
  void EndFilterRun();
  // Both lists emptied: every row of the window is visible again.
  void ClearFilter();
  bool Filtered() const { return !visible_.empty() || !filtered_.empty(); }

  struct CachedColumn {
    const uint8_t* values = nullptr;  // one value per file row
    int32_t valueSize = 0;
    int64_t rows = 0;
  };
  // The column cache of `column` on a ready table; false when not cached.
  bool CachedColumnOf(int column, CachedColumn* out) const;
  int32_t rowSize() const { return rowSize_; }
  // The file row of view row `row`; -1 for a memory row or no row.
  int32_t ViewFileRow(int row);
  // The row image holding `column`'s value of view row `row` (a copy that
  // the next read may overwrite); null when it cannot be read.
  const RowRecord* ViewImage(int row, int column);
  // A key of the row behind view row `row` that survives sorts, filters
  // and subtotal rebuilds (INT64_MIN for no row), and the view row holding
  // it again (-1 when none does).
  int64_t RowKey(int row);
  int RowOfKey(int64_t key);

  // The sort: the index positions the sort orders (the visible list after
  // a filter, else every row of the index), the bytes of `column` at index
  // position `position` (a memory row's image, or the column cache; null
  // when the column is not cached), and the new order, which moves whole
  // index entries (statuses and marks go with their rows).
  std::vector<int32_t> SortPositions() const;
  const uint8_t* KeyBytes(int32_t position, int column) const;
  void ApplyOrder(const std::vector<int32_t>& positions);

  // Subtotal rows placed in one pass: each goes after view row `after`
  // (-1: before the first), rows with the same `after` in the given order.
  struct PlacedRow {
    int after;
    std::unique_ptr<uint8_t[]> image;  // rowSize() bytes
  };
  // False (nothing placed) when memory runs out.
  bool PlaceRows(std::vector<PlacedRow>* rows);

  // Adds a ready row image of the current row size at the end (the bulk
  // load of binary row buffers fills images itself); the index, or -1.
  int AppendImage(const RowRecord* image, int status, int level);

 private:
  // One row of the index (in memory only).
  struct IndexEntry {
    int16_t status;
    int16_t userStatus;
    int16_t mark;
    int16_t level;
    int32_t fileRow;    // row number in the file; -1 for a memory row
    int32_t memoryRow;  // index into memoryRows_; -1 for a file row
  };
  // One run of consecutive row images and the file row of the first.
  struct Run {
    std::unique_ptr<uint8_t[]> bytes;  // limit row images; only the first count hold rows
    int32_t first = 0;
    int32_t count = 0;
    int32_t limit = 0;
    bool Covers(int32_t fileRow) const {
      return count > 0 && fileRow >= first && fileRow - first < count;
    }
  };
  struct ColumnCache {
    int column;
    int32_t valueSize;
    int32_t offset;
    BigArray<uint8_t> values;  // rows * valueSize
  };

  // Setup and teardown.
  bool CreateTable();
  void SizeCaches();
  void SetUpColumnCaches();
  void ClearCore();
  bool LayoutMatches() const;
  bool Usable() const { return file_ && layoutOk_ && !broken_; }
  void SetFailed(const std::string& why);
  void SetBroken(const std::string& why);
  int OpenFolder(std::string* why) const;
  std::string ReusableName() const;

  // The visible forms of the RowStore operations.
  int VisibleValue(int row, int column, Variant* out);
  int VisibleString(int row, int column, Text* out);

  // Rows.
  IndexEntry* Entry(int row);
  // A row added to a ready table (kept in memory).
  int StoreNewRow(int row, int status, int level);
  template <typename Fill>
  int AddRow(int row, int status, int level, Fill fill);
  template <typename Fill>
  int AppendFileRow(int status, int level, Fill fill);
  bool WriteThrough(int32_t fileRow, const uint8_t* image);
  // Flushes the write cache unless `fileRow` continues its run and fits.
  bool MakeRoomFor(int32_t fileRow);
  // The write-cache slot of the next file row; null when a flush failed.
  uint8_t* NextWriteSlot();
  bool FlushWriteCache();
  // The cached columns / the read cache take the images of file rows
  // first to first + count - 1 from `images` (before / after their write).
  void CacheColumnsOf(int32_t first, int32_t count, const uint8_t* images);
  void RefreshReadCache(int32_t first, int32_t count, const uint8_t* images);
  // A line of the load handed to the fill workers; the index, or -1.
  int AppendLineOnWorkers(int codePage, CodePageBytes line, int status, int level);
  // The retire step of the workers' batches (in file-row order).
  bool RetireWritten(const HugeFillWorkers::Written& w);
  // Rows handed to the workers, or bytes to the direct writes, may not be
  // in the file yet.
  bool LoadPending() const {
    return (workers_ && workers_->busy()) || (direct_ && direct_->holding());
  }
  // Waits until every row handed to the workers is in the file; false when
  // the table failed.
  bool DrainWorkers();
  const uint8_t* FileImage(int32_t fileRow);
  const RowRecord* Image(const IndexEntry& e);
  const RowRecord* ValueImage(const IndexEntry& e, int column);
  const RowRecord* OriginalImage(const IndexEntry& e);
  int64_t CopyKey(const IndexEntry& e) const;
  // The resolved code page of the lines, its lead bytes and whether it
  // reads ASCII as ASCII.
  struct LinePage {
    int asked = 0;
    int page = 0;
    const bool* lead = nullptr;
    bool ascii = false;
    bool fixed = false;
  };
  const LinePage& PageOf(int codePage);
  ColumnCache* CacheOf(int column);
  const ColumnCache* CacheOf(int column) const;
  int SetFilterFlag(int row, uint8_t flag);
  IndexEntry MemoryEntry(std::unique_ptr<uint8_t[]> image);
  int WindowSize() const;
  template <typename Set>
  int Edit(int row, int column, bool track, Set set);
  bool PutBack(IndexEntry* e, const RowRecord* image);
  template <typename Better>
  int Extreme(int column, Variant* out, int first, int end, Better better);

  Columns* columns_;
  bool reuse_ = false;
  std::string origin_;
  Text folderTemplate_;
  Text fileName_;           // as given or from the data identifier
  std::string reuseName_;   // the file name on disk; empty for none
  bool explicitName_ = false;
  std::vector<std::u16string> cacheNames_;  // lower case
  int32_t windowStart_ = 0;
  int32_t windowCount_ = -1;
  int32_t savedStart_ = 0;
  int32_t savedCount_ = -1;

  bool needsInit_ = false;
  bool layoutOk_ = false;
  bool ready_ = false;
  bool reopened_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool broken_ = false;
  std::string error_;

  std::unique_ptr<HugeFile> file_;
  std::string folderPath_;
  int32_t rowSize_ = 0;
  std::vector<ColumnInfo> descs_;
  BigArray<IndexEntry> index_;
  int32_t fileRows_ = 0;     // rows written to the file or its write cache
  int32_t flushedRows_ = 0;  // rows of the file that are on disk
  Run writeCache_;
  Run readCache_;
  std::vector<ColumnCache> columnCaches_;
  // Memory rows keep their slot for as long as any memory row lives, so
  // that their keys stay valid; freed slots are null.
  std::vector<std::unique_ptr<uint8_t[]>> memoryRows_;
  BigVector<int32_t> visible_;   // index positions of the visible rows
  BigVector<int32_t> filtered_;  // index positions of the filtered-out rows
  BigVector<uint8_t> flags_;     // per index position during a filter run
  std::unordered_map<int64_t, std::unique_ptr<uint8_t[]>> originals_;
  std::unique_ptr<uint8_t[]> newRow_;
  std::unique_ptr<uint8_t[]> readRow_;
  std::string fieldBytes_;
  LinePage linePage_;
  std::u16string field_;
  int fillWorkers_ = -1;
  bool directWrites_ = true;
  bool workersTried_ = false;  // for the current table
  HugeFillWorkers::Retire retire_;
  // Declared last: destroyed (their threads joined) before the caches and
  // the file they write; the workers first, as their retire step feeds the
  // direct writes.
  std::unique_ptr<HugeDirectStream> direct_;
  std::unique_ptr<HugeFillWorkers> workers_;
};

}  // namespace tzds

#endif  // TZDS_LARGESTORE_HUGE_STORE_H_
