#ifndef TZDS_EXCHANGE_DIRECT_ROWS_H_
#define TZDS_EXCHANGE_DIRECT_ROWS_H_

// Data rows read straight from the bytes of a response into the in-memory
// store, line ends and fields in one scan (TableStore::AppendCodePageLines),
// for the text reader's chunks and the text packets' payloads.  It reads
// the complete lines at the front of the bytes up to the first one the
// store leaves to the line splitter (an empty line, a line the splitter
// rewrites, a line not ended in the bytes) and gives exactly the rows the
// splitter and the row reader give; the caller reads the rest as before.
//
// The caller calls it only once the header lines are behind and no result
// line is due.  It reads nothing in large-table mode, on a page with lead
// bytes, or where the lines the bytes may hold are more rows than the
// budget allows (the splitter's path then stops at the right row).

#include <string_view>

#include "exchange/load_refusal.h"
#include "exchange/response_reader.h"

namespace tzds {

// Removes the lines read from the front of *bytes.  False when the load
// ended on the way: a row was refused and the host was told.
bool ReadRowsDirectly(ResponseHost& host, const RowMemoryBudget& budget,
                      std::string_view* bytes);

// On by default; turned off every line goes through the line splitter, so
// tests and fuzz targets compare both.
void AllowDirectRows(bool allowed);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_DIRECT_ROWS_H_
