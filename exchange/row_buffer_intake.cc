#include "exchange/row_buffer_intake.h"

#include <cstdio>
#include <new>

#include "engine/error_codes.h"
#include "exchange/load_refusal.h"

namespace tzds {

IntakeResult TakeRowBuffer(LoadTarget& target, std::string_view content, bool sizeOverCheck,
                           ValueUnprotector* unprotector, const RowCheckProgress* checked) {
  IntakeResult result;
  try {
    RowBufferReader reader;
    if (reader.Open(content, checked ? *checked : RowCheckProgress()) != 0) {
      result.code = kErrBadData;
      return result;
    }
    const int dataCharset = target.dataCharset();
    const int hostCodePage = target.hostCodePage();
    if (sizeOverCheck && reader.rowCount() > 0) {
      int over = reader.OversizeColumn();
      if (over >= 0) {
        const RowBufferColumn& c = reader.columns()[over];
        const bool terminated = c.code == kBufferString || c.code == kBufferUrlText;
        char size[24];
        std::snprintf(size, sizeof size, "%d", terminated ? c.size - 1 : c.size);
        result.code = kErrBufferColumnSizeOver;
        result.detail = Text(u"Column : [" + NameText(c.name, dataCharset, hostCodePage) +
                             u"] Size : [" + Widen(size) + u"]");
        return result;
      }
    }
    StoreSwitch& store = target.store();
    BlockLoadOptions options;
    options.freshLayout = store.CountColumn() == 0;
    options.dataCharset = dataCharset;
    options.hostCodePage = hostCodePage;
    options.unprotector = unprotector;
    const RowMemoryBudget budget = CurrentRowMemoryBudget();
    options.rowsAllowed = [&budget](int64_t rows, int rowSize) {
      return budget.Allows(rows, rowSize);
    };
    result.code = LoadBlock(store, reader, options);
    if (result.code == kErrNoMemory) result.detail = budget.Detail();
  } catch (const std::bad_alloc&) {
    result.code = kErrNoMemory;
  }
  return result;
}

}  // namespace tzds
