#ifndef TZDS_ENGINE_TABLE_STORE_H_
#define TZDS_ENGINE_TABLE_STORE_H_

// TableStore is the in-memory Store: columns, constant values, key and
// sort-key lists, and rows in three lists: the visible rows, the rows a
// filter hides, and the side list of original copies of updated rows and
// of deleted rows removed from view.
//
// Row images come from an arena; lists hold pointers only, so rows never
// move in memory while they live.  An updated row and its original copy
// are linked through a store-local link number in both images.  Columns
// can be added only while the store holds no rows: AddColumn and
// AddConstColumn refuse (-1) otherwise.  Not thread-safe.
//
// Aggregates read typed copies of their columns (AggregateCache): every
// member that changes a visible row's values, status or level in place
// calls RowChanged, and every one that inserts, removes or reorders
// visible rows calls RowsMoved (or truncates the cache itself).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/aggregate_cache.h"
#include "engine/row_arena.h"
#include "engine/store.h"
#include "engine/values.h"

namespace tzds {

class DataLineScanner;

class TableStore : public RowStore, public ColumnSink {
 public:
  TableStore();
  ~TableStore() override;
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  // Read access for the engine's neighbours (views, exchange).
  const Columns& columns() const { return cols_; }
  // Bytes held by the typed column copies that aggregates keep.
  size_t aggregateCacheBytes() const { return aggregates_.bytes(); }
  // The same list for a row store over these columns: the large-table
  // store reads and writes values of its own row images through it (and
  // never adds or removes a column).
  Columns& rowColumns() { return cols_; }

  // ---- RowStore ------------------------------------------------------
  int FindRow(RowList list, int column, TextRef text) override;
  int Sort() override;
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
  int CountFiltered() override;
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
  int InsertTextRow(int row, TextRef line, int status, int level) override;
  int AppendCodePageRow(int codePage, CodePageBytes line, int status,
                        int level) override;
  int AppendTextRow(TextRef line, int status, int level) override;
  // Appends the data lines at the front of `bytes` (which begin at a line
  // start) as normal rows, each as AppendCodePageRow reads the line the
  // text framing cuts there, straight from the bytes (DataLineScanner).  It
  // stops at the first line the scanner leaves to the framing, at a line
  // not ended in `bytes`, and at the first row refused (dropped as
  // AppendCodePageRow drops it); also at once on a page with lead bytes.
  struct LinesAppended {
    size_t consumed = 0;  // bytes of the lines read, their line ends included
    int refusal = 0;      // the negative result of the row refused, or 0
  };
  LinesAppended AppendCodePageLines(int codePage, std::string_view bytes);
  int FilterOut(int row) override;
  int FilterIn(int row) override;

  // ---- Columns, constants and key lists (always in memory) -------------
  int ColumnIndex(TextRef name);
  int ClearAll();
  int AddConstColumn(const Text& name, const Text& value) override;
  int AddColumn(const Text& name, int type, int prop, int size, int dec) override;
  int CountColumn();
  int GetColumn(int column, Text* name, int* type, int* prop, int* size, int* dec);
  void ClearKeys();
  void ClearSortKeys();
  int AddKey(const Text& name, int factor) override;
  int AddSortKey(const Text& name, int direction);
  int CountKey();
  int CountSortKey();
  int GetKey(int index, Text* name, int* factor);
  int GetSortKey(int index, Text* name, int* direction);
  int ConstValue(int column, Variant* out);
  int ConstString(int column, Text* out);
  int SetConstValue(int column, const Variant& value, bool check);
  int SetConstString(int column, TextRef text, bool check);
  int SetConstCodePageString(int column, int codePage, CodePageBytes bytes, bool check);

  // ---- Rows only the in-memory store keeps -----------------------------
  // Handles name a row across moves (0 for none).
  int SortKeyValueChanged();
  uint64_t RowHandle(int row);
  int RowOfHandle(uint64_t handle);
  int ResetStatus();
  int ResetUserStatus();
  int MarkAll();
  int SetUserStatus(RowList list, int row, int status);
  int SetStringLimited(RowList list, int row, int column, int codePage, TextRef text,
                       bool track);
  int DeleteRow(RowList list, int row, bool removeFromView);
  // Every row of `list`; DeleteAll both lists.
  int DeleteAllIn(RowList list, bool removeFromView);
  int DeleteAll(bool removeFromView);
  int DeleteMarked(bool removeFromView);
  int HideDeletedRows();
  int ShowDeletedRows();
  int Undo(RowList list, int row);
  int UndoAll();
  int UndoMarked();
  int FirstEmptyRequired(int row);
  // Moves the visible rows named by `handles` (RowHandle) to the end of the
  // filtered-out rows in the order given, in one pass over the rows; a
  // subtotal row is discarded instead, a handle no visible row has is
  // passed over.  The rows moved or discarded.
  int FilterOutRows(const std::vector<uint64_t>& handles);
  // Counts the row images made: while it stays, no handle can name a row
  // other than the one it was taken from.
  uint64_t rowsMade() const { return rowsMade_; }
  // A row of `list` whose keys equal those of visible row `row`, or -1.
  int FindDuplicateKey(RowList list, int row);

  // ---- Row images for the binary row buffer (table_store_images.cc) ----
  // Read-only views for the buffer writer: the image of a row (null
  // outside its list), its values as loaded (its original copy, else the
  // row), the status the change set reads (combined for visible rows), and
  // the side list, whose entries may be null.
  const RowRecord* RowImage(RowList list, int row) const;
  const RowRecord* LoadedImage(const RowRecord* row) const { return AsLoaded(row); }
  int ChangeStatus(RowList list, int row) const;
  int SideCount() const { return static_cast<int>(side_.size()); }
  const RowRecord* SideImage(int index) const;
  // The bulk load: appends a zero image of `status` to the visible rows
  // and hands it out for the caller to fill by the layout of
  // engine/column_info.h (only while columns exist; null otherwise).
  // Throws std::bad_alloc like the arena.
  RowRecord* AppendBlankRow(int status);
  // The same for up to `count` rows at once: fewer only when memory runs
  // out part way (std::bad_alloc is not passed on) and none without
  // columns.  Returns how many were appended; *images points to their
  // entries, in order.  The entries stay where they are until a row is
  // inserted or removed before them or the list outgrows the room
  // ReserveRows made.  Throws std::bad_alloc, changing nothing, when the
  // list cannot grow.
  size_t AppendBlankRows(size_t count, int status, RowRecord* const** images);
  // Makes room for `more` visible rows (a hint; may throw std::bad_alloc).
  void ReserveRows(size_t more);

  // ---- Writers of the data text format (data_text.cc) ------------------
  int WriteHeader(Text* out);
  int WriteChanges(std::u16string* text, bool useUpdate);
  int WriteAllRows(std::u16string* text);
  int WriteCodePageHeader(int codePage, std::string* buffer);
  int WriteCodePageChanges(const EmbedContext& host, int codePage, std::string* buffer,
                           bool useUpdate);
  int WriteCodePageAllRows(const EmbedContext& host, int codePage, std::string* buffer);
  int ChangeLineRow(int line, bool useUpdate);
  int ExportRows(int first, int count, bool withConstants, Text* out);
  int WriteDataHeader(Text* out);

 private:
  using RowVector = std::vector<RowRecord*>;

  // A key or sort-key entry with its binding to a column.
  struct KeyEntry {
    Text name;
    int columnIndex = -1;
    int columnType = 0;
    int valueOffset = -1;
    int direction = 1;  // sort direction, or the key's factor
  };

  // The pair behind a link number: an updated row and its original copy.
  struct Link {
    RowRecord* live;
    RowRecord* copy;
    size_t sideIndex;  // where the copy stands in side_
  };

  // One line of a change set or all-rows text, in writing order.
  struct ChangeLine {
    char letter;              // 'D', 'U' or 'I'
    const RowRecord* values;  // the image whose values are written
    int rowNumber;            // as ChangeLineRow answers
    bool embed;               // url contents embedded (code-page form)
  };
  // Calls visit(const ChangeLine&) for each line until it returns false.
  template <typename Visit>
  void ForEachChangeLine(bool useUpdate, Visit visit) const;
  // True when a url column (neither constant nor ref) of an updated row
  // differs from its original text, ignoring ASCII case.
  bool HasUrlChange(const RowRecord* row) const;
  // True when the row's url values are the caller's: its own status is
  // inserted, or updated with a url change.  Only those are embedded: a
  // url that came with the loaded rows could name any local file.
  bool CallerSetUrl(const RowRecord* row) const;
  template <typename Visit>
  void ForEachAllRowsLine(Visit visit) const;

  // Rows and lists.
  RowVector& Rows(RowList list) { return list == RowList::kFiltered ? filtered_ : visible_; }
  const RowVector& Rows(RowList list) const {
    return list == RowList::kFiltered ? filtered_ : visible_;
  }
  static RowRecord* At(const RowVector& list, int row) {
    return row >= 0 && row < static_cast<int>(list.size()) ? list[row] : nullptr;
  }
  RowRecord* NewRow();
  // What the aggregate cache hears of a change to `list`: a row changed
  // in place, or rows from an index on moved.
  void RowChanged(const RowVector& list, int row) {
    if (&list == &visible_) aggregates_.Refresh(list[row], static_cast<size_t>(row));
  }
  void RowsMoved(const RowVector& list, int from) {
    if (&list == &visible_) aggregates_.Truncate(static_cast<size_t>(from));
  }
  bool HoldsRows() const;
  void Discard(RowRecord* row);  // frees a row and its original copy
  int InsertRow(int row, int status, int level, RowRecord** out);
  int DropNewRow(int at);
  int MoveDeletedToSide(RowVector& list);

  // Original copies.
  RowRecord* Original(const RowRecord* row) const;
  const RowRecord* AsLoaded(const RowRecord* row) const;  // copy or row
  void AttachOriginal(RowRecord* row, RowRecord* copy);
  RowRecord* ReleaseLink(RowRecord* row);     // unlinks; the copy stays put
  RowRecord* DetachOriginal(RowRecord* row);  // unlinks and leaves side_
  void RestoreOriginal(RowRecord* row);       // copy back and drop it
  void RemoveSideAt(size_t index);
  void CompactSide();

  // Bindings.
  void Bind(KeyEntry* entry, int missingOffset) const;
  void BindAll();
  void BindUnbound();
  int CompareByKeys(const RowRecord* a, const RowRecord* b,
                    const std::vector<KeyEntry>& keys) const;

  // Shared bodies of the visible and filtered forms.
  int CombinedStatusOf(const RowRecord* row, bool visible) const;
  int CanEditRow(const RowRecord* row, int column) const;
  int ReadValue(const RowRecord* row, int column, Variant* out) const;
  int ReadString(const RowRecord* row, int column, Text* out) const;
  int FindIn(const RowVector& list, int column, TextRef text) const;
  template <typename Set>
  int Edit(RowVector& list, int row, int column, bool track, Set set);
  template <typename Set>
  int EditRow(RowRecord* r, int column, bool track, Set set);
  int EditLimited(RowVector& list, int row, int column, int codePage,
                  TextRef text, bool track);
  static std::string LongestFittingPrefix(int codePage, std::u16string_view text,
                                          size_t budget);
  int SetConstText(int column, TextRef value, bool check, bool compare,
                   int notConstantCode);
  int ConstRefusal(int column, bool check, int notConstantCode) const;
  int DeleteFrom(RowVector& list, int row, bool removeFromView);
  int UndoIn(RowVector& list, int row);
  int FindDuplicateIn(const RowVector& list, const RowRecord* row) const;
  template <typename Better>
  int Extreme(int column, Variant* out, int first, int end, Better better);

  // The data line reader.
  template <typename Unit, typename SetField>
  void ReadFields(const Unit* line, size_t n, int codePage, SetField set);
  // Writers.
  void AppendHeader(bool withSizes, std::u16string* out, int* written) const;
  void AppendFields(const RowRecord* row, bool withConstants,
                    std::u16string* out) const;
  int AppendCodePageLine(const EmbedContext& host, int codePage, char letter,
                         const RowRecord* row, bool embed, std::string* out);
  int AppendEmbedded(const EmbedContext& host, int codePage, TextRef value,
                     std::string* out);
  template <typename Lines>
  int WriteCodePageLines(const EmbedContext& host, int codePage,
                         std::string* buffer, Lines lines);

  Columns cols_;
  RowArena arena_;
  // False only while no image (visible, filtered out, held apart or an
  // original copy) holds a mark: marks are set only by the marking
  // operations and fresh images hold none, so clearing the marks after a
  // load need not visit every row.
  bool anyMark_ = false;
  RowVector visible_;
  RowVector filtered_;
  RowVector side_;             // may hold null entries until compacted
  size_t sideHoles_ = 0;
  std::vector<Link> links_;  // link number n is links_[n - 1]
  std::vector<uint32_t> freeLinks_;
  std::vector<KeyEntry> keys_;
  std::vector<KeyEntry> sortKeys_;
  uint64_t rowsMade_ = 0;
  AggregateCache aggregates_;  // typed copies of aggregated columns
  std::u16string field_;     // the row reader's field being built
  std::string fieldBytes_;
  // AppendCodePageLines: the column of each field, and the scanner (kept
  // for the storage of its fields).
  std::vector<int> lineTargets_;
  std::unique_ptr<DataLineScanner> lineScanner_;
};

}  // namespace tzds

#endif  // TZDS_ENGINE_TABLE_STORE_H_
