// A short tour of the table engine: declares columns, loads rows as a
// server would send them, edits, deletes and inserts rows, and prints the
// change set that would go back to the server.

#include <cstdio>

#include "engine/table_store.h"
#include "platform/text.h"

using tzds::TableStore;
using tzds::Text;

int main() {
  TableStore store;
  store.AddColumn(Text(u"ID"), tzds::kTypeInt, tzds::kPropKey, 10, 0);
  store.AddColumn(Text(u"NAME"), tzds::kTypeString, tzds::kPropNormal, 10, 0);
  store.AddColumn(Text(u"PRICE"), tzds::kTypeDecimal, tzds::kPropNormal, 10, 2);
  store.AddKey(Text(u"ID"), 1);

  // Rows as loaded from a server (status normal).
  const char* lines[] = {"1,\"apple\",1.25", "2,\"banana\",0.5",
                         "3,\"cherry\",12", "4,\"date\",0.00001"};
  for (const char* line : lines)
    store.AppendCodePageRow(65001, line, tzds::kStatusNormal, 0);

  // The caller's edits: one update, one delete (hidden), one new row.
  store.SetString(2, 1, u"clementine", true);
  store.DeleteRow(1, true);
  int added = store.AppendTextRow(Text(), tzds::kStatusInserted, 0);
  store.SetString(added, 0, u"5", true);
  store.SetString(added, 1, u"elder \"berry\"", true);

  Text header;
  store.WriteHeader(&header);
  std::u16string changes = header.str();
  int n = store.WriteChanges(&changes, false);
  std::printf("%d change lines:\n%s", n, tzds::Utf16ToUtf8(changes).c_str());

  tzds::Variant sum;
  store.Sum(2, &sum, 0, store.CountRow());
  std::printf("sum of PRICE over %d rows: %.2f\n", store.CountReal(0, store.CountRow()),
              sum.dblVal);
  return 0;
}
