// The text reader on its own (a host that records the end) and through the
// load session: lines read straight from the chunks give the same rows
// however the response is cut, and the first-lines check looks at each
// byte once.

#include "exchange/text_response.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "exchange/direct_rows.h"
#include "platform/settings.h"
#include "tests/exchange/load_session_fixture.h"

namespace tzds {
namespace {

// A host that reads one load into a data set's store and records how it
// ended.
class RecordingHost : public ResponseHost {
 public:
  explicit RecordingHost(LoadTarget& target) : target_(target) {}
  LoadTarget& target() override { return target_; }
  uint64_t loadId() const override { return 1; }
  bool reading() const override { return failure_ == 0 && result_.empty(); }
  bool headerKnown() const override { return false; }
  bool wholeResponse() const override { return false; }
  int RowCodePage() const override { return 0; }
  void AnnounceLayout() override { announced_ = true; }
  bool layoutAnnounced() const override { return announced_; }
  void AnnounceProgress() override {}
  void Fail(int code, TextRef) override { failure_ = code; }
  void ResultLine(std::string_view line) override { result_ = std::string(line); }
  void AddServerError(Text, Text, Text) override {}

  int failure_ = 0;
  std::string result_;

 private:
  LoadTarget& target_;
  bool announced_ = false;
};

// A response whose first line is a long run of carriage returns (an empty
// line, so the check waits past it) arrives one byte at a time: the check
// goes on where it stopped instead of looking at the whole buffer again
// (a megabyte looked at once per byte would be half a million megabytes).
TEST(TextResponse, FirstLinesCheckLooksAtEachByteOnceWhenBytesComeOneByOne) {
  auto ds = std::make_shared<DataSet>();
  RecordingHost host(ds->loadTarget());
  TextResponse reader(host);
  const std::string response =
      std::string(size_t{1} << 20, '\r') + "\nA:str,B:int\nx,1\ny,2\n";
  std::string buffer;
  for (char c : response) reader.Run(&buffer, std::string_view(&c, 1), false);
  reader.Run(&buffer, true);
  EXPECT_EQ(host.failure_, 0);
  EXPECT_LE(reader.firstLinesScanned(), response.size());
  EXPECT_EQ(ds->loadTarget().store().CountColumn(), 2);
  EXPECT_EQ(ds->loadTarget().store().CountRow(), 2);
}

class TextChunking : public LoadSessionFixture {
 protected:
  std::vector<std::string> Cells() {
    std::vector<std::string> cells;
    for (int32_t row = 1; row <= Rows(); ++row)
      for (int32_t col = 1; col <= 2; ++col) {
        Text t;
        ds_->get_ColumnString(row, col, &t);
        cells.push_back(t.ToUtf8());
      }
    return cells;
  }
};

// Every cut of the response, down to one byte per chunk, gives the rows
// the whole response gives: quoted values with line feeds that run across
// chunks, an escaped quote, carriage returns, a backslash outside quotes,
// a row longer than the chunk, and a result line after the rows.
TEST_F(TextChunking, EveryChunkSizeGivesTheRowsOfTheWholeResponse) {
  const std::string longValue(300, 'v');
  const std::string response = "A:str,B:str\r\nx,1\r\n\"two\nline\nfeeds\",2\n"
                               "'it''s',\"say \\\"hi\\\"\"\nc\\d,e\r\r\n" +
                               longValue + ",long\n\nSUCC,,,,done\n";
  Load(response);
  ASSERT_EQ(Rows(), 5) << ErrorMsg();
  const std::vector<std::string> whole = Cells();
  EXPECT_EQ(whole[2], "two\nline\nfeeds");
  EXPECT_EQ(whole[9], "long");
  for (size_t chunk = 1; chunk <= response.size(); ++chunk) {
    log_.clear();
    Load(response, chunk);
    EXPECT_EQ(Cells(), whole) << "chunks of " << chunk;
    EXPECT_EQ(Status(), 4) << "chunks of " << chunk;
    EXPECT_EQ(Count("event:OnLoadCompleted(5)"), 1) << "chunks of " << chunk;
  }
}

// A quote still open at the end of the data fails the load after the rows
// before it, however the bytes came.
TEST_F(TextChunking, AQuoteOpenAtTheEndFailsInEveryChunking) {
  const std::string response = "A:str,B:str\nx,1\n\"open,2\ny,3\n";
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{16}, size_t{1} << 20}) {
    log_.clear();
    Load(response, chunk);
    EXPECT_EQ(Status(), 2) << chunk;
    EXPECT_EQ(Rows(), 1) << chunk;
    EXPECT_EQ(Count("event:OnLoadError()"), 1) << chunk;
  }
}

// What a load left: its events, status, error, and every cell.
struct LoadOutcome {
  std::vector<std::string> log;
  int32_t status, rows, error;
  std::string message;
  std::vector<std::string> cells;
  bool operator==(const LoadOutcome& o) const {
    return log == o.log && status == o.status && rows == o.rows && error == o.error &&
           message == o.message && cells == o.cells;
  }
};

class DirectRows : public TextChunking {
 protected:
  void TearDown() override {
    AllowDirectRows(true);
    SetSetting("max_load_row_bytes", std::nullopt);
  }
  LoadOutcome LoadWith(bool direct, const std::string& response, size_t chunk) {
    AllowDirectRows(direct);
    log_.clear();
    Load(response, chunk);
    AllowDirectRows(true);
    LoadOutcome o{log_, Status(), Rows(), ErrorCode(), ErrorMsg(), {}};
    const int columns = ds_->loadTarget().store().CountColumn();
    for (int32_t row = 1; row <= o.rows; ++row)
      for (int32_t col = 1; col <= columns; ++col) {
        Text t;
        ds_->get_ColumnString(row, col, &t);
        o.cells.push_back(t.ToUtf8());
      }
    return o;
  }
};

// Rows read straight from the chunks give the load the splitter gives:
// the same events, end and cells, for the lines the direct reading takes
// (quotes holding line feeds, commas and escapes, a final carriage return,
// more or fewer fields than columns) and those it leaves to the splitter
// (a backslash or a lone carriage return outside quotes, an empty line and
// the result block, a line over the field limit, a row refused for a NUL),
// however the response is cut.
TEST_F(DirectRows, TheLoadIsTheOneTheSplitterGives) {
  const std::string head = "A:str(80),B:int,C:str(70000)\n";
  std::string rows;
  for (int i = 0; i < 300; ++i) {
    rows += "\"r" + std::to_string(i) + ",\\\"q\\\"\"," + std::to_string(i);
    rows += i % 7 == 0 ? ",'two\nlines',extra,fields\r\n" : "\n";
  }
  const std::string longLine = "x,1,\"" + std::string(70000, 'w') + "\"\n";
  const std::vector<std::string> responses = {
      head + rows + "\nSUCC,,,,done\n",
      head + rows + "c\\d,2\n" + rows + "e\rf,3\n" + rows,
      head + rows + longLine + rows,
      head + rows + std::string("n\0ul,4\n", 7) + rows,
      head + rows + "\n" + rows,
      head + "a\r\nb,\"open\n" + rows,
      head + "only,1",
  };
  for (size_t r = 0; r < responses.size(); ++r) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{100}, size_t{4096},
                         size_t{1} << 20}) {
      const LoadOutcome split = LoadWith(false, responses[r], chunk);
      const LoadOutcome direct = LoadWith(true, responses[r], chunk);
      EXPECT_TRUE(split == direct) << "response " << r << " in chunks of " << chunk;
    }
  }
}

// Text packets read their rows straight from the payload after the header
// lines: the same load as through the splitter, for payloads over the first
// window with the lines direct reading leaves (a backslash, a long line, a
// row refused for a NUL, an empty line before the result block, a last line
// without its line feed), compressed or not, however the response is cut.
// How many packets one reading takes, and so where the progress and layout
// announcements fall, depends on the inflate worker's timing: those two are
// left out of the comparison.
TEST_F(DirectRows, TextPacketsGiveTheLoadTheSplitterGives) {
  auto timed = [](LoadOutcome o) {
    o.log.erase(std::remove_if(o.log.begin(), o.log.end(),
                               [](const std::string& e) {
                                 return e.find("OnLoadProcess(") != std::string::npos ||
                                        e.find("OnLayoutChanged(") != std::string::npos;
                               }),
                o.log.end());
    return o;
  };
  const std::string head = "A:str(80),B:int,C:str(70000)\n";
  std::string rows;
  for (int i = 0; i < 4000; ++i) {
    rows += "\"r" + std::to_string(i) + ",\\\"q\\\"\"," + std::to_string(i);
    rows += i % 7 == 0 ? ",'two\nlines',extra\r\n" : "\n";
  }
  const std::string longLine = "x,1,\"" + std::string(70000, 'w') + "\"\n";
  const std::vector<std::vector<std::string>> payloads = {
      {head + rows, head + rows + "c\\d,2\n" + rows + "e\rf,3\n" + rows},
      {head + rows + longLine + rows, head + rows + "last,9"},
      {head + rows, head + rows + std::string("n\0ul,4\n", 7) + rows},
      {head + rows + "\nSUCC,,,,done\n"},
  };
  for (size_t p = 0; p < payloads.size(); ++p)
    for (bool compress : {false, true}) {
      std::string response;
      for (const std::string& payload : payloads[p]) response += Packet(2, payload, compress);
      response += Packet(2, "", false, 'F');
      for (size_t chunk : {size_t{1000}, size_t{1} << 20}) {
        const LoadOutcome split = timed(LoadWith(false, response, chunk));
        const LoadOutcome direct = timed(LoadWith(true, response, chunk));
        EXPECT_GE(direct.rows, 4000) << p;
        EXPECT_TRUE(split == direct) << "payloads " << p << (compress ? " compressed" : "")
                                     << " in chunks of " << chunk;
      }
    }
}

// Near the row memory budget the rows go through the splitter, which stops
// at the first row over it: the same rows stay as without direct reading.
TEST_F(DirectRows, TheRowMemoryBudgetStopsAtTheSameRow) {
  SetSetting("max_load_row_bytes", "1M");
  std::string response = "A:str\n";
  for (int i = 0; i < 5000; ++i) response += "a" + std::to_string(i) + "\n";
  for (size_t chunk : {size_t{100}, size_t{4096}, size_t{1} << 20}) {
    const LoadOutcome split = LoadWith(false, response, chunk);
    const LoadOutcome direct = LoadWith(true, response, chunk);
    EXPECT_EQ(direct.status, 2) << chunk;
    EXPECT_EQ(direct.rows, 1971) << chunk;
    EXPECT_TRUE(split == direct) << chunk;
  }
}

}  // namespace
}  // namespace tzds
