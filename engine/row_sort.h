#ifndef TZDS_ENGINE_ROW_SORT_H_
#define TZDS_ENGINE_ROW_SORT_H_

// SortRows orders row images stably by sort keys: each key names a column
// and a direction (1 ascending, -1 descending); texts compare ordinally by
// UTF-16 code units, numbers by value; rows equal on every key keep their
// order.  Keys whose column is out of range, constant or without storage
// are skipped.
//
// Each row's keys are first packed into a fixed-width prefix whose unsigned
// order is the key order, so most comparisons touch no row image; rows
// whose keys do not fit are compared in full when their prefixes tie.

#include <vector>

#include "engine/column_info.h"
#include "engine/values.h"

namespace tzds {

struct SortKeySpec {
  int column;
  int direction;
};

void SortRows(const Columns& columns, const std::vector<SortKeySpec>& keys,
              std::vector<RowRecord*>* rows);

}  // namespace tzds

#endif  // TZDS_ENGINE_ROW_SORT_H_
