#ifndef TZDS_EXCHANGE_TABLE_STORE_SOURCE_H_
#define TZDS_EXCHANGE_TABLE_STORE_SOURCE_H_

// TableStoreSource shows the in-memory store to the binary row buffer
// writer, read-only: its columns, constants and the images of its three
// row lists (the side list without its holes).  The store must stay alive
// and unchanged while the source is used.
//
// RowStoreSource shows the rows of a RowStore (the large-table store in
// large-table mode) laid out by the in-memory store's columns: each row
// is read value by value into a row image of the source's own, with its
// status, user status, mark and level, and an updated row also into a
// second image from the values as loaded (OrgValue).  The images of a row
// live until the next Row call.  Only the visible rows are shown: a store
// that keeps no filtered-out rows by index (the large table) has none to
// read, and it keeps no deleted rows, so there is no side list.  Both
// stores must stay alive and unchanged while the source is used.
//
// CallerUrlEmbedder decides which url values have their content embedded:
// only values the caller set.  A url that came from a server (a row as
// loaded, or an updated row whose url still equals its loaded text) is
// written empty: a server could otherwise name a local file and have its
// content sent back.  A value is the caller's when its row is inserted, or
// when the row is updated and the url differs from the text as loaded.
// The content itself comes from a page component of that name or from the
// file (as the data text's change set reads them).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/store.h"
#include "engine/table_store.h"
#include "exchange/binary_rows_writer.h"

namespace tzds {

class TableStoreSource : public RowBufferSource {
 public:
  explicit TableStoreSource(const TableStore& store);

  int ColumnCount() const override;
  const ColumnInfo& Column(int column) const override;
  std::u16string_view ConstantText(int column) const override;
  int RowCount(SourceList list) const override;
  SourceRow Row(SourceList list, int index) const override;

 private:
  const TableStore& store_;
  std::vector<const RowRecord*> side_;  // the side list's images in order
};

class RowStoreSource : public RowBufferSource {
 public:
  RowStoreSource(const Columns& columns, RowStore& rows);

  int ColumnCount() const override;
  const ColumnInfo& Column(int column) const override;
  std::u16string_view ConstantText(int column) const override;
  int RowCount(SourceList list) const override;
  int RowStatus(SourceList list, int index) const override;
  SourceRow Row(SourceList list, int index) const override;

 private:
  // Fills `image` with row `index`'s values, as loaded when `loaded`.
  void Fill(int index, bool loaded, RowRecord* image) const;

  const Columns& columns_;
  RowStore& rows_;
  // Two row images (current, as loaded) in 8-byte units.
  mutable std::vector<uint64_t> current_;
  mutable std::vector<uint64_t> loaded_;
};

// The code-page lines of `rows` (a RowStoreSource over the store of
// large-table mode), laid out by `memory`'s columns and appended to
// *buffer as TableStore::WriteCodePageChanges (`changes`, with
// `useUpdate`) or WriteCodePageAllRows write the in-memory rows: the same
// letters, groups and order, url contents embedded on the same lines and
// only for the caller's values.  The number of lines, or a writer failure
// with the buffer freed.
int WriteRowStoreCodePageLines(TableStore& memory, const RowStoreSource& rows,
                               const EmbedContext& host, int codePage, bool changes,
                               bool useUpdate, std::string* buffer);

class CallerUrlEmbedder : public UrlEmbedder {
 public:
  // `host` and its lookup must outlive the embedder.
  CallerUrlEmbedder(const Columns& columns, const EmbedContext& host)
      : columns_(columns), host_(host) {}

  // True when the url of `column` in `row` was set by the caller.
  static bool SetByCaller(const Columns& columns, const SourceRow& row, int column);

  int Embed(const SourceRow& row, int column, std::u16string_view url,
            UrlContent* content) override;

 private:
  const Columns& columns_;
  const EmbedContext& host_;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_TABLE_STORE_SOURCE_H_
