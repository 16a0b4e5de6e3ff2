#ifndef TZDS_EXCHANGE_ROW_BLOCK_LOAD_H_
#define TZDS_EXCHANGE_ROW_BLOCK_LOAD_H_

// LoadBlock is the store's bulk load of a binary row buffer: the columns
// of the buffer (a fresh layout) and then its rows, or its rows alone onto
// the layout the store has (cells matched to store columns by name).
//
// In memory the rows are appended as blank images and filled in place by
// the row image layout of engine/column_info.h: no text is parsed.  Each
// cell is written by a step chosen once per block (numbers copied, texts
// decoded straight into their slots), over batches of rows.  A block of
// kTwoThreadRows rows or more whose cells need neither the unprotector
// nor a value conversion is filled by two threads when the process may
// run on two processors (exchange/work_split.h): a helper fills the first
// half's images and is joined before LoadBlock returns.  In
// large-table mode each row is filled in one image and handed whole to the
// large-table store (HugeStore::AppendImage); another large store refuses
// the load (kErrStoreFailed).
//
// The reader must have opened its buffer; the store and the reader are
// only used during the call.  Loaded rows have status 0 whatever their
// kind in the buffer.  Protected cells go through the unprotector (none:
// they stay empty).  Never throws: allocation failures are answered.

#include <cstdint>
#include <functional>
#include <string_view>

#include "exchange/binary_rows_reader.h"
#include "largestore/store_switch.h"
#include "platform/variant.h"

namespace tzds {

// The reverse of the value protection for cells of protected columns.
class ValueUnprotector {
 public:
  virtual ~ValueUnprotector() = default;
  // *out receives the clear value of a protected cell (a text, or an
  // integer for the integer codes); false leaves the cell empty.
  virtual bool Unprotect(const RowBufferColumn& column, std::string_view cell,
                         int dataCharset, Variant* out) = 0;
};

struct BlockLoadOptions {
  bool freshLayout = true;  // take the columns from the buffer (empty store)
  int dataCharset = -1;
  int hostCodePage = 0;
  ValueUnprotector* unprotector = nullptr;
  // Asked, once the columns are known, whether the store may hold `rows`
  // row images of `rowSize` bytes (all its rows after this load); a "no"
  // refuses the rows with kErrNoMemory before any is added.  Null: no limit.
  std::function<bool(int64_t rows, int rowSize)> rowsAllowed;
};

// Returns 0, or the code that fails the load: kErrBadData (a column the
// store refuses), kErrNoMemory (also rows beyond rowsAllowed), or kErrBufferLoad / kErrStoreFailed when
// the store reports those.
int LoadBlock(StoreSwitch& store, const RowBufferReader& reader, const BlockLoadOptions& options);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_ROW_BLOCK_LOAD_H_
