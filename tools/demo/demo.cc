// A short tour of the data set object: creates it by its programmatic
// identifier, declares columns from a layout text, takes rows as a server
// would send them, edits through the interface members while a bound
// control and a script handler listen, and prints the change set that
// would go back to the server.

#include <cstdio>
#include <memory>
#include <string>

#include "dataset/data_set.h"
#include "platform/text.h"
#include "shell/class_factory.h"

namespace {

using tzds::Text;
using tzds::Variant;

// A bound control that prints what it hears.
class PrintingSink : public tzds::DataSetNotify {
 public:
  tzds::HRESULT OnRowPosChanged(int32_t row) override {
    std::printf("  sink: current row is now %d\n", row);
    return tzds::S_OK;
  }
  tzds::HRESULT OnColumnChanged(int32_t row, int32_t col) override {
    std::printf("  sink: row %d column %d changed\n", row, col);
    return tzds::S_OK;
  }
  tzds::HRESULT OnRowsetChanged() override {
    std::printf("  sink: the rows changed\n");
    return tzds::S_OK;
  }
};

// A script handler that keeps only rows whose price is at least 1.
class PriceFilter : public tzds::Dispatch {
 public:
  explicit PriceFilter(tzds::DataSet* ds) : ds_(ds) {}
  tzds::HRESULT GetIDOfName(tzds::TextRef, tzds::DISPID*) override {
    return tzds::DISP_E_UNKNOWNNAME;
  }
  tzds::HRESULT Invoke(tzds::DISPID id, uint16_t, const std::vector<Variant>& args,
                       Variant* result) override {
    if (id != tzds::kEventFilter || !result) return tzds::S_OK;
    Variant price;
    ds_->get_ColumnValue(args[0].lVal, 3, &price);
    *result = Variant::Bool(price.vt == tzds::VT_R8 && price.dblVal >= 1.0);
    return tzds::S_OK;
  }

 private:
  tzds::DataSet* ds_;
};

std::string Utf8(const Text& t) { return tzds::Utf16ToUtf8(t.view()); }

}  // namespace

int main() {
  std::shared_ptr<tzds::DataSet> ds = tzds::shell::CreateObject(u"Data.TzDataSetU");
  if (!ds) {
    std::fprintf(stderr, "tzdataset-demo: the class factory made no object\n");
    return 1;
  }
  ds->SetDataHeader(u"ID:int(10):keyvalue,NAME:str(20),PRICE:dec(10.2)");

  // Rows as loaded from a server: imported, then accepted as unchanged.
  ds->ImportData(u"1,apple,1.25\r\n2,banana,0.5\r\n3,cherry,12\r\n4,date,0.75\r\n");
  ds->ResetStatus();

  auto sink = std::make_shared<PrintingSink>();
  ds->AddDataSink(sink, 0);
  std::printf("edits:\n");
  ds->put_ColumnString(3, 2, u"clementine");
  ds->DeleteRow(2);
  ds->AddRow();
  int32_t row = 0;
  ds->get_RowPosition(&row);
  ds->put_ColumnString(row, 1, u"5");
  ds->put_ColumnString(row, 2, u"elder \"berry\"");
  ds->put_ColumnString(row, 3, u"3.5");

  Text changes;
  ds->get_Text(&changes);
  std::printf("change set:\n%s", Utf8(changes).c_str());

  Variant sum;
  ds->get_Sum(3, 0, 0, &sum);
  int32_t rows = 0;
  ds->get_CountRow(&rows);
  std::printf("sum of PRICE over %d rows: %.2f\n", rows, sum.dblVal);

  std::printf("filter (PRICE >= 1):\n");
  uint32_t cookie = 0;
  ds->Advise(std::make_shared<PriceFilter>(ds.get()), &cookie);
  ds->put_UseFilter(tzds::VARIANT_TRUE);
  ds->Filter();
  int32_t hidden = 0;
  ds->get_CountRow(&rows);
  ds->get_CountFiltered(&hidden);
  std::printf("%d rows in view, %d filtered out\n", rows, hidden);
  for (int32_t r = 1; r <= rows; ++r) {
    Text name;
    ds->get_ColumnString(r, 2, &name);
    std::printf("  %d: %s\n", r, Utf8(name).c_str());
  }
  ds->Unadvise(cookie);
  ds->RemoveDataSink(sink);
  return 0;
}
