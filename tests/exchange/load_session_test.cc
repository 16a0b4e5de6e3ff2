#include "exchange/load_session.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dataset/data_set.h"
#include "engine/error_codes.h"
#include "exchange/binary_rows_writer.h"
#include "exchange/table_store_source.h"
#include "tests/dataset/recorders.h"
#include "tests/exchange/load_session_fixture.h"

namespace tzds {
namespace {

using testing::Log;
using testing::RecordingHandler;
using testing::RecordingSink;


class LoadSessionTest : public LoadSessionFixture {
 protected:
  std::string Cell(int row, int col) {
    Text t;
    ds_->get_ColumnString(row, col, &t);
    return t.ToUtf8();
  }
};

TEST_F(LoadSessionTest, TextResponseInAnyChunkingGivesTheSameTable) {
  const std::string response = "A:str,B:int\nx,1\r\n\"y,\nz\",2\n";
  for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{5}}) {
    log_.clear();
    Load(response, chunk);
    EXPECT_EQ(Status(), 4) << chunk;
    ASSERT_EQ(Rows(), 2) << chunk;
    EXPECT_EQ(Cell(1, 1), "x");
    EXPECT_EQ(Cell(2, 1), "y,\nz");
    EXPECT_EQ(Cell(2, 2), "2");
    EXPECT_EQ(Count("sink:OnLayoutChanged(2)"), 1);
    EXPECT_EQ(Count("event:OnLayoutChanged(2)"), 1);
    EXPECT_GE(Count("sink:OnLoadProcess(2)"), 1);
    EXPECT_EQ(Count("sink:OnLoadCompleted(2)"), 1);
    EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
    EXPECT_EQ(Count("event:OnLoadError()"), 0);
  }
  // The completion comes last: sinks, then the script.
  ASSERT_GE(log_.size(), 4u);
  EXPECT_EQ(log_[log_.size() - 4], "sink:OnLoadCompleted(2)");
  EXPECT_EQ(log_[log_.size() - 3], "sink:OnRowPosChanged(1)");
  EXPECT_EQ(log_[log_.size() - 2], "event:OnLoadCompleted(2)");
  EXPECT_EQ(log_[log_.size() - 1], "event:OnRowPosChanged(1)");
}

TEST_F(LoadSessionTest, LastLineWithoutLineFeedIsARowToo) {
  Load("A:str,B:int\nx,1\ny,2");
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(2, 1), "y");
}

TEST_F(LoadSessionTest, ResponsesThatNeverGetAFormatFail) {
  Load("0123456789");
  EXPECT_EQ(Status(), 2);
  EXPECT_EQ(ErrorCode(), 50012);
  EXPECT_EQ(Count("event:OnLoadError()"), 1);
  EXPECT_EQ(Count("sink:OnLoadCompleted(0)"), 1);

  log_.clear();
  ds_->put_Protocol(1);
  Load("A:str,B:int\nx,1\ny,2\n");
  EXPECT_EQ(ErrorCode(), 50012);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Count("event:OnLoadError()"), 1);
}

TEST_F(LoadSessionTest, ResultLines) {
  Load("A:str\nx\ny\n\nFAIL,,,,\"Access, denied\"\n", 4, false, /*byLastData=*/false);
  EXPECT_EQ(Status(), 2);
  EXPECT_EQ(ErrorCode(), 50015);
  EXPECT_NE(ErrorMsg().find("\nAccess, denied"), std::string::npos) << ErrorMsg();
  EXPECT_EQ(Count("event:OnLoadError()"), 1);
  EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 0);

  log_.clear();
  Load("A:str\nx\ny\n\nSUCC,,,,done\nignored\n", 1 << 20, false, false);
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(ErrorCode(), 50015);
  EXPECT_NE(ErrorMsg().find("\ndone"), std::string::npos);
  EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
  EXPECT_EQ(Count("event:OnLoadError()"), 0);

  // An empty line in a later chunk ends the rows; an unknown result word
  // fails the load.  (In the first chunk the blank line would just go.)
  log_.clear();
  Load("A:str\nrow1 is long\n\nMAYBE,,,,x\n", 19);
  EXPECT_EQ(ErrorCode(), 50014);
  EXPECT_EQ(Count("event:OnLoadError()"), 1);
}

TEST_F(LoadSessionTest, AppendedTextLoadDropsTheRepeatedHeader) {
  Load("A:str\nfirst row\n");
  Load("whatever:int\nsecond row\n", 1 << 20, /*append=*/true);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(2, 1), "second row");
  int32_t cols = 0;
  ds_->get_CountColumn(&cols);
  EXPECT_EQ(cols, 1);
}

TEST_F(LoadSessionTest, TextPacketsPlainAndCompressed) {
  for (bool compress : {false, true}) {
    log_.clear();
    std::string response = Packet(2, "constantkey:R=\"North\"\nA:str,B:int\nx,1\n", compress) +
                           Packet(2, "A:str,B:int\ny,2\nz,3\n", compress) +
                           Packet(2, "", false, 'F');
    Load(response, 50);
    EXPECT_EQ(Status(), 4) << ErrorMsg();
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(3, 3), "3");
    Text region;
    ds_->get_ConstString(1, &region);
    EXPECT_EQ(region.ToUtf8(), "North");
    EXPECT_EQ(Count("event:OnLoadCompleted(3)"), 1);
  }
}

TEST_F(LoadSessionTest, MessagePacketFeedsTheServerErrorList) {
  Load(Packet(99, "title\nResult,0,ok\nInfo,7,Seven\nInfo,E12,Twelve\n") +
       Packet(2, "A:str\nx\n"));
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(ErrorCode(), 7);
  EXPECT_EQ(ErrorMsg(), "Seven");
  int32_t n = 0;
  ds_->get_SrvErrCount(u"Result", &n);
  EXPECT_EQ(n, 1);
  ds_->get_SrvErrCount(u"Info", &n);
  EXPECT_EQ(n, 2);
  Variant code;
  ds_->get_SrvErrCode(u"Info", 0, &code);
  EXPECT_EQ(code.vt, VT_I4);
  EXPECT_EQ(code.lVal, 7);
  ds_->get_SrvErrCode(u"Info", 1, &code);
  EXPECT_EQ(code.vt, VT_BSTR);
  EXPECT_EQ(code.bstrVal.ToUtf8(), "E12");
  ds_->get_SrvErrCode(u"Info", 5, &code);
  EXPECT_EQ(code.bstrVal.ToUtf8(), "E12");  // left as it was
  Text msg;
  ds_->get_SrvErrMsg(u"Info", 9, &msg);
  EXPECT_EQ(msg.ToUtf8(), "");
}

TEST_F(LoadSessionTest, ServerResultOtherThanZeroFailsTheLoad) {
  Load(Packet(99, "title\nResult,3,bad\nDB,ORA-1,no table\n") + Packet(2, "A:str\nx\n"));
  EXPECT_EQ(Status(), 2);
  EXPECT_EQ(ErrorCode(), 50015);
  EXPECT_NE(ErrorMsg().find("\n[DB-ORA-1] no table"), std::string::npos) << ErrorMsg();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Count("event:OnLoadError()"), 1);
}

TEST_F(LoadSessionTest, BrokenPacketsFailWithTheirCode) {
  struct Case {
    std::string response;
    int code;
  } cases[] = {
      {Packet(2, "A:str\nx\n") + "\xFE" + "QrRwWkKmMpPzZxY" + std::string(200, ' '), 53905},
      {Packet(2, "A:str\nx\n").substr(0, 100), 53910},
      {Packet(2, "A:str\nx\n").substr(0, 130), 53911},
      {Packet(7, "x"), 53991},
      {Packet(99, "title\n\n"), 53991},
      {Packet(99, "title\nResult,0\n"), 50074},
      {Packet(99, "title\nResult,0,ok\nInfo,,x\n"), 53992},
  };
  for (const Case& c : cases) {
    log_.clear();
    Load(c.response, 7);
    EXPECT_EQ(Status(), 2) << c.code;
    EXPECT_EQ(ErrorCode(), c.code);
    EXPECT_EQ(Count("event:OnLoadError()"), 1) << c.code;
    EXPECT_EQ(Count("sink:OnLoadCompleted(0)") + Count("sink:OnLoadCompleted(1)"), 1) << c.code;
  }
}

TEST_F(LoadSessionTest, CorruptCompressedPayloadFails) {
  std::string p = Packet(2, "A:str\nx\n", true);
  p[p.size() - 3] ^= 0x55;
  Load(p);
  EXPECT_EQ(ErrorCode(), 53952);
  EXPECT_EQ(Status(), 2);
}

// A binary response whose result block is broken fails as format 40.
TEST_F(LoadSessionTest, BrokenBinaryResponseFailsWithBadData) {
  Load(std::string(60, '\xFF'));
  EXPECT_EQ(Status(), 2);
  EXPECT_EQ(ErrorCode(), 50014);
  EXPECT_EQ(Count("event:OnLoadError()"), 1);
}

TEST_F(LoadSessionTest, ListenerStartingAnotherLoadEndsThisOneQuietly) {
  // The first layout notice starts a load that cannot get under way; the
  // response of the first load must not reach the second one's table.
  handler_->onNotify = [&](const std::string& entry) {
    if (entry != "event:OnLayoutChanged(2)") return;
    ds_->put_DataID(u"nowhere");
    ds_->Reset();
  };
  for (bool packets : {false, true}) {
    log_.clear();
    std::string response = "A:str,B:int\nx,1\ny,2\n";
    if (packets) response = Packet(2, response, true) + Packet(2, "A:str,B:int\nz,3\n", true);
    Load(response, 5);
    EXPECT_EQ(Status(), 2) << packets;
    EXPECT_EQ(ErrorCode(), 50012);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Count("event:OnLoadError()"), 1);
    EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 0);
  }
}

}  // namespace
}  // namespace tzds

namespace tzds {
namespace {

// A framed row buffer of `rows` (data text lines) under `layout`.
std::string RowBuffer(char letter, const char* layout, const char* rows) {
  auto ds = std::make_shared<DataSet>();
  ds->SetDataHeader(Text::FromUtf8(layout));
  if (*rows) ds->ImportData(Text::FromUtf8(rows));
  TableStoreSource source(ds->store().memory());
  RowBufferOptions o;
  o.letter = letter;
  std::string out;
  int32_t n = 0;
  WriteRowBuffer(source, *rows ? RowSelection::kAllRows : RowSelection::kNone, o, &out, &n);
  return out;
}

// A binary packet around a framed row buffer.
std::string BinaryPacket(const std::string& framed, const std::string& message = "") {
  char d[16], l[16], r[16];
  std::snprintf(d, sizeof d, "%010zu", 10 + message.size());
  std::snprintf(l, sizeof l, "%010zu", 24 + 10 + message.size() + framed.size());
  std::snprintf(r, sizeof r, "%010zu", framed.size());
  return std::string("\xFF") + l + "\xFF" + "E" + d + "\xFF" + "0000000000" + message + "\xFF" +
         r + framed;
}

constexpr const char* kLayout = "K:str(4):keyvalue,N:int,D:dec(6.2)";
constexpr const char* kRows1 = "a,1,1.5\r\nb,2,2.25\r\n";
constexpr const char* kRows2 = "c,3,0\r\n";

// Both binary formats, whole or a byte at a time, and binary-rows packets
// plain and compressed give the same rows; the stored layout names the
// format.
TEST_F(LoadSessionTest, BinaryResponsesInAnyChunking) {
  const std::string parts = BinaryPacket(RowBuffer('S', kLayout, kRows1), "hello") +
                            BinaryPacket(RowBuffer('F', kLayout, kRows2)) +
                            BinaryPacket(RowBuffer('X', kLayout, ""));
  const struct {
    const char* name;
    std::string response;
    const char* layout;
  } cases[] = {
      {"format 40", BinaryPacket(RowBuffer('G', kLayout, "a,1,1.5\r\nb,2,2.25\r\nc,3,0\r\n")),
       "4.0"},
      {"format 4022", parts, "4022"},
      {"binary-rows packets",
       Packet(1, RowBuffer('S', kLayout, kRows1)) + Packet(1, RowBuffer('F', kLayout, kRows2)),
       "50"},
      {"compressed binary-rows packets",
       Packet(1, RowBuffer('S', kLayout, kRows1), true) +
           Packet(1, RowBuffer('F', kLayout, kRows2), true) +
           Packet(1, RowBuffer('X', kLayout, ""), true),
       "50"},
  };
  for (const auto& c : cases)
    for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + " in chunks of " + std::to_string(chunk));
      log_.clear();
      Load(c.response, chunk);
      ASSERT_EQ(Status(), 4) << ErrorMsg();
      ASSERT_EQ(Rows(), 3);
      EXPECT_EQ(Cell(1, 1) + Cell(2, 2) + Cell(3, 1) + Cell(2, 3), "a2c2.25");
      EXPECT_EQ(ds_->storedLayout(), c.layout);
      EXPECT_EQ(Count("sink:OnLoadCompleted(3)"), 1);
      EXPECT_GE(Count("event:OnLayoutChanged(3)"), 1);
    }
  // The result message of a binary packet is the caller's ErrorMsg.
  Load(parts);
  EXPECT_EQ(ErrorMsg(), "");  // the last packet's empty message
}

// Which block letter and framing failures end a binary load, with what.
TEST_F(LoadSessionTest, BinaryFailures) {
  const std::string s = BinaryPacket(RowBuffer('S', kLayout, kRows1));
  std::string unknown = BinaryPacket(RowBuffer('F', kLayout, kRows2));
  unknown[36 + 10] = 'Q';
  // A row of the second packet whose cells do not read (its second value
  // offset beyond the row): the row checks made as the packet arrives in
  // chunks find it as the whole packet's check does.
  std::string badRow = BinaryPacket(RowBuffer('F', kLayout, kRows2));
  badRow.replace(48 + 10 + 80 + 3 * 64 + 8 + 8, 4, "\x7F\x7F\x7F\x7F");
  std::string cutContent = BinaryPacket(RowBuffer('G', kLayout, kRows1));
  cutContent.resize(cutContent.size() - 5);
  const struct {
    const char* name;
    std::string response;
    int code;
  } cases[] = {
      // An unknown letter in 4022 is 50014 (the framing's rule: a letter
      // outside "FGSX" is unreadable data; a known letter in the wrong
      // format, "G" inside 4022, is 50012).
      {"unknown letter in 4022", s + unknown, kErrBadData},
      {"G inside 4022", s + BinaryPacket(RowBuffer('G', kLayout, kRows2)), kErrNotLoaded},
      {"a row that does not read in 4022", s + badRow, kErrBadData},
      {"cut format 40", cutContent, kErrNotLoaded},
      {"S in format 40", BinaryPacket(RowBuffer('S', kLayout, kRows1)).substr(0, 60) , kErrNotLoaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Load(c.response, 5);
    EXPECT_EQ(Status(), 2);
    EXPECT_EQ(ErrorCode(), c.code) << ErrorMsg();
    EXPECT_EQ(Count("event:OnLoadError()"), 1);
  }
}

}  // namespace
}  // namespace tzds

namespace tzds {
namespace {

// After a binary load the stored layout is "4.0": an appended text
// response must begin with "4.0" (or "noheader"/"usetitle"), any other
// header line fails with 50016.
TEST_F(LoadSessionTest, AppendAfterBinaryLoadTakesOnlyTheBinaryMarker) {
  const std::string whole = BinaryPacket(RowBuffer('G', kLayout, kRows1));
  const struct {
    const char* first;
    int status, rows, code;
  } cases[] = {{"4.0", 4, 5, 0}, {"noheader", 4, 5, 0}, {"K:str(4),N:int,D:dec(6.2)", 2, 2, 50016}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Load(whole);
    ASSERT_EQ(ds_->storedLayout(), "4.0");
    Load(std::string(c.first) + "\nc,3,0\nd,4,1\ne,5,2\n", 1 << 20, true);
    EXPECT_EQ(Status(), c.status) << ErrorMsg();
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(ErrorCode(), c.code);
  }
}

}  // namespace
}  // namespace tzds
