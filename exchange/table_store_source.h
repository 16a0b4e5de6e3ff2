#ifndef TZDS_EXCHANGE_TABLE_STORE_SOURCE_H_
#define TZDS_EXCHANGE_TABLE_STORE_SOURCE_H_

// TableStoreSource shows the in-memory store to the binary row buffer
// writer, read-only: its columns, constants and the images of its three
// row lists (the side list without its holes).  The store must stay alive
// and unchanged while the source is used.
//
// CallerUrlEmbedder decides which url values have their content embedded:
// only values the caller set.  A url that came from a server (a row as
// loaded, or an updated row whose url still equals its loaded text) is
// written empty: a server could otherwise name a local file and have its
// content sent back.  A value is the caller's when its row is inserted, or
// when the row is updated and the url differs from the text as loaded.
// The content itself comes from a page component of that name or from the
// file (as the data text's change set reads them).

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
