#include "exchange/text_response.h"

#include <algorithm>
#include <cstring>

#include "engine/column_info.h"
#include "exchange/direct_rows.h"
#include "exchange/load_refusal.h"
#include "largestore/store_switch.h"
#include "platform/budgets.h"
#include "platform/code_page.h"

namespace tzds {

void TextResponse::Clear() {
  splitter_.reset();
  header_.reset();
  lines_.clear();
  firstChunkDone_ = false;
  firstLines_ = FirstLinesScan();
  firstLinesScanned_ = 0;
  resultPending_ = false;
  rowsStarted_ = false;
}

void TextResponse::Run(std::string* buffer, bool final) { Run(buffer, std::string_view(), final); }

void TextResponse::Run(std::string* buffer, std::string_view chunk, bool final) {
  // The code page of the rows is known from the first chunk on; the
  // budgets are those of the load's start.
  if (!splitter_) {
    lead_ = LeadBytes(host_.RowCodePage());
    splitter_ = std::make_unique<TextLineSplitter>(lead_);
    rowBudget_ = CurrentRowMemoryBudget();
    lineBudget_ = BudgetValue(kBudgetLineBytes);
  }
  if (firstChunkDone_ && !final) {
    ReadFromChunk(buffer, chunk);
    return;
  }
  buffer->append(chunk.data(), chunk.size());
  if (!firstChunkDone_ && !final && !FirstLinesReady(*buffer)) {
    CheckPendingLine(buffer->size());
    return;
  }
  // At the end of the data a last line without its line feed still counts.
  if (final && !buffer->empty() && buffer->back() != '\n') *buffer += '\n';
  const size_t consumed = splitter_->Split(*buffer, &lines_);
  if (!firstChunkDone_) {
    CleanFirstLines(&lines_, lead_);
    firstChunkDone_ = true;
  }
  if (!ReadLines()) return;  // the stream (or this load) ended
  buffer->erase(0, consumed);
  if (buffer->empty()) return;
  // What is left is a line not ended yet: at the end of the data only a
  // quote that never closed leaves one.  Quoted values may hold line feeds,
  // so such a quote took the rest of the data; its rows are not guessed.
  if (final)
    host_.Fail(kErrBadData, Text(u"(a quote opened after row " +
                                 Utf8ToUtf16(std::to_string(host_.target().store().CountRow())) +
                                 u" is never closed)"));
  else
    CheckPendingLine(buffer->size());
}

// The first lines of a response are read only once the last complete line
// has a character besides carriage returns, so that an empty line at the
// end of the first chunk is not mistaken for a blank line when a result
// line follows it.  Each byte is looked at once: the scan goes on where
// the previous chunk left it.
bool TextResponse::FirstLinesReady(std::string_view buffer) {
  FirstLinesScan& s = firstLines_;
  if (buffer.size() < s.scanned) s = FirstLinesScan();  // not the bytes scanned before
  for (size_t i = s.scanned; i < buffer.size(); ++i) {
    if (buffer[i] == '\n') {
      s.lastLineHasText = s.lineHasText;
      s.lineHasText = false;
    } else if (buffer[i] != '\r') {
      s.lineHasText = true;
    }
  }
  firstLinesScanned_ += buffer.size() - s.scanned;
  s.scanned = buffer.size();
  return s.lastLineHasText;
}

// After the first lines the lines are read where they arrived, in the
// chunk; only a line the chunk does not end is kept in *buffer, and the
// next chunk completes it there, up to a line feed at a time (a quoted
// value may hold line feeds).
void TextResponse::ReadFromChunk(std::string* buffer, std::string_view chunk) {
  while (!buffer->empty() && !chunk.empty()) {
    const void* lineFeed = std::memchr(chunk.data(), '\n', chunk.size());
    const size_t take =
        lineFeed ? static_cast<size_t>(static_cast<const char*>(lineFeed) - chunk.data()) + 1
                 : chunk.size();
    buffer->append(chunk.data(), take);
    chunk.remove_prefix(take);
    const size_t consumed = splitter_->Split(*buffer, &lines_);
    if (!ReadLines()) return;
    buffer->erase(0, consumed);
  }
  if (!chunk.empty() && !ReadRowsDirectly(&chunk)) return;
  if (!chunk.empty()) {
    // Nothing is carried: the splitter starts at a line start, as in the chunk.
    splitter_->Reset();
    const size_t consumed = splitter_->Split(chunk, &lines_);
    if (!ReadLines()) return;
    buffer->assign(chunk.data() + consumed, chunk.size() - consumed);
  }
  CheckPendingLine(buffer->size());
}

// Rows in the middle of the data are read straight from the chunk into the
// in-memory store (ReadRowsDirectly); *chunk keeps what is left.  False
// when the load ended (a row was refused).
bool TextResponse::ReadRowsDirectly(std::string_view* chunk) {
  if (!rowsStarted_ || resultPending_ || lead_ != nullptr) return true;
  return tzds::ReadRowsDirectly(host_, rowBudget_, chunk);
}

// The lines split last, in order; false when the stream or this load
// ended on the way (the caller then leaves the buffer alone: it was
// emptied, or belongs to the next load).
bool TextResponse::ReadLines() {
  const uint64_t id = host_.loadId();
  for (std::string_view line : lines_)
    if (!Line(line) || host_.loadId() != id) return false;
  return true;
}

// The longest line: the budget, and no more than the columns of the
// layout can hold (each field escaped whole in three-byte characters).
uint64_t TextResponse::LineLimit() {
  uint64_t limit = lineBudget_;
  const uint64_t columns = static_cast<uint64_t>(host_.target().store().CountColumn());
  if (rowsStarted_ && columns > 0) limit = std::min(limit, columns * kMaxFieldBytes);
  return limit;
}

void TextResponse::CheckPendingLine(size_t bytes) {
  const uint64_t limit = LineLimit();
  if (bytes <= limit) return;
  std::string detail = limit == lineBudget_
                           ? BudgetDetail("a line", kBudgetLineBytes)
                           : "a line longer than its columns hold (" +
                                 std::to_string(limit) + " bytes)";
  host_.Fail(kErrNoMemory, Text(Utf8ToUtf16(detail)));
}

bool TextResponse::Line(std::string_view line) {
  if (resultPending_) {
    host_.ResultLine(line);
    return false;
  }
  LoadTarget& target = host_.target();
  if (!rowsStarted_) {
    if (!header_)
      header_ = std::make_unique<HeaderLineReader>(&target.store(), target.layout(),
                                                   host_.headerKnown(), target.hostCodePage());
    HeaderLineReader::Step step = header_->Feed(line);
    if (header_->layoutDefined() && !host_.layoutAnnounced()) {
      const uint64_t id = host_.loadId();
      host_.AnnounceLayout();
      if (host_.loadId() != id) return false;  // a listener started another load
    }
    switch (step) {
      case HeaderLineReader::kConsumed:
        return true;
      case HeaderLineReader::kResultBlock:
        resultPending_ = true;
        return true;
      case HeaderLineReader::kMismatch:
        host_.Fail(kErrLayoutMismatch, TextRef());
        return false;
      case HeaderLineReader::kRefused:
        host_.Fail(kErrNoMemory, LayoutRefusedDetail());
        return false;
      case HeaderLineReader::kRow:
        rowsStarted_ = true;
        break;
    }
  }
  if (line.empty()) {
    resultPending_ = true;  // an empty line ends the rows
    return true;
  }
  TableStore& memory = target.store().memory();
  if (!rowBudget_.Allows(int64_t{memory.CountRow()} + 1, memory.columns().RowSize())) {
    host_.Fail(kErrNoMemory, rowBudget_.Detail());
    return false;
  }
  const int row = target.store().AppendCodePageRow(host_.RowCodePage(), line, kStatusNormal, 0);
  if (row >= 0) return true;
  host_.Fail(RowRefusalCode(row), RowRefusalDetail(row, target.store().CountRow()));
  return false;
}

}  // namespace tzds
