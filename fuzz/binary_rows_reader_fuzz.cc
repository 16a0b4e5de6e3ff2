// Feeds arbitrary bytes to the binary row buffer reader.
//
// Input: byte 0 picks the data character set of the text readers (bits
// 0-1: 0, 65001, 1200, 949 as host code page), whether the rest is a
// framed buffer (bit 2) or its content, and (bit 3) whether the data area
// of an unframed content grows by the low six bits of byte 1 times 64 KiB of zero bytes (its
// size field follows), so that buffers of many megabytes with rows far
// into their data are reached from small inputs; the rest is the buffer.
//
// Checks: Open answers 0 or 50014, and the same after the rows were
// checked in parts as if the content arrived; after 0 every name, constant and cell
// lies inside the content, cells follow one another inside their row,
// integers have their length, and the bytes of all row blocks together
// stay within the content (the work of reading is linear in its size);
// decimals read as the number reader reads their text, to the bit.  Then
// the buffer is bulk-loaded into a fresh store (at most 64 MiB of row
// images) and every text cell of a column with a unique name holds what
// the general decoders give for its cell, cut at its first U+0000 and to
// the column size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <cstring>
#include <vector>

#include "exchange/binary_rows_reader.h"
#include "exchange/row_block_load.h"
#include "largestore/store_switch.h"
#include "platform/number_text.h"

namespace {

constexpr int kCharsets[] = {0, 65001, 1200, 0};
constexpr int kHostPages[] = {1252, 1252, 1252, 949};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// The buffer bulk-loaded into a fresh store: text cells as the general
// decoders read them.
void CheckLoad(const tzds::RowBufferReader& reader, int charset, int host) {
  tzds::StoreSwitch store;
  tzds::BlockLoadOptions o;
  o.dataCharset = charset;
  o.hostCodePage = host;
  o.rowsAllowed = [](int64_t rows, int rowSize) { return rows * rowSize <= (int64_t{64} << 20); };
  if (tzds::LoadBlock(store, reader, o) != 0) return;
  Check(store.CountRow() == reader.rowCount());
  // Only columns that are the one store column their name finds.
  const tzds::Columns& cols = store.memory().columns();
  const std::vector<tzds::RowBufferColumn>& columns = reader.columns();
  std::vector<int> found(columns.size()), hits(static_cast<size_t>(cols.Count()) + 1);
  for (size_t i = 0; i < columns.size(); ++i) {
    found[i] = cols.Find(tzds::Text(tzds::NameText(columns[i].name, charset, host)));
    ++hits[static_cast<size_t>(found[i] + 1)];
  }
  tzds::RowBufferRow row;
  for (size_t i = 0; i < columns.size(); ++i) {
    const tzds::RowBufferColumn& c = columns[i];
    const int kind = c.code & 0x0F;
    const int at = found[i];
    if (c.IsConstant() || c.IsProtected() || c.code == tzds::kBufferUrl || kind == 2 ||
        kind == 4 || kind == 13 || at != static_cast<int>(i) || hits[size_t(at + 1)] != 1 ||
        !cols[at].IsText())
      continue;
    for (int r = 0; r < reader.rowCount(); ++r) {
      reader.ReadRow(r, &row);
      std::u16string want = tzds::CellText(row.cells[c.cell], charset, host);
      want = want.substr(0, want.find(u'\0')).substr(0, static_cast<size_t>(cols[at].size));
      tzds::Text got;
      store.String(tzds::RowList::kVisible, r, at, &got);
      Check(std::u16string(got.view()) == want);
    }
  }
}

// The rows checked while the content arrives (in three steps, cut where
// the input's length says), then Open going on from there: the answer of
// Open on the whole content.
void CheckArriving(std::string_view content, int rc, size_t inputSize) {
  const size_t n = content.size();
  const size_t cuts[] = {(inputSize * 7919) % (n + 1), (inputSize * 104729) % (n + 1), n};
  tzds::RowBufferReader arriving;
  tzds::RowCheckProgress progress;
  size_t last = 0;
  for (size_t cut : cuts) {
    cut = std::max(cut, last);
    arriving.CheckArrivedRows(content.substr(0, cut), n, &progress);
    Check(arriving.rowCount() == 0 && arriving.columns().empty());
    last = cut;
  }
  tzds::RowBufferReader resumed;
  Check(resumed.Open(content, progress) == rc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int charset = kCharsets[data[0] & 3];
  const int host = kHostPages[data[0] & 3];
  std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string grown;
  if ((data[0] & 0x0C) == 8 && size >= 2) {
    grown.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (grown.size() >= 80) {
      const uint32_t extra = uint32_t{data[1] & 0x3Fu} << 16;
      auto field = [&grown](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(grown[at + i]);
        return v;
      };
      const uint32_t d = field(56) + extra, k = field(76);
      if (k <= grown.size()) grown.insert(grown.size() - k, extra, '\0');
      for (size_t i = 0; i < 4; ++i) grown[56 + i] = static_cast<char>(d >> (24 - 8 * i));
    }
    content = grown;
  }
  if (data[0] & 4) {
    tzds::RowBufferFrame frame;
    const int rc = tzds::ReadRowBufferFrame(content, &frame);
    Check(rc == 0 || rc == tzds::kRowBufferUnreadable);
    if (rc != 0) return 0;
    Check(Inside(frame.content, content) && frame.end <= content.size());
    content = frame.content;
  }

  tzds::RowBufferReader reader;
  const int rc = reader.Open(content);
  Check(rc == 0 || rc == tzds::kRowBufferUnreadable);
  CheckArriving(content, rc, size);
  if (rc != 0) {
    Check(reader.columns().empty() && reader.rowCount() == 0);
    return 0;
  }
  Check(Inside(reader.tableName(), content) && reader.tableName().size() < 40);
  int cells = 0;
  for (const tzds::RowBufferColumn& c : reader.columns()) {
    Check(!c.name.empty() && c.name.size() < 40 && Inside(c.name, content));
    Check(Inside(c.constant, content));
    Check(c.size > 0 && tzds::IsAcceptedTypeCode(c.code));
    Check(c.IsConstant() ? c.cell == -1 : c.cell == cells++);
    tzds::NameText(c.name, charset, host);
    if (c.IsConstant()) tzds::CellText(c.constant, charset, host);
  }
  Check(cells == reader.cellCount());
  reader.OversizeColumn();

  uint64_t blockBytes = 0;
  tzds::RowBufferRow row;
  for (int r = 0; r < reader.rowCount(); ++r) {
    reader.ReadRow(r, &row);
    Check(static_cast<int>(row.cells.size()) == cells);
    blockBytes += 4 + 4 * uint64_t(cells);
    for (size_t i = 0; i < row.cells.size(); ++i) {
      const std::string_view cell = row.cells[i];
      Check(Inside(cell, content));
      if (i > 0) Check(row.cells[i - 1].data() + row.cells[i - 1].size() == cell.data());
      blockBytes += cell.size();
    }
    for (const tzds::RowBufferColumn& c : reader.columns()) {
      if (c.IsConstant()) continue;
      const std::string_view cell = row.cells[c.cell];
      switch (c.code) {
        case tzds::kBufferInt:
          Check(cell.empty() || cell.size() == 4);
          tzds::CellInt32(cell);
          break;
        case tzds::kBufferBigint:
          Check(cell.empty() || cell.size() == 8);
          tzds::CellInt64(cell);
          break;
        case tzds::kBufferDecimal: {
          const double fast = tzds::CellDecimal(cell);
          const double general = tzds::LeadingDouble(tzds::CellTextBytes(cell, 65001));
          Check(std::memcmp(&fast, &general, sizeof fast) == 0);
          break;
        }
        case tzds::kBufferUrl:
          break;
        default:
          if (!c.IsProtected()) tzds::CellText(cell, charset, host);
          break;
      }
    }
  }
  Check(blockBytes <= content.size());
  CheckLoad(reader, charset, host);
  return 0;
}
