// The in-memory store's row images for the binary row buffer: read-only
// views for the writer and blank rows for the bulk load.

#include "engine/table_store.h"

#include <algorithm>
#include <new>

namespace tzds {

const RowRecord* TableStore::RowImage(RowList list, int row) const {
  return At(Rows(list), row);
}

int TableStore::ChangeStatus(RowList list, int row) const {
  const RowRecord* r = At(Rows(list), row);
  if (!r) return 0;
  return list == RowList::kVisible ? CombinedStatusOf(r, true) : r->status;
}

const RowRecord* TableStore::SideImage(int index) const {
  return index >= 0 && index < SideCount() ? side_[index] : nullptr;
}

RowRecord* TableStore::AppendBlankRow(int status) {
  RowRecord* r = nullptr;
  if (InsertRow(static_cast<int>(visible_.size()), status, 0, &r) < 0) return nullptr;
  return r;
}

size_t TableStore::AppendBlankRows(size_t count, int status, RowRecord* const** images) {
  *images = visible_.data() + visible_.size();
  if (count == 0 || cols_.Count() == 0 || cols_.RowSize() == 0) return 0;
  const size_t first = visible_.size();
  ReserveRows(count);
  size_t added = 0;
  try {
    for (; added < count; ++added) {
      RowRecord* r = NewRow();
      r->status = static_cast<int16_t>(status);
      r->level = 0;
      visible_.push_back(r);  // room made above: never throws
    }
  } catch (const std::bad_alloc&) {
  }
  if (added > 0) RowsMoved(visible_, static_cast<int>(first));
  *images = visible_.data() + first;
  return added;
}

// Grows geometrically, so that loads in many parts copy the list rarely.
void TableStore::ReserveRows(size_t more) {
  const size_t want = visible_.size() + more;
  if (want > visible_.capacity()) visible_.reserve(std::max(want, 2 * visible_.capacity()));
}

}  // namespace tzds
