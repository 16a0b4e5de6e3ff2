#include "tools/cli/table_printer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tzds {
namespace cli {

namespace {

struct Range {
  char32_t first, last;
};

// East Asian Wide and Fullwidth blocks (the ones text here meets: Hangul,
// kana, CJK ideographs and symbols, full-width forms, emoji).
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks, Hangul medial and final jamo, zero-width spaces and
// joiners, variation selectors.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1160, 0x11FF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A},
    {0xD7B0, 0xD7FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

template <size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

int CharWidth(char32_t c) {
  if (In(kZero, c)) return 0;
  return In(kWide, c) ? 2 : 1;
}

// The code point at s[*i], advancing *i; a malformed sequence yields its
// first byte as one character.
char32_t NextCodePoint(std::string_view s, size_t* i) {
  const auto b = static_cast<unsigned char>(s[*i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || *i + len > s.size()) {
    ++*i;
    return b;
  }
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(s[*i + k]);
    if ((t >> 6) != 0x2) {
      ++*i;
      return b;
    }
    c = (c << 6) | (t & 0x3F);
  }
  *i += len;
  return c;
}

// The cell as the aligned form shows it: control characters escaped.
std::string Visible(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char ch : cell) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b != 0x7F) {
      out += ch;
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

void AppendPadded(const std::string& cell, size_t width, bool right, std::string* line) {
  const size_t pad = width - std::min(width, DisplayWidth(cell));
  if (right) line->append(pad, ' ');
  *line += cell;
  if (!right) line->append(pad, ' ');
}

void AppendLine(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                const Table& table, bool header, std::string* out) {
  std::string line;
  for (size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) line += "  ";
    AppendPadded(cells[c], widths[c], !header && table.columns[c].numeric, &line);
  }
  line.erase(line.find_last_not_of(' ') + 1);
  *out += line;
  *out += '\n';
}

void AppendCsvField(std::string_view field, std::string* out) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    *out += field;
    return;
  }
  *out += '"';
  for (char ch : field) {
    if (ch == '"') *out += '"';
    *out += ch;
  }
  *out += '"';
}

void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out) {
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c > 0) *out += ',';
    AppendCsvField(fields[c], out);
  }
  *out += "\r\n";
}

std::vector<std::string> ColumnNames(const Table& table) {
  std::vector<std::string> names;
  for (const Table::Column& c : table.columns) names.push_back(c.name);
  return names;
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) width += CharWidth(NextCodePoint(utf8, &i));
  return width;
}

std::string FormatAligned(const Table& table) {
  const size_t n = table.columns.size();
  std::vector<std::string> header = ColumnNames(table);
  for (std::string& name : header) name = Visible(name);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    std::vector<std::string> cells(n);
    for (size_t c = 0; c < n && c < row.size(); ++c) cells[c] = Visible(row[c]);
    rows.push_back(std::move(cells));
  }

  std::vector<size_t> widths(n);
  for (size_t c = 0; c < n; ++c) {
    widths[c] = DisplayWidth(header[c]);
    for (const auto& cells : rows) widths[c] = std::max(widths[c], DisplayWidth(cells[c]));
  }

  std::string out;
  if (n == 0) return out;
  AppendLine(header, widths, table, true, &out);
  std::vector<std::string> rule(n);
  for (size_t c = 0; c < n; ++c) rule[c].assign(widths[c], '-');
  AppendLine(rule, widths, table, true, &out);
  for (const auto& cells : rows) AppendLine(cells, widths, table, false, &out);
  return out;
}

std::string FormatCsv(const Table& table) {
  std::string out;
  if (table.columns.empty()) return out;
  AppendCsvRecord(ColumnNames(table), &out);
  std::vector<std::string> fields(table.columns.size());
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < fields.size(); ++c) fields[c] = c < row.size() ? row[c] : "";
    AppendCsvRecord(fields, &out);
  }
  return out;
}

}  // namespace cli
}  // namespace tzds
