#ifndef TZDS_EXCHANGE_TEXT_RESPONSE_H_
#define TZDS_EXCHANGE_TEXT_RESPONSE_H_

// TextResponse reads a text response as it arrives: optional constant and
// header lines (which define or check the layout), data lines into the
// store, and after an empty line (or in place of the rows) a result line.
// One reader per load session; Clear() makes it ready for the next load.
// After the first chunk, rows are read straight from each chunk into the
// in-memory store (ReadRowsDirectly); the lines that reading leaves, and
// every line of the first chunk, go through the line splitter.  Both give
// the same rows.
//
// Bounds (the budgets as they are when the load's first bytes arrive): a
// line not ended yet fails the load (kErrNoMemory) once it is over the line
// budget or over what the columns can hold, a row beyond the row memory
// budget fails it likewise; a row the store
// refuses fails it (RowRefusalCode); a quote still open at the end of the
// data fails it with kErrBadData.  The rows before stay.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layout_text.h"
#include "exchange/load_refusal.h"
#include "exchange/response_framing.h"
#include "exchange/response_reader.h"

namespace tzds {

class TextResponse {
 public:
  explicit TextResponse(ResponseHost& host) : host_(host) {}
  TextResponse(const TextResponse&) = delete;
  TextResponse& operator=(const TextResponse&) = delete;

  void Clear();
  // Reads the complete lines of *buffer and erases them; with `final` a
  // last line without its line feed is read too.
  void Run(std::string* buffer, bool final);
  // The same for the bytes of *buffer followed by `chunk` (which must not
  // point into *buffer): the lines are read from the chunk where they are,
  // and only what is not read yet is appended to *buffer.
  void Run(std::string* buffer, std::string_view chunk, bool final);
  // Bytes looked at by the first-lines check in this load (for tests:
  // each byte once, however the response is cut).
  uint64_t firstLinesScanned() const { return firstLinesScanned_; }

 private:
  // Where the first-lines check stands in the buffer.
  struct FirstLinesScan {
    size_t scanned = 0;            // bytes looked at
    bool lineHasText = false;      // the line being scanned
    bool lastLineHasText = false;  // the last complete line
  };

  bool FirstLinesReady(std::string_view buffer);
  void ReadFromChunk(std::string* buffer, std::string_view chunk);
  bool ReadRowsDirectly(std::string_view* chunk);
  bool ReadLines();
  bool Line(std::string_view line);  // false when the stream ended
  uint64_t LineLimit();
  // Fails the load when a line not ended yet is over the limit.
  void CheckPendingLine(size_t bytes);

  ResponseHost& host_;
  std::unique_ptr<TextLineSplitter> splitter_;
  const bool* lead_ = nullptr;  // of the rows' code page, with the splitter
  std::unique_ptr<HeaderLineReader> header_;
  std::vector<std::string_view> lines_;
  bool firstChunkDone_ = false;
  FirstLinesScan firstLines_;
  uint64_t firstLinesScanned_ = 0;
  bool resultPending_ = false;  // the next line is a result line
  bool rowsStarted_ = false;    // the header lines are behind
  // Read with the first bytes of the load.
  RowMemoryBudget rowBudget_{0};
  uint64_t lineBudget_ = 0;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_TEXT_RESPONSE_H_
