#ifndef TZDS_TOOLS_SERVER_LINE_SOURCE_H_
#define TZDS_TOOLS_SERVER_LINE_SOURCE_H_

// Sources of the text lines a data response forwards.  A line comes with
// its terminator ("\n" or "\r\n"); only the last line of a source may lack
// one.  The server does not parse rows: it forwards lines as they are.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tzds::server {

class LineSource {
 public:
  virtual ~LineSource() = default;
  // Sets *line to the next line; false at the end.
  virtual bool Next(std::string* line) = 0;
};

// The lines of a text held in memory.
class StringLines : public LineSource {
 public:
  explicit StringLines(std::string text) : text_(std::move(text)) {}
  bool Next(std::string* line) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

// The lines of an open file, read in blocks.  Takes ownership of fd.
class FileLines : public LineSource {
 public:
  explicit FileLines(int fd) : fd_(fd) {}
  ~FileLines() override;
  FileLines(const FileLines&) = delete;
  FileLines& operator=(const FileLines&) = delete;
  bool Next(std::string* line) override;

 private:
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// A generated table: its layout line, then rows of rows deterministic rows
// (row r depends on r alone, so any run gives the same bytes).  Columns
// cycle through eight kinds; a repeated kind carries a number after its
// name (ID2, ...):
//
//   ID:int(10):keyvalue   r + 1
//   AMOUNT:bigint(20)     a 64-bit value beyond 32 bits, some negative
//   PRICE:dec(12.2)       two decimals, some negative
//   DAY:date              YYYYMMDD between 2000 and 2024
//   NAME:str(20)          "item-N", every fourth row in Korean
//   CITY:str(20)          one of eight names, half of them Korean
//   CODE:char(8)          "C" and six digits
//   NOTE:str(40)          short text; some rows hold a quote, a comma and a
//                         backslash, some are empty
//
// Text values are written in double quotes with a backslash before every
// double quote and backslash.  Lines end with "\n".
class SyntheticTable : public LineSource {
 public:
  SyntheticTable(uint64_t rows, int columns);
  bool Next(std::string* line) override;

  static std::string Layout(int columns);
  static std::string Row(uint64_t r, int columns);

 private:
  uint64_t rows_;
  int columns_;
  uint64_t next_ = 0;
  bool layout_sent_ = false;
};

}  // namespace tzds::server

#endif  // TZDS_TOOLS_SERVER_LINE_SOURCE_H_
