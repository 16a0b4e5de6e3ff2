// The buffer members end to end on a data set: GetBuffer2 -> SetBuffer2
// round trips, tables in parts, corrupt buffers, the leave-row checks, the
// url embedding rule and the value protection companion.

#include "exchange/buffer_exchange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/error_codes.h"
#include "platform/ascii.h"
#include "platform/dispatch.h"
#include "platform/settings.h"
#include "tests/dataset/data_set_fixture.h"

namespace tzds {
namespace {

using testing::ScopedPrompt;

std::string Frame(char letter, const std::string& content) {
  char len[16];
  std::snprintf(len, sizeof len, "%10zu", content.size());
  return std::string("\xFF") + letter + len + "\xFF" + content;
}

// Reversible and free of zero bytes: every byte as two hex digits.
class HexCompanion : public ProtectionAttach, public ProtectionValues {
 public:
  bool ready = true;
  bool refuse = false;
  int attached = 0;
  Text Identifier() override { return Text(u"sec"); }
  HRESULT Attach(const std::shared_ptr<Unknown>&) override { return ++attached, S_OK; }
  HRESULT Detach(const std::shared_ptr<Unknown>&) override { return S_OK; }
  HRESULT Ready(int16_t* flag) override { return *flag = ready ? -1 : 0, S_OK; }
  HRESULT Protect(std::string_view data, int32_t count, std::string* out, int32_t mode) override {
    if (refuse || mode != kProtectionMode || count != static_cast<int32_t>(data.size()))
      return E_FAIL;
    static const char* kHex = "0123456789abcdef";
    out->clear();
    for (unsigned char c : data) out->append({kHex[c >> 4], kHex[c & 15]});
    return S_OK;
  }
  HRESULT Unprotect(std::string_view data, int32_t, std::string* out, int32_t) override {
    out->clear();
    for (size_t i = 0; i + 1 < data.size() && data[i]; i += 2)
      out->push_back(static_cast<char>(std::stoi(std::string(data.substr(i, 2)), nullptr, 16)));
    return S_OK;
  }
  HRESULT ProtectWide(std::u16string_view t, int32_t, std::u16string* out, int32_t) override {
    if (refuse) return E_FAIL;
    *out = u"~" + std::u16string(t);
    return S_OK;
  }
  HRESULT UnprotectWide(std::u16string_view t, int32_t, std::u16string* out, int32_t) override {
    *out = std::u16string(t.substr(t.empty() ? 0 : 1));
    return S_OK;
  }
};

// A container that finds its items by name.
class ItemSite : public StandaloneSite {
 public:
  std::shared_ptr<Unknown> item;
  std::shared_ptr<Unknown> ItemByName(TextRef name) override {
    return EqualsIgnoreAsciiCase<char16_t>(name.view(), u"sec") ? item : nullptr;
  }
};

class BufferExchangeTest : public DataSetFixture {
 protected:
  void SetUp() override { Equip(ds_); }
  void Equip(const std::shared_ptr<DataSet>& ds) {
    ds->SetHostSite(site_);
    ds->SetExchangeServices(std::make_unique<BufferExchange>(ds->loadTarget(), nullptr));
  }
  std::shared_ptr<DataSet> FreshTarget() {
    auto ds = std::make_shared<DataSet>();
    Equip(ds);
    return ds;
  }
  std::string Buffer2(DataSet& ds, int32_t* rows = nullptr) {
    std::string out;
    int32_t n = -1;
    EXPECT_EQ(ds.GetBuffer2(&out, &n), S_OK);
    if (rows) *rows = n;
    return out;
  }
  static std::vector<std::string> Describe(DataSet& ds) {
    std::vector<std::string> d;
    int32_t cols = 0, rows = 0;
    ds.get_CountColumn(&cols);
    ds.get_CountRow(&rows);
    for (int c = 1; c <= cols; ++c) {
      Text id;
      int32_t type = 0, size = 0, dec = 0, prop = 0;
      ds.get_ColumnID(c, &id);
      ds.get_ColumnType(c, &type);
      ds.get_ColumnSize(c, &size);
      ds.get_ColumnDec(c, &dec);
      ds.get_ColumnProp(c, &prop);
      d.push_back(id.ToUtf8() + ":" + std::to_string(type) + "/" + std::to_string(size) + "." +
                  std::to_string(dec) + "p" + std::to_string(prop));
    }
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        Text t;
        ds.get_ColumnString(r, c, &t);
        d.push_back(t.ToUtf8());
      }
    return d;
  }

  std::shared_ptr<ItemSite> site_ = std::make_shared<ItemSite>();
};

constexpr const char* kLayout =
    "ID:int:keyvalue,NAME:str(10),RATE:dec(8.2),DAY:date,CODE:char(3),BIG:bigint";
constexpr const char* kRows =
    "1,abc,1.25,20240101,XY,9000000000\r\n2,,0,,,\r\n3,\xED\x95\x9C,-7.5,20231231,Z,-1\r\n";

// Every type, empty values and a non-ASCII text come back as they were.
TEST_F(BufferExchangeTest, RoundTripRecreatesColumnsAndRows) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  int32_t rows = 0;
  const std::string buffer = Buffer2(*ds_, &rows);
  EXPECT_EQ(rows, 3);
  ASSERT_GE(buffer.size(), 13u);
  EXPECT_EQ(buffer.substr(0, 2), "\xFFG");

  auto target = FreshTarget();
  ASSERT_EQ(target->SetBuffer2(Variant::Bytes(buffer)), S_OK);
  EXPECT_EQ(Describe(*target), Describe(*ds_));
  int32_t status = 0, keys = 0;
  target->get_Status(&status);
  target->get_CountKey(&keys);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(target->storedLayout(), "4022");
}

// SetSendDataHeader(true) writes text sizes without the terminator: they
// come back one shorter, once.
TEST_F(BufferExchangeTest, DataHeaderSizesComeBackShorterOnce) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  ds_->SetSendDataHeader(VARIANT_TRUE);
  auto first = FreshTarget(), second = FreshTarget();
  ASSERT_EQ(first->SetBuffer2(Variant::Bytes(Buffer2(*ds_))), S_OK);
  ASSERT_EQ(second->SetBuffer2(Variant::Bytes(Buffer2(*ds_))), S_OK);
  int32_t size = 0;
  first->get_ColumnSize(2, &size);
  EXPECT_EQ(size, 9);
  second->get_ColumnSize(2, &size);
  EXPECT_EQ(size, 10);
}

// With the change set on, the rows the caller inserted are what goes.
TEST_F(BufferExchangeTest, ChangeSetCarriesInsertedRows) {
  LoadRows(kRows, kLayout);
  ds_->AddRow();
  const int32_t row = Rows();
  ds_->put_ColumnString(row, 1, Text(u"9"));
  ds_->put_ColumnString(row, 2, Text(u"new"));
  int32_t rows = 0;
  auto target = FreshTarget();
  ASSERT_EQ(target->SetBuffer2(Variant::Bytes(Buffer2(*ds_, &rows))), S_OK);
  EXPECT_EQ(rows, 1);
  Text t;
  target->get_ColumnString(1, 2, &t);
  EXPECT_EQ(t.ToUtf8(), "new");
}

// "S", "F" and "X" give the union of the rows; the load completes once,
// after "X".
TEST_F(BufferExchangeTest, PartsAddUpAndCompleteAtTheEnd) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  std::string g = Buffer2(*ds_);
  std::string s = g, f = g;
  s[1] = 'S';
  f[1] = 'F';
  auto target = FreshTarget();
  testing::Log log;
  auto sink = std::make_shared<testing::RecordingSink>(&log);
  auto handler = std::make_shared<testing::RecordingHandler>(&log);
  target->AddDataSink(sink, 0);
  uint32_t cookie = 0;
  target->Advise(handler, &cookie);
  int32_t status = 0;
  ASSERT_EQ(target->SetBuffer2(Variant::Bytes(s)), S_OK);
  target->get_Status(&status);
  EXPECT_EQ(status, 3);
  ASSERT_EQ(target->SetBuffer2(Variant::Bytes(f)), S_OK);
  ASSERT_EQ(target->SetBuffer2(Variant::Bytes(Frame('X', ""))), S_OK);
  target->get_Status(&status);
  EXPECT_EQ(status, 4);
  int32_t rows = 0;
  target->get_CountRow(&rows);
  EXPECT_EQ(rows, 6);
  int completed = 0, process = 0;
  for (const std::string& e : log) {
    completed += e == "sink:OnLoadCompleted(6)";
    process += e.rfind("event:OnLoadProcess", 0) == 0;
  }
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(process, 2);
  EXPECT_EQ(log.back(), "event:OnRowPosChanged(1)");
}

// A buffer that cannot be read fails the load with 50014 and its events.
TEST_F(BufferExchangeTest, CorruptBuffersFailWithBadData) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  const std::string good = Buffer2(*ds_);
  std::string badLetter = good, shortLength = good, cut = good.substr(0, good.size() - 1),
              badCount = good;
  badLetter[1] = 'Q';
  shortLength[11] = '9';              // states more content than there is
  badCount[13 + 80 - 9] = '\x7F';     // a row count far beyond the row table
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"no 0xFF", "G" + good.substr(1)}, {"unknown letter", badLetter},
               {"length beyond the data", shortLength}, {"cut content", cut},
               {"row count beyond the table", badCount}, {"empty G", Frame('G', "")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = FreshTarget();
    testing::Log log;
    auto handler = std::make_shared<testing::RecordingHandler>(&log);
    uint32_t cookie = 0;
    target->Advise(handler, &cookie);
    EXPECT_EQ(target->SetBuffer2(Variant::Bytes(c.bytes)), E_FAIL);
    int32_t code = 0, status = 0;
    target->get_ErrorCode(&code);
    target->get_Status(&status);
    EXPECT_EQ(code, kErrBadData);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "event:OnLoadError()"), 1);
  }
}

// SetBufferMP's steps: a continuation of a one-part load, or an unknown
// part kind, is refused; a table in parts completes with step 2.
TEST_F(BufferExchangeTest, BufferPartsFollowTheirSteps) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  const std::string content = Buffer2(*ds_).substr(13);
  auto target = FreshTarget();
  EXPECT_EQ(target->SetBufferMP(Variant::Bytes(content), 1, 0, 0), E_FAIL);
  int32_t code = 0;
  target->get_ErrorCode(&code);
  EXPECT_EQ(code, kErrBadData);
  EXPECT_EQ(target->SetBufferMP(Variant::Bytes(content), 0, 3, 0), E_FAIL);

  ASSERT_EQ(target->SetBufferMP(Variant::Bytes(content), 0, 1, 0), S_OK);
  ASSERT_EQ(target->SetBufferMP(Variant::Bytes(content), 1, 1, 0), S_OK);
  ASSERT_EQ(target->SetBufferMP(Variant(), 2, 1, 0), S_OK);
  int32_t rows = 0, status = 0;
  target->get_CountRow(&rows);
  target->get_Status(&status);
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(target->storedLayout(), "50");
}

// While SizeOverCheck is set, a column above 6144 is refused with 50085.
TEST_F(BufferExchangeTest, OversizeColumnIsRefusedWhileChecked) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  std::string buffer = Buffer2(*ds_);
  // The size field of the second column record (NAME, code 1).
  const size_t size = 13 + 80 + 64 + 56;
  buffer.replace(size, 4, std::string("\x00\x00\x1B\x58", 4));  // 7000
  auto target = FreshTarget();
  target->put_SizeOverCheck(VARIANT_TRUE);
  EXPECT_EQ(target->SetBuffer2(Variant::Bytes(buffer)), E_FAIL);
  int32_t code = 0;
  target->get_ErrorCode(&code);
  EXPECT_EQ(code, kErrBufferColumnSizeOver);
  Text msg;
  target->get_ErrorMsg(&msg);
  EXPECT_NE(msg.ToUtf8().find("Column : [NAME] Size : [6999]"), std::string::npos);
  auto unchecked = FreshTarget();
  EXPECT_EQ(unchecked->SetBuffer2(Variant::Bytes(buffer)), S_OK);
}

// Empty cells cost no bytes in a buffer but a whole slot in a row image:
// rows beyond the row memory budget are refused before one is added.
TEST_F(BufferExchangeTest, RowsBeyondTheMemoryBudgetAreRefused) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  const std::string buffer = Buffer2(*ds_);
  SetSetting("max_load_row_bytes", "150");  // less than three row images
  auto target = FreshTarget();
  EXPECT_EQ(target->SetBuffer2(Variant::Bytes(buffer)), E_FAIL);
  SetSetting("max_load_row_bytes", std::nullopt);
  int32_t code = 0, rows = -1;
  target->get_ErrorCode(&code);
  target->get_CountRow(&rows);
  EXPECT_EQ(code, kErrNoMemory);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(FreshTarget()->SetBuffer2(Variant::Bytes(buffer)), S_OK);
}

// Leaving an inserted current row that misses its key, or repeats one,
// fails GetBuffer2 before anything is written.
TEST_F(BufferExchangeTest, LeaveRowChecksStopTheWriter) {
  const struct {
    const char* name;
    const char* key;  // of the added row; null leaves it empty
    int code;
  } cases[] = {{"required value missing", nullptr, kErrRequiredMissing},
               {"duplicate key", "b", kErrDuplicateKey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Equip(ds_);
    LoadRows("a,1\r\nb,2\r\n", "K:str(5):keyvalue,N:int");
    ds_->AddRow();
    const int32_t row = Rows();
    if (c.key) ds_->put_ColumnString(row, 1, Text::FromUtf8(c.key));
    log_.clear();
    std::string out = "x";
    int32_t rows = 7;
    EXPECT_EQ(ds_->GetBuffer2(&out, &rows), E_FAIL);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(ErrorCode(), c.code);
    // Both name a column: the empty one, or the first key column.
    EXPECT_NE(std::find(log_.begin(), log_.end(), "event:OnDataError(3, \"K\")"), log_.end())
        << ::testing::PrintToString(log_);
  }
}

// A url value's file is embedded only when the caller set the value: not
// for a url that came with the loaded rows.
TEST_F(BufferExchangeTest, UrlContentOnlyForValuesTheCallerSet) {
  const std::string path = ::testing::TempDir() + "bufwire_url_content.txt";
  std::ofstream(path) << "SECRET-CONTENT";
  ASSERT_EQ(ds_->SetDataHeader(u"ID:int,DOC:url"), S_OK);
  ds_->ImportData(Text::FromUtf8("1," + path + "\r\n"));
  ds_->ResetStatus();
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  EXPECT_EQ(Buffer2(*ds_).find("SECRET-CONTENT"), std::string::npos) << "loaded";

  // The caller edits the url (to the same file under another spelling):
  // now it is the caller's value.
  ds_->put_ColumnString(1, 2, Text::FromUtf8("//" + path));
  EXPECT_NE(Buffer2(*ds_).find("SECRET-CONTENT"), std::string::npos) << "updated";

  Fresh();
  Equip(ds_);
  ASSERT_EQ(ds_->SetDataHeader(u"ID:int,DOC:url"), S_OK);
  ds_->AddRow();
  const int32_t row = Rows();
  ds_->put_ColumnString(row, 2, Text::FromUtf8(path));
  EXPECT_NE(Buffer2(*ds_).find("SECRET-CONTENT"), std::string::npos) << "inserted";
  std::remove(path.c_str());
}

// Listed columns go through the companion; the clear text never leaves,
// and a fresh data set linked to the same companion reads it back.
TEST_F(BufferExchangeTest, ListedColumnsAreProtectedAndReadBack) {
  auto companion = std::make_shared<HexCompanion>();
  site_->item = companion;
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  ds_->put_EncodeColumns(Text(u"NAME, ID"));
  ds_->put_SecurityID(Text(u"sec"));
  EXPECT_EQ(companion->attached, 1);
  const std::string buffer = Buffer2(*ds_);
  EXPECT_EQ(buffer.find("abc"), std::string::npos);
  EXPECT_NE(buffer.find("61626300"), std::string::npos);

  auto target = FreshTarget();
  target->put_SecurityID(Text(u"SEC"));
  ASSERT_EQ(target->SetBuffer2(Variant::Bytes(buffer)), S_OK);
  EXPECT_EQ(Describe(*target), Describe(*ds_));
}

// A container may give the data set another site after its services were
// made: the link looks in the site the data set has now (the first one is
// gone by then).
TEST_F(BufferExchangeTest, LinkLooksInTheSiteGivenLater) {
  auto ds = std::make_shared<DataSet>();
  ds->SetExchangeServices(std::make_unique<BufferExchange>(ds->loadTarget(), nullptr));
  auto later = std::make_shared<ItemSite>();
  auto companion = std::make_shared<HexCompanion>();
  later->item = companion;
  ds->SetHostSite(later);
  ds->put_SecurityID(Text(u"sec"));
  EXPECT_EQ(companion->attached, 1);
}

// A companion that refuses a value fails GetBuffer2 with 51020 instead of
// handing out the clear value; one that is not ready is reported.
TEST_F(BufferExchangeTest, RefusedProtectionFailsTheWriter) {
  auto companion = std::make_shared<HexCompanion>();
  site_->item = companion;
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  ds_->put_EncodeColumns(Text(u"NAME"));
  ds_->put_SecurityID(Text(u"sec"));
  companion->refuse = true;
  std::string out;
  int32_t rows = 0;
  EXPECT_EQ(ds_->GetBuffer2(&out, &rows), static_cast<HRESULT>(0x80009002u));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ErrorCode(), kErrBufferWrite);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "event:OnDataError(1, \"ID\")"), log_.end())
      << ::testing::PrintToString(log_);

  ScopedPrompt prompt;
  companion->ready = false;
  auto other = FreshTarget();
  other->put_SecurityID(Text(u"sec"));
  ASSERT_EQ(prompt->messages.size(), 1u);
  EXPECT_EQ(prompt->messages[0], "KeltoDataset|0|Failed to init KeltoSecurity !");
}

// Through the dispatch table: GetBuffer2's out-parameters come back as a
// byte array and the row count; plain Invoke gives the first of them.
TEST_F(BufferExchangeTest, OutParametersThroughDispatch) {
  LoadRows(kRows, kLayout);
  ds_->put_UseChangeInfo(VARIANT_FALSE);
  DISPID id = 0;
  ASSERT_EQ(ds_->GetIDOfName(Text(u"GetBuffer2"), &id), S_OK);
  MemberInfo info;
  ASSERT_EQ(ds_->GetMemberInfo(id, &info), S_OK);
  EXPECT_EQ(info.outParams, 2);
  std::vector<Variant> outs;
  Variant result;
  ASSERT_EQ(ds_->InvokeOut(id, DISPATCH_METHOD, {}, &result, &outs), S_OK);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].vt, VT_BYTES);
  EXPECT_EQ(outs[1].vt, VT_I4);
  EXPECT_EQ(outs[1].lVal, 3);
  EXPECT_EQ(outs[0].bytes(), Buffer2(*ds_));
  ASSERT_EQ(ds_->Invoke(id, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.bytes(), outs[0].bytes());

  ASSERT_EQ(ds_->GetIDOfName(Text(u"SetBuffer2"), &id), S_OK);
  auto target = FreshTarget();
  EXPECT_EQ(target->Invoke(id, DISPATCH_METHOD, {outs[0]}, &result), S_OK);
  EXPECT_EQ(target->Invoke(id, DISPATCH_METHOD, {Variant::Str(Text(u"x"))}, &result),
            DISP_E_TYPEMISMATCH);

  // GetBuffer: the data text.
  ASSERT_EQ(ds_->GetIDOfName(Text(u"GetBuffer"), &id), S_OK);
  ASSERT_EQ(ds_->InvokeOut(id, DISPATCH_METHOD, {}, &result, &outs), S_OK);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_NE(std::string(outs[0].bytes()).find("abc"), std::string::npos);
}

TEST_F(BufferExchangeTest, EncodeStringEscapesTheCell) {
  LoadRows("1,a b&c=d/e_f\r\n", "ID:int,T:str(20)");
  Text t;
  ASSERT_EQ(ds_->get_EncodeString(1, 2, &t), S_OK);
  EXPECT_EQ(t.ToUtf8(), "a+b%26c%3dd%2fe%5ff");
  ASSERT_EQ(ds_->get_NameEncodeString(1, Text(u"T"), &t), S_OK);
  EXPECT_EQ(t.ToUtf8(), "a+b%26c%3dd%2fe%5ff");
}

}  // namespace
}  // namespace tzds
