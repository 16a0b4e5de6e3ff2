#ifndef TZDS_EXCHANGE_ROW_STORE_TEXT_H_
#define TZDS_EXCHANGE_ROW_STORE_TEXT_H_

// The data text of GetBuffer (engine/data_text.h, code-page form) for rows
// that live outside the in-memory store: in large-table mode the rows are
// read through a RowStoreSource and each line is written by the in-memory
// store's line writer, which holds the columns.  The writer changes
// nothing; `memory`, the source's store and the host's lookup must stay
// alive while it runs.

#include <string>

#include "engine/store.h"
#include "engine/table_store.h"
#include "exchange/table_store_source.h"

namespace tzds {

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

}  // namespace tzds

#endif  // TZDS_EXCHANGE_ROW_STORE_TEXT_H_
