// Responses that would lose data while reporting success, or hold more
// than the budgets allow: each ends as a failed load with its cause, or
// loads everything it carries.  Driven through the load session without a
// transfer (the end-to-end tests cover the transfer).

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dataset/data_set.h"
#include "exchange/load_session.h"
#include "platform/settings.h"
#include "tests/dataset/recorders.h"
#include "tests/exchange/load_session_fixture.h"

namespace tzds {
namespace {

using testing::Log;
using testing::RecordingHandler;
using testing::RecordingSink;

class HostileResponse : public LoadSessionFixture {
 protected:
  // Each load starts with an empty log.
  void Load(const std::string& response, size_t chunk = 1 << 20) {
    log_.clear();
    LoadSessionFixture::Load(response, chunk);
  }
  void TearDown() override {
    for (const char* name :
         {"max_columns", "max_row_bytes", "max_inflated_load_bytes", "max_load_row_bytes",
          "max_packet_bytes"})
      SetSetting(name, std::nullopt);
  }

  int32_t Columns() {
    int32_t v = 0;
    ds_->get_CountColumn(&v);
    return v;
  }
  std::u16string Cell(int row, int col) {
    Text t;
    ds_->get_ColumnString(row, col, &t);
    return std::u16string(t.view());
  }
  // The load failed once with `code` and a message containing `detail`.
  void ExpectFailed(int code, const std::string& detail) {
    EXPECT_EQ(Status(), 2);
    EXPECT_EQ(ErrorCode(), code);
    EXPECT_NE(ErrorMsg().find(detail), std::string::npos) << ErrorMsg();
    EXPECT_EQ(Count("event:OnLoadError()"), 1);
    EXPECT_EQ(Count("event:OnLoadCompleted(" + std::to_string(Rows()) + ")"), 0);
  }
};

// A text response and the same lines in a text packet, in one chunk and
// byte by byte.
struct Form {
  const char* name;
  bool packet;
  size_t chunk;
};
const Form kForms[] = {{"text", false, 1 << 20}, {"text by bytes", false, 1},
                       {"packet", true, 1 << 20}};

std::string As(const Form& f, const std::string& lines) {
  return f.packet ? Packet(2, lines, false) : lines;
}

TEST_F(HostileResponse, ALongLastFieldIsCutLikeAnyOther) {
  const std::string longField(70000, 'q');
  const std::u16string cut(65535, u'q');
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    Load(As(f, "A:str(6143),B:str(6143)\r\n" + longField + ",b\r\na," + longField +
                   "\r\nc," + longField),
         f.chunk);
    EXPECT_EQ(Status(), 4);
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(1, 1), cut.substr(0, 6143));
    EXPECT_EQ(Cell(1, 2), u"b");
    EXPECT_EQ(Cell(2, 2), cut.substr(0, 6143));
    EXPECT_EQ(Cell(3, 2), cut.substr(0, 6143));  // last of the response, no line feed
  }
}

TEST_F(HostileResponse, AQuoteThatNeverClosesFailsTheLoadAndKeepsTheRowsBefore) {
  // O'Brien opens a quote that nothing closes: the rows after it cannot be
  // told from one quoted value holding line feeds.
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    Load(As(f, "A:str,B:int\r\nann,1\r\nO'Brien,2\r\ncid,3\r\ndee,4\r\n"), f.chunk);
    ExpectFailed(50014, "(a quote opened after row 1 is never closed)");
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(1, 1), u"ann");
  }
  // A quote that closes further down is one value with line feeds.
  Load("A:str,B:int\r\nann,1\r\nO'Brien,2\r\nD'Arcy,3\r\n");
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Rows(), 2);
}

TEST_F(HostileResponse, ANulInsideATextValueFailsTheLoadNotCutsTheValue) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    Load(As(f, std::string("A:str,B:int\r\nann,1\r\nb\0b,2\r\ncid,3\r\n", 34)), f.chunk);
    ExpectFailed(50014, "(a NUL inside a text value in the row after row 1)");
    EXPECT_EQ(Rows(), 1);
  }
  // In a number a NUL ends the leading number like any other character.
  Load(std::string("A:str,B:int\r\nann,1\0" "7\r\n", 20));
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Cell(1, 2), u"1");
}

TEST_F(HostileResponse, SetColumnStringAndImportDataRefuseANulBeforeMoreText) {
  Load("NAME:str\r\nannabel\r\n");
  ASSERT_EQ(Rows(), 1);
  ds_->put_ColumnString(1, 1, Text(std::u16string(u"x\0y", 3)));
  EXPECT_EQ(ErrorCode(), 50029);
  EXPECT_EQ(Cell(1, 1), u"annabel");
  ds_->ImportData(Text(std::u16string(u"bo\r\nc\0d\r\neve\r\n", 14)));
  EXPECT_EQ(ErrorCode(), 50014);
  EXPECT_NE(ErrorMsg().find("(a NUL inside a text value in line 2)"), std::string::npos)
      << ErrorMsg();
  EXPECT_EQ(Rows(), 3);  // the other lines are read
}

TEST_F(HostileResponse, ALayoutOverTheBudgetsFailsBeforeItIsLaidOut) {
  // 349,530 str(6143) columns: a row image of 4 GiB, refused at the
  // column that crosses max_row_bytes (4 MiB) without laying out the rest.
  std::string layout;
  for (int i = 0; i < 349530; ++i) layout += "C:str(6143),";
  Load(layout + "\r\nx\r\n");
  ExpectFailed(50013, "the layout over the budget max_columns=16384 or max_row_bytes=4194304");
  EXPECT_LE(Columns(), 341);
  EXPECT_EQ(Rows(), 0);

  // The column count: 20,000 int columns are within the bytes budget.
  layout.clear();
  for (int i = 0; i < 20000; ++i) layout += "C:int,";
  Load(layout + "\r\n1\r\n");
  ExpectFailed(50013, "max_columns=16384");
  EXPECT_EQ(Columns(), 16384);

  // A budget raised by its setting lets the same layout load.
  SetSetting("max_columns", "20000");
  Load(layout + "\r\n1\r\n");
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Columns(), 20000);
  EXPECT_EQ(Rows(), 1);

  // Constant columns count too.
  SetSetting("max_columns", "2");
  Load("constantkey:K=1,L=2,M=3\r\nA:str\r\nx\r\n");
  ExpectFailed(50013, "max_columns=2");
}

TEST_F(HostileResponse, RowsAfterClearAllInsideOnLayoutChangedAreRefused) {
  bool cleared = false;
  sink_->onNotify = [this, &cleared](const std::string& entry) {
    if (cleared || entry.rfind("sink:OnLayoutChanged(", 0) != 0) return;
    cleared = true;
    ds_->ClearAll();
  };
  Load("A:str,B:int\r\nx,1\r\ny,2\r\n");
  sink_->onNotify = nullptr;
  EXPECT_EQ(Columns(), 0);
  EXPECT_EQ(Rows(), 0);
  ExpectFailed(50014, "(No Columns)");
  // The same as a fresh data set: no row without columns.
  EXPECT_EQ(ds_->AddRow(), S_OK);
  EXPECT_EQ(Rows(), 0);
}

TEST_F(HostileResponse, InflatedPayloadsOverTheLoadBudgetFailTheLoad) {
  SetSetting("max_inflated_load_bytes", "1M");
  std::string rows;
  for (int i = 0; i < 40000; ++i) rows += "row" + std::to_string(i) + "\r\n";  // ~360 KB
  const std::string packet = Packet(2, "A:str\r\n" + rows, true);  // each repeats the header
  Load(packet + packet + packet + packet);
  ExpectFailed(50013, "the inflated payloads of this load over the budget "
                      "max_inflated_load_bytes=1048576");
  // The payloads before the one that went over were loaded.
  EXPECT_EQ(Rows(), 80000);
}

TEST_F(HostileResponse, RowsBeyondTheRowMemoryBudgetFailTheLoadAndStay) {
  // A str(255) row image (524 bytes) and its list entry: 1 MiB holds 1,971.
  SetSetting("max_load_row_bytes", "1M");
  std::string rows;
  for (int i = 0; i < 5000; ++i) rows += "a\r\n";
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    Load(As(f, "A:str\r\n" + rows), f.packet ? f.chunk : 4096);
    ExpectFailed(50013, "the rows of this load over the budget max_load_row_bytes=1048576");
    EXPECT_EQ(Rows(), 1971);
  }
}

// A packet load reads its budgets once, at its start: a budget changed
// between two loads of one data set holds for the second.
TEST_F(HostileResponse, PacketLoadsReadTheBudgetsOfTheirStart) {
  std::string rows;
  for (int i = 0; i < 5000; ++i) rows += "a\r\n";
  const std::string packet = Packet(2, "A:str\r\n" + rows, true);
  Load(packet, 700);
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Rows(), 5000);
  SetSetting("max_load_row_bytes", "1M");
  Load(packet, 700);
  ExpectFailed(50013, "the rows of this load over the budget max_load_row_bytes=1048576");
  EXPECT_EQ(Rows(), 1971);
  SetSetting("max_load_row_bytes", std::nullopt);
  SetSetting("max_packet_bytes", "10");
  Load(packet, 700);
  EXPECT_EQ(Status(), 2);
  EXPECT_EQ(Rows(), 0);
  SetSetting("max_packet_bytes", std::nullopt);
  Load(packet, 700);
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Rows(), 5000);
}

TEST_F(HostileResponse, ManyTinyRowsInOnePacketLoadInFull) {
  // Eight megabytes of one-character rows, split a window at a time.
  std::string rows = "A:str(1)\r\n";
  for (int i = 0; i < 2'000'000; ++i) rows += "a\r\n";
  Load(Packet(2, rows, true));
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Rows(), 2'000'000);
}

}  // namespace
}  // namespace tzds
