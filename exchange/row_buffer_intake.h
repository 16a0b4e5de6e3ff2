#ifndef TZDS_EXCHANGE_ROW_BUFFER_INTAKE_H_
#define TZDS_EXCHANGE_ROW_BUFFER_INTAKE_H_

// The one way a binary row buffer enters a data set's store, for binary
// responses, binary-rows packets and the buffer exchange alike: the
// content is checked by the reader (nothing is stored from a buffer that
// does not read whole), the column sizes while SizeOverCheck is on, and
// the buffer is bulk-loaded (LoadBlock): with the columns of the buffer
// when the store has none, onto the store's columns otherwise.  The rows
// stay within the row memory budget (CurrentRowMemoryBudget): a buffer
// beyond it is refused with kErrNoMemory before a row is added.
//
// Runs on the data set's thread; notifies nobody.

#include <string_view>

#include "dataset/load_target.h"
#include "exchange/row_block_load.h"
#include "platform/text.h"

namespace tzds {

struct IntakeResult {
  int code = 0;  // 0, or the code that fails the load
  Text detail;   // for kErrBufferColumnSizeOver: "Column : [%s] Size : [%d]"
};

// Loads an unframed content.  The caller empties the store first where
// the load asks for it.  `checked`, when given, tells how far the rows of
// these same bytes were found sound as they arrived
// (RowBufferReader::CheckArrivedRows); they are not checked again.
IntakeResult TakeRowBuffer(LoadTarget& target, std::string_view content, bool sizeOverCheck,
                           ValueUnprotector* unprotector,
                           const RowCheckProgress* checked = nullptr);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_ROW_BUFFER_INTAKE_H_
