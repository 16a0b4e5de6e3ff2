// A large table is never written back to a server: in large-table mode the
// store's writers write nothing, so GetBuffer hands out no buffer and
// GetBuffer2 fails, with or without change information, while the same
// table in memory gives both.

#include <gtest/gtest.h>

#include <string>

#include "exchange/buffer_exchange.h"
#include "tests/dataset/data_set_fixture.h"
#include "tests/largestore/huge_test_support.h"

namespace tzds {
namespace {

std::shared_ptr<DataSet> Loaded(bool large) {
  auto ds = std::make_shared<DataSet>();
  ds->SetExchangeServices(std::make_unique<BufferExchange>(ds->loadTarget(), nullptr));
  ds->SetDataCharset(65001);
  if (large) {
    EXPECT_EQ(ds->put_ExtProp(u"RecordType", u"", Variant::Str(Text(u"Huge"))), S_OK);
  }
  EXPECT_EQ(ds->SetDataHeader(u"ID:int:keyvalue,NAME:str(10)"), S_OK);
  for (const char* r : {"1,kim", "2,lee"})
    EXPECT_GE(ds->store().AppendCodePageRow(65001, r, 0, 0), 0);
  if (large) {
    EXPECT_TRUE(ds->largeTable().Finish()) << ds->largeTable().error();
  }
  EXPECT_EQ(ds->store().largeTableMode(), large);
  EXPECT_EQ(ds->put_ColumnString(2, 2, Text(u"park")), S_OK);
  return ds;
}

TEST(LargeTableBuffers, AreNotWritten) {
  TempBase base;
  for (bool large : {false, true}) {
    for (bool changes : {false, true}) {
      SCOPED_TRACE(std::string(large ? "large" : "memory") + (changes ? ", changes" : ""));
      auto ds = Loaded(large);
      ds->put_UseChangeInfo(changes ? VARIANT_TRUE : VARIANT_FALSE);
      std::string text = "stale", binary = "stale";
      int32_t rows = 7;
      EXPECT_EQ(ds->GetBuffer(&text), S_OK);
      EXPECT_EQ(text.empty(), large);
      EXPECT_EQ(ds->GetBuffer2(&binary, &rows), large ? E_FAIL : S_OK);
      EXPECT_EQ(rows > 0, !large);
    }
  }
}

}  // namespace
}  // namespace tzds
