#include "exchange/direct_rows.h"

#include <atomic>
#include <cstdint>

#include "engine/column_info.h"
#include "engine/table_store.h"
#include "largestore/store_switch.h"

namespace tzds {
namespace {

std::atomic<bool> directRows{true};

}  // namespace

void AllowDirectRows(bool allowed) { directRows.store(allowed, std::memory_order_relaxed); }

bool ReadRowsDirectly(ResponseHost& host, const RowMemoryBudget& budget,
                      std::string_view* bytes) {
  if (bytes->empty() || !directRows.load(std::memory_order_relaxed)) return true;
  LoadTarget& target = host.target();
  if (target.store().largeTableMode()) return true;
  TableStore& memory = target.store().memory();
  // A row's line takes two bytes at least.
  if (!budget.Allows(int64_t{memory.CountRow()} + static_cast<int64_t>(bytes->size() / 2),
                     memory.columns().RowSize()))
    return true;
  const TableStore::LinesAppended read = memory.AppendCodePageLines(host.RowCodePage(), *bytes);
  bytes->remove_prefix(read.consumed);
  if (read.refusal == 0) return true;
  host.Fail(RowRefusalCode(read.refusal), RowRefusalDetail(read.refusal, target.store().CountRow()));
  return false;
}

}  // namespace tzds
