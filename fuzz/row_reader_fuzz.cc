// Feeds arbitrary data lines and value texts to the row reader and the
// value setters, then writes the table back out.  Each line is also cut by
// both scans of the field splitter, and each piece decoded whole and into
// a bounded buffer: they must agree (a trap otherwise).
//
// Input: byte 0 picks the code page, byte 1 the column layout; the rest is
// split at "\n" into pieces.  Each piece is read as a code-page line and,
// taken two bytes a unit, as a wide line; then it is written as a value
// into a cell picked by its first bytes, through the setters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <algorithm>
#include <vector>

#include "engine/field_splitter.h"
#include "engine/table_store.h"
#include "platform/code_page.h"

namespace {

constexpr int kCodePages[] = {65001, 949, 932, 936, 950, 1252, 65000, 1200, 54936, 0};

void AddColumns(tzds::TableStore* store, uint8_t layout) {
  using tzds::Text;
  const int types[] = {tzds::kTypeString, tzds::kTypeInt, tzds::kTypeDecimal,
                       tzds::kTypeDate, tzds::kTypeChar, tzds::kTypeBigint,
                       tzds::kTypeString};
  for (int i = 0; i < 6; ++i) {
    int type = types[(layout + i) % 7];
    int prop = (layout >> i) & 1 ? tzds::kPropKey : tzds::kPropNormal;
    if (i == 5 && (layout & 0x80)) prop = tzds::kPropRef;
    store->AddColumn(Text(u"C" + std::u16string(1, u'0' + i)), type, prop,
                     (layout % 5) * 3, layout % 4);
  }
  if (layout & 0x40) store->AddConstColumn(Text(u"K"), Text(u"const"));
  store->AddKey(Text(u"C0"), 1);
  store->AddSortKey(Text(u"C1"), -1);
}

std::u16string AsUnits(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return units;
}

void EditCell(tzds::TableStore* store, int code_page, std::string_view piece) {
  if (store->CountRow() == 0 || piece.size() < 2) return;
  int row = static_cast<uint8_t>(piece[0]) % store->CountRow();
  int column = static_cast<uint8_t>(piece[1]) % (store->CountColumn() + 1);
  std::string_view value = piece.substr(2);
  std::u16string wide = AsUnits(value);
  bool track = piece[0] & 1;
  store->SetCodePageString(row, column, code_page, value, track);
  store->SetString(tzds::RowList::kVisible, row, column, wide, track);
  store->SetStringLimited(tzds::RowList::kVisible, row, column, code_page, wide, track);
  store->SetValue(tzds::RowList::kVisible, row, column, tzds::Variant::Str(tzds::Text(wide)), track);
  store->SetValue(tzds::RowList::kVisible, row, column, tzds::Variant::R8(static_cast<double>(value.size()) / 3), track);
  store->SetConstCodePageString(column, code_page, value, false);
  switch (piece[1] & 3) {
    case 0: store->DeleteRow(tzds::RowList::kVisible, row, piece[1] & 4); break;
    case 1: store->Undo(tzds::RowList::kVisible, row); break;
    case 2: store->FilterOut(row); break;
  }
}

// The short-line scan against the general one, with the page's lead bytes.
void CheckSplitters(int code_page, std::string_view line) {
  if (line.size() > tzds::kMaxFieldLength) return;
  const bool* lead = tzds::LeadBytes(code_page);
  auto cut = [&](auto scan) {
    std::vector<std::string> fields;
    std::string scratch;
    scan(line.data(), line.size(), lead, &scratch, [&](size_t index, std::string_view f) {
      fields.emplace_back(std::to_string(index) + ":");
      fields.back().append(f);
      return true;
    });
    return fields;
  };
  auto shortScan = [](auto... a) { tzds::field_splitter_internal::SplitShortBytes(a...); };
  auto general = [](auto... a) { tzds::field_splitter_internal::SplitPieces<char>(a...); };
  if (cut(shortScan) != cut(general)) __builtin_trap();
}

// Bounded decoding against the whole decoding cut.
void CheckPrefixDecoding(int code_page, std::string_view bytes) {
  const std::u16string whole = tzds::CodePageToUtf16(code_page, bytes);
  const size_t cap = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) % (whole.size() + 2);
  std::u16string got(cap, u'\0');
  const size_t n = tzds::DecodeCodePagePrefix(code_page, bytes, got.data(), cap);
  if (n != std::min(cap, whole.size()) || got.compare(0, n, whole, 0, n) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int code_page = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  tzds::TableStore store;
  AddColumns(&store, data[1]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view piece = rest.substr(0, nl);
    rest = nl == rest.npos ? std::string_view() : rest.substr(nl + 1);
    CheckSplitters(code_page, piece);
    CheckPrefixDecoding(code_page, piece);
    store.AppendCodePageRow(code_page, piece, tzds::kStatusNormal, 0);
    store.AppendTextRow(AsUnits(piece), tzds::kStatusInserted, 0);
    EditCell(&store, code_page, piece);
  }
  store.Sort();
  std::u16string text;
  store.WriteChanges(&text, data[1] & 1);
  store.WriteAllRows(&text);
  std::string bytes;
  store.WriteCodePageHeader(code_page, &bytes);
  // No url column: nothing names a file to embed.
  store.WriteCodePageChanges(tzds::EmbedContext{}, code_page, &bytes, data[1] & 2);
  store.WriteCodePageAllRows(tzds::EmbedContext{}, code_page, &bytes);
  tzds::Text out;
  store.ExportRows(1, store.CountRow(), true, &out);
  store.WriteDataHeader(&out);
  store.ChangeLineRow(2, true);
  store.ResetStatus();
  return 0;
}
