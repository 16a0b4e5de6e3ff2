// Loads arbitrary data lines into a large table and into the in-memory
// store over the same columns, and aborts when a value of a row differs
// during the load (rows in the file and the write cache) or after Finish.
//
// Input: byte 0 picks the code page (its low three bits) and how many
// worker threads fill the rows (the next two bits; 0 fills them on the
// store's thread), byte 1 the column layout, byte 2
// whether the lines are loaded again and again past the first flush of
// the write cache (its three high bits set; the low bits add up to 31
// rows), so that short inputs reach the flushes; the rest is split at
// "\n" into lines.
// The files go to a temporary folder in memory (/dev/shm where there is
// one, so that Finish's sync costs nothing) and are removed.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table_store.h"
#include "largestore/huge_store.h"
#include "platform/settings.h"

namespace {

constexpr int kCodePages[] = {65001, 949, 932, 936, 1252, 1200, 54936, 0};

std::string g_folder;

void UseTemporaryFolder() {
  if (!g_folder.empty()) return;
  char shm[] = "/dev/shm/tzds-huge-load-fuzz-XXXXXX";
  char tmp[] = "/tmp/tzds-huge-load-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(shm);
  if (!dir) dir = ::mkdtemp(tmp);
  if (!dir) std::abort();
  g_folder = dir;
  tzds::SetSetting("large_table_folder", g_folder);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
  });
}

void AddColumns(uint8_t layout, tzds::Columns* cols, tzds::TableStore* memory) {
  using tzds::Text;
  const int types[] = {tzds::kTypeString, tzds::kTypeInt,  tzds::kTypeDecimal,
                       tzds::kTypeDate,   tzds::kTypeChar, tzds::kTypeBigint,
                       tzds::kTypeUrl};
  for (int i = 0; i < 6; ++i) {
    const int type = types[(layout + i) % 7];
    const int prop = i == 2 && (layout & 0x80) ? tzds::kPropConstKey : tzds::kPropNormal;
    const Text name(u"C" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    const int size = 1 + (layout % 5) * 3;
    cols->Add(name, type, prop, size, layout % 4);
    memory->AddColumn(name, type, prop, size, layout % 4);
  }
}

std::string Cell(tzds::RowStore* store, int row, int column) {
  tzds::Text t;
  store->String(tzds::RowList::kVisible, row, column, &t);
  tzds::Variant v;
  store->Value(tzds::RowList::kVisible, row, column, &v);
  return t.ToUtf8() + "|" + std::to_string(v.vt) + ":" + std::to_string(v.llVal);
}

// Memory row m beside large-table row `rows[m]` (the in-memory store drops
// a line whose text holds a NUL, the large table keeps it): the bytes of
// every stored value, and what the readers answer for the first and the
// last row.
void Compare(tzds::HugeStore* huge, tzds::TableStore* memory, const std::vector<int>& rows,
             const tzds::Columns& cols) {
  if (memory->CountRow() != static_cast<int>(rows.size())) std::abort();
  for (size_t m = 0; m < rows.size(); ++m) {
    const auto* mine = reinterpret_cast<const uint8_t*>(
        memory->RowImage(tzds::RowList::kVisible, static_cast<int>(m)));
    for (int c = 0; c < cols.Count(); ++c) {
      if (m == 0 || m + 1 == rows.size())
        if (Cell(huge, rows[m], c) != Cell(memory, static_cast<int>(m), c)) std::abort();
      if (!cols[c].HasStorage()) continue;
      const auto* theirs = reinterpret_cast<const uint8_t*>(huge->ViewImage(rows[m], c));
      if (!mine || !theirs) std::abort();
      const size_t at = static_cast<size_t>(cols[c].offset);
      if (std::memcmp(mine + at, theirs + at, static_cast<size_t>(cols[c].byteLength)) != 0)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  UseTemporaryFolder();
  const int codePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  std::vector<std::string_view> lines;
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    rest = nl == rest.npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (lines.empty()) return 0;
  const size_t target =
      (data[2] & 0xE0) == 0xE0 ? tzds::kHugeWriteCacheRows + (data[2] & 0x1F) : lines.size();

  tzds::Columns cols;
  tzds::TableStore memory;
  tzds::HugeStore huge(&cols);
  huge.SetOrigin("http://fuzz.example");
  huge.SetFillWorkers((data[0] >> 3) & 3);
  huge.CacheColumn(u"Add", u"C0");
  huge.CacheColumn(u"Add", u"C3");
  AddColumns(data[1], &cols, &memory);
  huge.RowSizeChanged(cols.RowSize());

  std::vector<int> rows;  // the large-table row of each memory row
  for (size_t i = 0; i < target; ++i) {
    const std::string_view line = lines[i % lines.size()];
    const int at = huge.AppendCodePageRow(codePage, line, tzds::kStatusNormal, 0);
    if (at != static_cast<int>(i)) std::abort();
    if (memory.AppendCodePageRow(codePage, line, tzds::kStatusNormal, 0) >= 0)
      rows.push_back(at);
  }
  Compare(&huge, &memory, rows, cols);
  if (!huge.Finish()) return 0;
  Compare(&huge, &memory, rows, cols);
  return 0;
}
